/*
 * Keeps a list of device nodes and hands out numbered snapshots of it, all under one mutex. Nodes
 * enter through SetNodes or AddNode, which number them; OpenSet copies those that pass its filters
 * into a set, and SetMember reads that copy by index until CloseSet drops it. Later changes to the
 * node list therefore do not reach an open set.
 */
#include "sim/device_tree.h"

#include <algorithm>
#include <cctype>

#include "sim/bytes.h"

namespace qel::sim {

// The pointer refers into properties, so a later Set or Remove on the node can leave it dangling.
const DeviceProperty* DeviceNode::Find(const PropertyKey& key) const {
  for (const DeviceProperty& p : properties) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

// Replacing in place keeps the property's position and one entry per key, which is why Remove can
// stop at the first match.
void DeviceNode::Set(DeviceProperty property) {
  for (DeviceProperty& p : properties) {
    if (p.key == property.key) {
      p = std::move(property);
      return;
    }
  }
  properties.push_back(std::move(property));
}

bool DeviceNode::Remove(const PropertyKey& key) {
  const auto it = std::find_if(properties.begin(), properties.end(),
                               [&](const DeviceProperty& p) { return p.key == key; });
  if (it == properties.end()) return false;
  properties.erase(it);
  return true;
}

// For example, Data1 0x1506935D becomes 5D 93 06 15, while Data4 is already a byte array and is
// copied in order.
std::vector<std::uint8_t> GuidBytes(const GUID& guid) {
  std::vector<std::uint8_t> bytes;
  AppendLe32(bytes, guid.Data1);
  AppendLe16(bytes, guid.Data2);
  AppendLe16(bytes, guid.Data3);
  bytes.insert(bytes.end(), guid.Data4, guid.Data4 + 8);
  return bytes;
}

DeviceNode WiFiDirectNode(const MacAddress& deviceAddress, const GUID& interfaceGuid,
                          const MacAddress& interfaceAddress, std::string instanceId) {
  DeviceNode node;
  if (instanceId.empty()) {
    instanceId = "SWD\\WIFIDIRECT\\" + ToHex(deviceAddress);
  }
  node.instanceId = std::move(instanceId);
  node.Set({wifidirect::kDeviceAddress, wifidirect::kBinaryType,
            std::vector<std::uint8_t>(deviceAddress.begin(), deviceAddress.end())});
  node.Set({wifidirect::kInterfaceGuid, wifidirect::kGuidType, GuidBytes(interfaceGuid)});
  node.Set({wifidirect::kInterfaceAddress, wifidirect::kBinaryType,
            std::vector<std::uint8_t>(interfaceAddress.begin(), interfaceAddress.end())});
  return node;
}

// nextDevInst_ is not reset, so replaced nodes do not pass on their numbers: after three nodes
// numbered 1 to 3, the first new one gets 4.
void DeviceTree::SetNodes(std::vector<DeviceNode> nodes) {
  std::lock_guard lock(mu_);
  nodes_.clear();
  for (DeviceNode& n : nodes) nodes_.push_back({std::move(n), nextDevInst_++});
}

void DeviceTree::AddNode(DeviceNode node) {
  std::lock_guard lock(mu_);
  nodes_.push_back({std::move(node), nextDevInst_++});
}

bool DeviceTree::RemoveNode(const std::string& instanceId) {
  std::lock_guard lock(mu_);
  const auto before = nodes_.size();
  std::erase_if(nodes_, [&](const Member& m) { return m.node.instanceId == instanceId; });
  return nodes_.size() != before;
}

std::vector<DeviceNode> DeviceTree::Nodes() const {
  std::lock_guard lock(mu_);
  std::vector<DeviceNode> out;
  for (const Member& m : nodes_) out.push_back(m.node);
  return out;
}

namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, so a possibly signed char is
           // cast first.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "SWD\WIFIDIRECT\x" gives "SWD"; without a backslash find returns npos and the whole text is the
// enumerator.
std::string_view Enumerator(std::string_view instanceId) {
  return instanceId.substr(0, instanceId.find('\\'));
}

}  // namespace

std::uint64_t DeviceTree::OpenSet(const std::optional<GUID>& classGuid, bool presentOnly,
                                  const std::optional<std::string>& enumerator) {
  std::lock_guard lock(mu_);
  std::vector<Member> members;
  for (const Member& m : nodes_) {
    if (classGuid && !(m.node.classGuid == *classGuid)) continue;
    if (presentOnly && !m.node.present) continue;
    if (enumerator && !SameTextIgnoringCase(Enumerator(m.node.instanceId), *enumerator)) continue;
    members.push_back(m);
  }
  // A set that matched nothing still gets a handle; the first is 0xde5000, the next 0xde5001.
  const std::uint64_t handle = nextSet_++;
  sets_.emplace(handle, std::move(members));
  return handle;
}

std::optional<std::optional<DeviceTree::Member>> DeviceTree::SetMember(std::uint64_t set,
                                                                       std::uint32_t index) const {
  std::lock_guard lock(mu_);
  const auto it = sets_.find(set);
  if (it == sets_.end()) return std::nullopt;
  // An outer optional holding an empty one says that the set is open but has no such member; a
  // plain nullopt would read as an unknown handle.
  if (index >= it->second.size()) return std::optional<Member>();
  return std::optional<Member>(it->second[index]);
}

bool DeviceTree::CloseSet(std::uint64_t set) {
  std::lock_guard lock(mu_);
  return sets_.erase(set) > 0;
}

std::size_t DeviceTree::OpenSetCount() const {
  std::lock_guard lock(mu_);
  return sets_.size();
}

}  // namespace qel::sim
