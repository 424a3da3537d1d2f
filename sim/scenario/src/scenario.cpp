// Scenario files: strict parsing (unknown keys are errors, so a typo does not
// silently leave a default in place), every number and size bounded, and every
// error naming the JSON path where it stands.
#include "sim/scenario.h"
#include "scenario_frames.h"
#include "scenario_json.h"
#include "scenario_links.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <set>
#include <stdexcept>

#include "sim/bytes.h"
#include "link_params_scenario.h"
#include "sim/guid_text.h"
#include "scenario_ihv_service.h"

namespace qel::sim {

namespace scenario_json {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw ScenarioError(path + ": " + what);
}

void CheckKeys(const Json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) Fail(path, "expected an object");
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) Fail(path, "unknown key \"" + item.key() + "\"");
  }
}

const Json& Member(const Json& j, const std::string& path, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) Fail(path, std::string("missing \"") + key + "\"");
  return *it;
}

std::string Text(const Json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "expected a string");
  return j.get<std::string>();
}

std::uint64_t Unsigned(const Json& j, const std::string& path, std::uint64_t max) {
  std::uint64_t v = 0;
  if (j.is_number_unsigned()) {
    v = j.get<std::uint64_t>();
  } else if (j.is_number_integer()) {
    Fail(path, "expected a number from 0 to " + std::to_string(max));
  } else if (j.is_string()) {
    // "0x..." hexadecimal or decimal text, for codes that read better in hex.
    const std::string s = j.get<std::string>();
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* first = s.data() + (hex ? 2 : 0);
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    if (ec != std::errc() || ptr != last || first == last) Fail(path, "not a number: \"" + s + "\"");
  } else {
    Fail(path, "expected a number");
  }
  if (v > max) Fail(path, "out of range (at most " + std::to_string(max) + ")");
  return v;
}

std::uint32_t U32(const Json& j, const std::string& path) {
  return static_cast<std::uint32_t>(Unsigned(j, path, 0xFFFFFFFFu));
}

// -1 (unbounded) or 0..kMaxCount.
long Count(const Json& j, const std::string& path) {
  if (j.is_number_integer() && j.get<long long>() == -1) return -1;
  return static_cast<long>(Unsigned(j, path, static_cast<std::uint64_t>(limits::kMaxCount)));
}

bool Bool(const Json& j, const std::string& path) {
  if (!j.is_boolean()) Fail(path, "expected true or false");
  return j.get<bool>();
}

std::vector<std::uint8_t> Hex(const Json& j, const std::string& path, std::size_t maxBytes) {
  std::vector<std::uint8_t> bytes;
  if (!ParseHex(Text(j, path), &bytes)) Fail(path, "not hexadecimal bytes");
  if (bytes.size() > maxBytes) Fail(path, "more than " + std::to_string(maxBytes) + " bytes");
  return bytes;
}

MacAddress Mac(const Json& j, const std::string& path) {
  const std::vector<std::uint8_t> bytes = Hex(j, path, 6);
  if (bytes.size() != 6) Fail(path, "a MAC address has 6 bytes");
  MacAddress mac{};
  std::copy(bytes.begin(), bytes.end(), mac.begin());
  return mac;
}

std::int64_t Signed(const Json& j, const std::string& path, std::int64_t min, std::int64_t max) {
  if (!j.is_number_integer()) Fail(path, "expected a whole number");
  const std::int64_t v = j.is_number_unsigned() && j.get<std::uint64_t>() > 0x7FFFFFFFFFFFFFFFull
                             ? max + 1
                             : j.get<std::int64_t>();
  if (v < min || v > max)
    Fail(path, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return v;
}

// UTF-8 text to UTF-16; invalid UTF-8 is an error.
std::u16string Utf16(const std::string& text, const std::string& path) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1Fu;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0Fu;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07u;
      n = 4;
    } else {
      Fail(path, "not UTF-8 text");
    }
    if (i + n > text.size()) Fail(path, "not UTF-8 text");
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) Fail(path, "not UTF-8 text");
      cp = cp << 6 | (c & 0x3Fu);
    }
    static constexpr std::uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      Fail(path, "not UTF-8 text");
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string BoundedText(const Json& j, const std::string& path) {
  std::string s = Text(j, path);
  if (s.size() > limits::kMaxTextLength)
    Fail(path, "longer than " + std::to_string(limits::kMaxTextLength) + " bytes");
  if (s.find('\0') != std::string::npos) Fail(path, "contains a NUL");
  return s;
}

std::string VariableName(const std::string& name, const std::string& path) {
  if (name.empty() || name.size() > limits::kMaxNameLength)
    Fail(path, "a variable name has 1 to " + std::to_string(limits::kMaxNameLength) + " characters");
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      Fail(path, "a variable name is printable ASCII without spaces");
  }
  return name;
}

}  // namespace scenario_json

namespace {

using namespace scenario_json;

// {"type": "u32"|"text"|"hex", "value": ..., "size": n, "readonly": bool}
VariableSpec ParseVariable(const std::string& name, const Json& j, const std::string& path) {
  CheckKeys(j, path, {"type", "value", "size", "readonly"});
  VariableSpec v;
  v.name = VariableName(name, path);
  const std::string type = Text(Member(j, path, "type"), path + ".type");
  const Json& value = Member(j, path, "value");
  const std::string vpath = path + ".value";
  if (type == "u32") {
    AppendLe32(v.value, U32(value, vpath));
    v.fixedSize = 4;
  } else if (type == "text") {
    const std::string s = Text(value, vpath);
    if (s.size() + 1 > limits::kMaxValueBytes) Fail(vpath, "text too long");
    AppendText(v.value, s);
    v.value.push_back(0);
  } else if (type == "hex") {
    v.value = Hex(value, vpath, limits::kMaxValueBytes);
  } else {
    Fail(path + ".type", "expected \"u32\", \"text\" or \"hex\"");
  }
  if (const auto it = j.find("size"); it != j.end()) {
    v.fixedSize = static_cast<std::size_t>(Unsigned(*it, path + ".size", limits::kMaxValueBytes));
    if (v.value.size() != *v.fixedSize) Fail(path + ".size", "the value does not have this size");
  }
  if (const auto it = j.find("readonly"); it != j.end()) v.readOnly = Bool(*it, path + ".readonly");
  return v;
}

Framing ParseFraming(const std::string& s, const std::string& path) {
  if (s == "query") return Framing::Query;
  if (s == "set") return Framing::Set;
  if (s == "command") return Framing::Command;
  if (s == "command_query") return Framing::CommandQuery;
  Fail(path, "expected \"query\", \"set\", \"command\", \"command_query\" or \"any\"");
}

FaultRule ParseFault(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"framing", "variable", "command", "skip", "times", "action", "error", "length"});
  FaultRule r;
  if (const auto it = j.find("framing"); it != j.end()) {
    const std::string s = Text(*it, path + ".framing");
    if (s != "any") r.framing = ParseFraming(s, path + ".framing");
  }
  if (const auto it = j.find("variable"); it != j.end())
    r.variable = VariableName(Text(*it, path + ".variable"), path + ".variable");
  if (const auto it = j.find("command"); it != j.end()) r.command = U32(*it, path + ".command");
  if (r.variable && r.command) Fail(path, "a rule names a variable or a command, not both");
  if (const auto it = j.find("skip"); it != j.end()) {
    r.skip = Count(*it, path + ".skip");
    if (r.skip < 0) Fail(path + ".skip", "expected a number from 0");
  }
  if (const auto it = j.find("times"); it != j.end()) r.times = Count(*it, path + ".times");
  const std::string action = Text(Member(j, path, "action"), path + ".action");
  if (action == "refuse") {
    r.action = FaultAction::Refuse;
  } else if (action == "no_data") {
    r.action = FaultAction::NoData;
  } else if (action == "truncate") {
    r.action = FaultAction::Truncate;
  } else if (action == "need_length") {
    r.action = FaultAction::NeedLength;
    r.error = ERROR_INSUFFICIENT_BUFFER;
  } else {
    Fail(path + ".action", "expected \"refuse\", \"no_data\", \"truncate\" or \"need_length\"");
  }
  if (const auto it = j.find("error"); it != j.end()) {
    r.error = U32(*it, path + ".error");
    if (r.error == ERROR_SUCCESS) Fail(path + ".error", "a refusal needs a non-zero error");
  }
  if (r.action == FaultAction::NeedLength && r.error != ERROR_INSUFFICIENT_BUFFER &&
      r.error != ERROR_MORE_DATA) {
    Fail(path + ".error", "need_length refuses with 122 or 234");
  }
  if (r.action == FaultAction::Truncate || r.action == FaultAction::NeedLength) {
    r.length = static_cast<std::uint32_t>(
        Unsigned(Member(j, path, "length"), path + ".length", limits::kMaxValueBytes));
  } else if (j.contains("length")) {
    Fail(path + ".length", "only truncate and need_length take a length");
  }
  return r;
}

std::vector<FaultRule> ParseFaults(const Json& j, const std::string& path) {
  if (!j.is_array()) Fail(path, "expected an array");
  if (j.size() > limits::kMaxFaults) Fail(path, "too many fault rules");
  std::vector<FaultRule> rules;
  for (std::size_t i = 0; i < j.size(); ++i)
    rules.push_back(ParseFault(j[i], path + "[" + std::to_string(i) + "]"));
  return rules;
}

ServiceFaultRule ParseServiceFault(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"call", "error", "skip", "times"});
  ServiceFaultRule r;
  r.call = Text(Member(j, path, "call"), path + ".call");
  static const std::set<std::string> kCalls = {"WlanOpenHandle", "WlanCloseHandle",
                                               "WlanRegisterNotification", "WlanIhvControl",
                                               "GetAdaptersAddresses", "WlanEnumInterfaces",
                                               "SetupDiGetClassDevsW", "SetupDiEnumDeviceInfo",
                                               "SetupDiGetDevicePropertyW"};
  if (kCalls.count(r.call) == 0) Fail(path + ".call", "not a call of the simulated service");
  r.error = U32(Member(j, path, "error"), path + ".error");
  if (r.error == ERROR_SUCCESS) Fail(path + ".error", "a refusal needs a non-zero error");
  if (const auto it = j.find("skip"); it != j.end()) {
    r.skip = Count(*it, path + ".skip");
    if (r.skip < 0) Fail(path + ".skip", "expected a number from 0");
  }
  if (const auto it = j.find("times"); it != j.end()) r.times = Count(*it, path + ".times");
  return r;
}

// ["8-byte hex", ...]: the device info attribute's secondary device types.
void ParseSecondaryDeviceTypes(const Json& j, const std::string& path, ElementSpec* spec) {
  if (!j.is_array()) Fail(path, "expected an array");
  if (j.size() > 255) Fail(path, "at most 255 device types");
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string tpath = path + "[" + std::to_string(i) + "]";
    const std::vector<std::uint8_t> type = Hex(j[i], tpath, 8);
    if (type.size() != 8) Fail(tpath, "a device type has 8 bytes");
    std::array<std::uint8_t, 8> bytes{};
    std::copy(type.begin(), type.end(), bytes.begin());
    spec->secondaryDeviceTypes.push_back(bytes);
  }
}

// {"device_address", "interface_addresses": [...]}: the P2P interface
// attribute; the device address defaults to the device info's.
void ParseP2pInterface(const Json& j, const std::string& path, ElementSpec* spec) {
  CheckKeys(j, path, {"device_address", "interface_addresses"});
  spec->p2pInterface = true;
  spec->interfaceDeviceAddress = spec->deviceAddress;
  if (const auto f = j.find("device_address"); f != j.end())
    spec->interfaceDeviceAddress = Mac(*f, path + ".device_address");
  if (const auto f = j.find("interface_addresses"); f != j.end()) {
    const std::string apath = path + ".interface_addresses";
    if (!f->is_array()) Fail(apath, "expected an array");
    if (f->size() > 255) Fail(apath, "at most 255 addresses");
    for (std::size_t i = 0; i < f->size(); ++i)
      spec->interfaceAddresses.push_back(Mac((*f)[i], apath + "[" + std::to_string(i) + "]"));
  }
}

}  // namespace

namespace scenario_json {

// {"ssid", "rates", "channel", "p2p": {...}, "wfd": {...}, "extra"}
std::vector<std::uint8_t> ParseElements(const Json& j, const std::string& path,
                                        const MacAddress& peerAddress) {
  CheckKeys(j, path, {"ssid", "rates", "channel", "p2p", "wfd", "extra"});
  ElementSpec spec;
  if (const auto it = j.find("ssid"); it != j.end()) spec.ssid = BoundedText(*it, path + ".ssid");
  if (const auto it = j.find("rates"); it != j.end()) spec.rates = Hex(*it, path + ".rates", 255);
  if (const auto it = j.find("channel"); it != j.end())
    spec.channel = static_cast<std::uint8_t>(Unsigned(*it, path + ".channel", 255));
  if (const auto it = j.find("p2p"); it != j.end()) {
    const std::string p = path + ".p2p";
    CheckKeys(*it, p, {"device_name", "device_address", "config_methods", "primary_device_type",
                       "secondary_device_types", "device_capability", "group_capability",
                       "interface"});
    spec.p2p = true;
    spec.deviceAddress = peerAddress;
    if (const auto f = it->find("device_name"); f != it->end())
      spec.deviceName = BoundedText(*f, p + ".device_name");
    if (const auto f = it->find("device_address"); f != it->end())
      spec.deviceAddress = Mac(*f, p + ".device_address");
    if (const auto f = it->find("config_methods"); f != it->end())
      spec.configMethods = static_cast<std::uint16_t>(Unsigned(*f, p + ".config_methods", 0xFFFF));
    if (const auto f = it->find("primary_device_type"); f != it->end()) {
      const std::vector<std::uint8_t> type = Hex(*f, p + ".primary_device_type", 8);
      if (type.size() != 8) Fail(p + ".primary_device_type", "a device type has 8 bytes");
      std::copy(type.begin(), type.end(), spec.primaryDeviceType.begin());
    }
    if (const auto f = it->find("secondary_device_types"); f != it->end())
      ParseSecondaryDeviceTypes(*f, p + ".secondary_device_types", &spec);
    if (const auto f = it->find("interface"); f != it->end())
      ParseP2pInterface(*f, p + ".interface", &spec);
    if (const auto f = it->find("device_capability"); f != it->end())
      spec.deviceCapability = static_cast<std::uint8_t>(Unsigned(*f, p + ".device_capability", 255));
    if (const auto f = it->find("group_capability"); f != it->end())
      spec.groupCapability = static_cast<std::uint8_t>(Unsigned(*f, p + ".group_capability", 255));
  }
  if (const auto it = j.find("wfd"); it != j.end()) {
    const std::string p = path + ".wfd";
    CheckKeys(*it, p, {"device_info", "control_port", "max_throughput"});
    spec.wfd = true;
    if (const auto f = it->find("device_info"); f != it->end())
      spec.wfdDeviceInfo = static_cast<std::uint16_t>(Unsigned(*f, p + ".device_info", 0xFFFF));
    if (const auto f = it->find("control_port"); f != it->end())
      spec.wfdControlPort = static_cast<std::uint16_t>(Unsigned(*f, p + ".control_port", 0xFFFF));
    if (const auto f = it->find("max_throughput"); f != it->end())
      spec.wfdMaxThroughput = static_cast<std::uint16_t>(Unsigned(*f, p + ".max_throughput", 0xFFFF));
  }
  if (const auto it = j.find("extra"); it != j.end()) spec.extra = Hex(*it, path + ".extra", 2048);
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!BuildElements(spec, &bytes, &error)) Fail(path, error);
  return bytes;
}

}  // namespace scenario_json

namespace {

// One frame's elements: "<frame>_hex" raw bytes, "<frame>" structured, or the
// peer's shared "elements".
std::vector<std::uint8_t> FrameElements(const Json& j, const std::string& path, const char* frame,
                                        const MacAddress& address) {
  const std::string hexKey = std::string(frame) + "_hex";
  const auto hex = j.find(hexKey);
  const auto structured = j.find(frame);
  if (hex != j.end() && structured != j.end())
    Fail(path, "give \"" + hexKey + "\" or \"" + frame + "\", not both");
  if (hex != j.end()) return Hex(*hex, path + "." + hexKey, 2048);
  if (structured != j.end()) return ParseElements(*structured, path + "." + frame, address);
  if (const auto shared = j.find("elements"); shared != j.end())
    return ParseElements(*shared, path + ".elements", address);
  return {};
}

Peer ParsePeer(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"address", "rssi", "elements", "beacon", "beacon_hex", "probe_response",
                      "probe_response_hex"});
  Peer peer;
  peer.address = Mac(Member(j, path, "address"), path + ".address");
  if (const auto it = j.find("rssi"); it != j.end())
    peer.rssi = static_cast<std::int32_t>(Signed(*it, path + ".rssi", -128, 127));
  peer.beaconIes = FrameElements(j, path, "beacon", peer.address);
  peer.probeResponseIes = FrameElements(j, path, "probe_response", peer.address);
  return peer;
}

AdapterSpec ParseAdapter(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"guid", "mac", "variables", "bsscfg_variables", "faults", "peers",
                      "interfaces", "discovery_duration_ms", "network_address", "ihv_service",
                      "frames", "link_params", "stations", "joined_bss"});
  AdapterSpec a;
  const std::string guidText = Text(Member(j, path, "guid"), path + ".guid");
  const auto guid = ParseGuidText(guidText);
  if (!guid) Fail(path + ".guid", "expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  a.guid = *guid;
  a.mac = Mac(Member(j, path, "mac"), path + ".mac");
  if (const auto it = j.find("variables"); it != j.end()) {
    const std::string vpath = path + ".variables";
    if (!it->is_object()) Fail(vpath, "expected an object of variables");
    if (it->size() > limits::kMaxVariables) Fail(vpath, "too many variables");
    for (const auto& item : it->items())
      a.variables.push_back(ParseVariable(item.key(), item.value(), vpath + "." + item.key()));
  }
  if (const auto it = j.find("bsscfg_variables"); it != j.end()) {
    const std::string bpath = path + ".bsscfg_variables";
    if (!it->is_array()) Fail(bpath, "expected an array");
    if (it->size() > limits::kMaxVariables) Fail(bpath, "too many variables");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& e = (*it)[i];
      const std::string epath = bpath + "[" + std::to_string(i) + "]";
      CheckKeys(e, epath, {"bsscfg", "name", "type", "value"});
      BsscfgVariableSpec b;
      b.bsscfg = static_cast<std::uint32_t>(
          Unsigned(Member(e, epath, "bsscfg"), epath + ".bsscfg", limits::kMaxBsscfg));
      const std::string name = Text(Member(e, epath, "name"), epath + ".name");
      Json typed = Json::object();
      typed["type"] = Member(e, epath, "type");
      typed["value"] = Member(e, epath, "value");
      VariableSpec v = ParseVariable(name, typed, epath);
      b.name = std::move(v.name);
      b.value = std::move(v.value);
      a.bsscfgVariables.push_back(std::move(b));
    }
  }
  if (const auto it = j.find("faults"); it != j.end()) a.faults = ParseFaults(*it, path + ".faults");
  if (const auto it = j.find("peers"); it != j.end()) {
    const std::string ppath = path + ".peers";
    if (!it->is_array()) Fail(ppath, "expected an array");
    if (it->size() > limits::kMaxPeers) Fail(ppath, "too many peers");
    for (std::size_t i = 0; i < it->size(); ++i)
      a.peers.push_back(ParsePeer((*it)[i], ppath + "[" + std::to_string(i) + "]"));
  }
  if (const auto it = j.find("interfaces"); it != j.end()) {
    const std::string ipath = path + ".interfaces";
    if (!it->is_array()) Fail(ipath, "expected an array");
    if (it->size() > limits::kMaxInterfaces) Fail(ipath, "too many interfaces");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& e = (*it)[i];
      const std::string epath = ipath + "[" + std::to_string(i) + "]";
      CheckKeys(e, epath, {"mac", "bsscfg"});
      a.interfaces.emplace_back(
          Mac(Member(e, epath, "mac"), epath + ".mac"),
          static_cast<std::uint32_t>(
              Unsigned(Member(e, epath, "bsscfg"), epath + ".bsscfg", limits::kMaxBsscfg)));
    }
  }
  if (const auto it = j.find("discovery_duration_ms"); it != j.end()) {
    a.discoveryDurationMs =
        static_cast<long>(Signed(*it, path + ".discovery_duration_ms", -1, limits::kMaxDiscoveryMs));
  }
  if (const auto it = j.find("network_address"); it != j.end())
    a.networkAddress = Hex(*it, path + ".network_address", kMaxPhysicalAddress);
  if (const auto it = j.find("ihv_service"); it != j.end()) {
    std::string error;
    if (!ParseIhvServiceSection(*it, path + ".ihv_service", &a.ihvService, &error))
      throw ScenarioError(error);
  }
  if (std::string e; !ParseFramesSection(j, path, &a.frames, &e)) throw ScenarioError(e);
  if (std::string e; !ParseLinkParams(j, path, &a.linkParams, &e)) throw ScenarioError(e);
  ParseStations(j, path, &a);
  return a;
}

NetworkEntrySpec ParseNetworkAdapter(const Json& j, const std::string& path, std::size_t wireless) {
  NetworkEntrySpec entry;
  if (j.is_object() && j.contains("wireless_adapter")) {
    CheckKeys(j, path, {"wireless_adapter"});
    const std::uint64_t index = Unsigned(j["wireless_adapter"], path + ".wireless_adapter",
                                         limits::kMaxAdapters);
    if (index >= wireless) Fail(path + ".wireless_adapter", "no adapter with this index");
    entry.wirelessAdapter = static_cast<std::size_t>(index);
    return entry;
  }
  CheckKeys(j, path, {"name", "address", "description", "friendly_name", "dns_suffix", "if_index",
                      "if_type", "mtu", "oper_status"});
  NetworkAdapter& n = entry.adapter;
  n.name = BoundedText(Member(j, path, "name"), path + ".name");
  if (const auto it = j.find("address"); it != j.end())
    n.address = Hex(*it, path + ".address", kMaxPhysicalAddress);
  n.description = u"Network Adapter";
  n.friendlyName = u"Ethernet";
  n.ifType = 6;  // IF_TYPE_ETHERNET_CSMACD
  if (const auto it = j.find("description"); it != j.end())
    n.description = Utf16(BoundedText(*it, path + ".description"), path + ".description");
  if (const auto it = j.find("friendly_name"); it != j.end())
    n.friendlyName = Utf16(BoundedText(*it, path + ".friendly_name"), path + ".friendly_name");
  if (const auto it = j.find("dns_suffix"); it != j.end())
    n.dnsSuffix = Utf16(BoundedText(*it, path + ".dns_suffix"), path + ".dns_suffix");
  if (const auto it = j.find("if_index"); it != j.end()) n.ifIndex = U32(*it, path + ".if_index");
  if (const auto it = j.find("if_type"); it != j.end()) n.ifType = U32(*it, path + ".if_type");
  if (const auto it = j.find("mtu"); it != j.end()) n.mtu = U32(*it, path + ".mtu");
  if (const auto it = j.find("oper_status"); it != j.end())
    n.operStatus = static_cast<std::uint32_t>(Unsigned(*it, path + ".oper_status", 7));
  if (n.operStatus == 0) Fail(path + ".oper_status", "expected 1 to 7");
  return entry;
}

}  // namespace

NetworkAdapter WirelessNetworkAdapter(const AdapterSpec& spec, std::size_t position) {
  NetworkAdapter n;
  n.name = FormatGuid(spec.guid);
  if (spec.networkAddress) {
    n.address = *spec.networkAddress;
  } else {
    n.address.assign(spec.mac.begin(), spec.mac.end());
  }
  n.description = u"QV Wireless Network Adapter";
  n.friendlyName = u"Wi-Fi";
  if (position > 0) {
    n.friendlyName += u' ';
    for (char c : std::to_string(position + 1)) n.friendlyName += static_cast<char16_t>(c);
  }
  n.ifType = 71;  // IF_TYPE_IEEE80211
  return n;
}

bool ParseScenario(std::string_view json, ScenarioData* out, std::string* error) {
  using namespace scenario_json;
  try {
    if (json.size() > limits::kMaxScenarioBytes) Fail("$", "scenario larger than 16 MiB");
    Json root;
    try {
      root = Json::parse(json.begin(), json.end());
    } catch (const Json::parse_error& e) {
      Fail("$", std::string("not valid JSON: ") + e.what());
    }
    CheckKeys(root, "$", {"adapters", "service_faults", "network_adapters", "adapter_list_growth",
                          "device_nodes"});
    ScenarioData data;
    const Json& adapters = Member(root, "$", "adapters");
    if (!adapters.is_array()) Fail("$.adapters", "expected an array");
    if (adapters.size() > limits::kMaxAdapters) Fail("$.adapters", "too many adapters");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      const std::string path = "$.adapters[" + std::to_string(i) + "]";
      AdapterSpec a = ParseAdapter(adapters[i], path);
      for (const AdapterSpec& other : data.adapters) {
        if (other.guid == a.guid) Fail(path + ".guid", "two adapters with the same GUID");
      }
      data.adapters.push_back(std::move(a));
    }
    if (const auto it = root.find("service_faults"); it != root.end()) {
      if (!it->is_array()) Fail("$.service_faults", "expected an array");
      if (it->size() > limits::kMaxFaults) Fail("$.service_faults", "too many fault rules");
      for (std::size_t i = 0; i < it->size(); ++i) {
        data.serviceFaults.push_back(
            ParseServiceFault((*it)[i], "$.service_faults[" + std::to_string(i) + "]"));
      }
    }
    if (const auto it = root.find("network_adapters"); it != root.end()) {
      if (!it->is_array()) Fail("$.network_adapters", "expected an array");
      if (it->size() > limits::kMaxNetworkAdapters) Fail("$.network_adapters", "too many adapters");
      std::set<std::size_t> placed;
      for (std::size_t i = 0; i < it->size(); ++i) {
        const std::string path = "$.network_adapters[" + std::to_string(i) + "]";
        NetworkEntrySpec entry = ParseNetworkAdapter((*it)[i], path, data.adapters.size());
        if (entry.wirelessAdapter && !placed.insert(*entry.wirelessAdapter).second)
          Fail(path + ".wireless_adapter", "placed twice");
        data.networkAdapters.push_back(std::move(entry));
      }
    }
    if (const auto it = root.find("adapter_list_growth"); it != root.end()) {
      const std::string path = "$.adapter_list_growth";
      CheckKeys(*it, path, {"adapters", "calls"});
      data.growAdapters = static_cast<std::uint32_t>(
          Unsigned(Member(*it, path, "adapters"), path + ".adapters", limits::kMaxGrowAdapters));
      data.growCalls = static_cast<std::uint32_t>(
          Unsigned(Member(*it, path, "calls"), path + ".calls", limits::kMaxGrowCalls));
    }
    if (const auto it = root.find("device_nodes"); it != root.end())
      data.deviceNodes = ParseDeviceNodes(*it, "$.device_nodes");
    *out = std::move(data);
    return true;
  } catch (const ScenarioError& e) {
    if (error != nullptr) *error = e.what();
  } catch (const Json::exception& e) {
    if (error != nullptr) *error = std::string("$: ") + e.what();
  }
  return false;
}

}  // namespace qel::sim
