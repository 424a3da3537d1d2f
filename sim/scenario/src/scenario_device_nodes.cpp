// "device_nodes": [{"instance_id", "class_guid", "present", "device_address",
//                   "interface_guid", "interface_address", "properties"}]
#include "scenario_sections.h"
#include "sim/bytes.h"
#include "sim/guid_text.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// Reads a GUID in its braced text form; any other text is an error at `path`, so callers need no
// check of their own.
GUID Guid(const Json& j, const std::string& path) {
  const auto guid = ParseGuidText(Text(j, path));
  if (!guid) Fail(path, "expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  return *guid;
}

// {"fmtid": "{...}", "pid": n, "type": n, "value": "hex"}
DeviceProperty ParseProperty(const Json& j, const std::string& path) {
  // All four keys are required. The value is taken as raw bytes and is not checked against the
  // type, so a scenario can describe a property whose size does not fit its type.
  CheckKeys(j, path, {"fmtid", "pid", "type", "value"});
  DeviceProperty p;
  p.key.fmtid = Guid(Member(j, path, "fmtid"), path + ".fmtid");
  p.key.pid = Code32(Member(j, path, "pid"), path + ".pid");
  p.type = Code32(Member(j, path, "type"), path + ".type");
  p.value = Hex(Member(j, path, "value"), path + ".value", limits::kMaxPropertyBytes);
  return p;
}

// Every key is optional, even "instance_id". The order of the reads matters: the properties must
// be in the node before the default instance id is made from them.
DeviceNode ParseNode(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"instance_id", "class_guid", "present", "device_address", "interface_guid",
                      "interface_address", "properties"});
  DeviceNode node;
  // The address properties are usually 6 bytes; other lengths stand for a
  // node whose value does not have the expected size.
  if (const auto it = j.find("device_address"); it != j.end()) {
    node.Set({wifidirect::kDeviceAddress, wifidirect::kBinaryType,
              Hex(*it, path + ".device_address", limits::kMaxPropertyBytes)});
  }
  // The text is parsed first and stored as GUID bytes, so this key cannot give a value of the
  // wrong length; an entry in "properties" can.
  if (const auto it = j.find("interface_guid"); it != j.end()) {
    node.Set({wifidirect::kInterfaceGuid, wifidirect::kGuidType,
              GuidBytes(Guid(*it, path + ".interface_guid"))});
  }
  if (const auto it = j.find("interface_address"); it != j.end()) {
    node.Set({wifidirect::kInterfaceAddress, wifidirect::kBinaryType,
              Hex(*it, path + ".interface_address", limits::kMaxPropertyBytes)});
  }
  if (const auto it = j.find("properties"); it != j.end()) {
    const std::string ppath = path + ".properties";
    Array(*it, ppath, limits::kMaxDeviceProperties, "properties");
    for (std::size_t i = 0; i < it->size(); ++i)
      node.Set(ParseProperty((*it)[i], ppath + "[" + std::to_string(i) + "]"));
  }
  // An id that is given must not be empty; only a missing key selects the default below.
  if (const auto it = j.find("instance_id"); it != j.end()) {
    node.instanceId = BoundedText(*it, path + ".instance_id");
    if (node.instanceId.empty()) Fail(path + ".instance_id", "an instance id is not empty");
  } else {
    // Find also sees a device address that came through "properties". Without one the id is just
    // the prefix SWD\WIFIDIRECT\, and with one the address follows in hex.
    const DeviceProperty* address = node.Find(wifidirect::kDeviceAddress);
    node.instanceId = "SWD\\WIFIDIRECT\\" + (address != nullptr ? ToHex(address->value) : "");
  }
  if (const auto it = j.find("class_guid"); it != j.end())
    node.classGuid = Guid(*it, path + ".class_guid");
  if (const auto it = j.find("present"); it != j.end()) node.present = Bool(*it, path + ".present");
  return node;
}

}  // namespace

// Nodes keep the order of the file, and one bad node fails the whole list.
std::vector<DeviceNode> ParseDeviceNodes(const Json& j, const std::string& path) {
  Array(j, path, limits::kMaxDeviceNodes, "device nodes");
  std::vector<DeviceNode> nodes;
  for (std::size_t i = 0; i < j.size(); ++i)
    nodes.push_back(ParseNode(j[i], path + "[" + std::to_string(i) + "]"));
  return nodes;
}

}  // namespace qel::sim
