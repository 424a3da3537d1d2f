// "peers": the devices a discovery finds, and the structured elements that
// peers and stations send.
#include <array>

#include "scenario_sections.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// ["8-byte hex", ...]: the device info attribute's secondary device types.
void ParseSecondaryDeviceTypes(const Json& j, const std::string& path, ElementSpec* spec) {
  if (!j.is_array()) Fail(path, "expected an array");
  if (j.size() > 255) Fail(path, "at most 255 device types");
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string tpath = path + "[" + std::to_string(i) + "]";
    // The 8 passed to Hex is only an upper limit, so a 7-byte string gets past it. The exact check
    // below refuses that; otherwise the last byte of the array would silently stay zero.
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
  // The key's presence alone turns the attribute on: an empty object sets the flag, takes the
  // default device address and lists no interface addresses.
  spec->p2pInterface = true;
  // Copies the address as it stands now, so the caller must have settled spec->deviceAddress
  // before this call.
  spec->interfaceDeviceAddress = spec->deviceAddress;
  if (const auto f = j.find("device_address"); f != j.end())
    spec->interfaceDeviceAddress = Mac(*f, path + ".device_address");
  if (const auto f = j.find("interface_addresses"); f != j.end()) {
    const std::string apath = path + ".interface_addresses";
    if (!f->is_array()) Fail(apath, "expected an array");
    if (f->size() > 255) Fail(apath, "at most 255 addresses");
    // Addresses keep the order of the array, and repeated ones are kept too.
    for (std::size_t i = 0; i < f->size(); ++i)
      spec->interfaceAddresses.push_back(Mac((*f)[i], apath + "[" + std::to_string(i) + "]"));
  }
}

}  // namespace

namespace scenario_json {

// {"ssid", "rates", "channel", "p2p": {...}, "wfd": {...}, "extra"}
std::vector<std::uint8_t> ParseElements(const Json& j, const std::string& path,
                                        const MacAddress& peerAddress) {
  // Collects the keys in an ElementSpec and leaves the encoding to BuildElements. A key left out
  // keeps the spec's default. The peer address serves only as the fallback for the P2P device
  // address, so it has no effect without "p2p".
  CheckKeys(j, path, {"ssid", "rates", "channel", "p2p", "wfd", "extra"});
  ElementSpec spec;
  if (const auto it = j.find("ssid"); it != j.end()) spec.ssid = BoundedText(*it, path + ".ssid");
  if (const auto it = j.find("rates"); it != j.end()) spec.rates = Hex(*it, path + ".rates", 255);
  // The limit of 255 is what makes the narrowing cast lossless; the 16-bit fields below rely on
  // 0xFFFF in the same way.
  if (const auto it = j.find("channel"); it != j.end())
    spec.channel = static_cast<std::uint8_t>(Unsigned(*it, path + ".channel", 255));
  if (const auto it = j.find("p2p"); it != j.end()) {
    const std::string p = path + ".p2p";
    CheckKeys(*it, p, {"device_name", "device_address", "config_methods", "primary_device_type",
                       "secondary_device_types", "device_capability", "group_capability",
                       "interface"});
    spec.p2p = true;
    // Device addresses fall back in steps: the interface's own "device_address", then the one of
    // "p2p", then the peer's address. With A as the peer's address and B in "p2p", an interface
    // without an address gets B; without B it gets A.
    spec.deviceAddress = peerAddress;
    if (const auto f = it->find("device_name"); f != it->end())
      spec.deviceName = BoundedText(*f, p + ".device_name");
    if (const auto f = it->find("device_address"); f != it->end())
      spec.deviceAddress = Mac(*f, p + ".device_address");
    if (const auto f = it->find("config_methods"); f != it->end())
      spec.configMethods = static_cast<std::uint16_t>(Code(*f, p + ".config_methods", 0xFFFF));
    if (const auto f = it->find("primary_device_type"); f != it->end()) {
      const std::vector<std::uint8_t> type = Hex(*f, p + ".primary_device_type", 8);
      // The copy below takes its length from the parsed bytes, so this check makes it fill exactly
      // 8 bytes of the field.
      if (type.size() != 8) Fail(p + ".primary_device_type", "a device type has 8 bytes");
      std::copy(type.begin(), type.end(), spec.primaryDeviceType.begin());
    }
    if (const auto f = it->find("secondary_device_types"); f != it->end())
      ParseSecondaryDeviceTypes(*f, p + ".secondary_device_types", &spec);
    // Must stay after "device_address" has been read, because ParseP2pInterface copies
    // spec.deviceAddress as its default. Moved above it, an interface would get the peer's address
    // even where "p2p" names another.
    if (const auto f = it->find("interface"); f != it->end())
      ParseP2pInterface(*f, p + ".interface", &spec);
    if (const auto f = it->find("device_capability"); f != it->end())
      spec.deviceCapability = static_cast<std::uint8_t>(Code(*f, p + ".device_capability", 255));
    if (const auto f = it->find("group_capability"); f != it->end())
      spec.groupCapability = static_cast<std::uint8_t>(Code(*f, p + ".group_capability", 255));
  }
  if (const auto it = j.find("wfd"); it != j.end()) {
    const std::string p = path + ".wfd";
    CheckKeys(*it, p, {"device_info", "control_port", "max_throughput"});
    // As with "p2p", an empty object is enough to switch this part on, with the spec's defaults
    // for its three values.
    spec.wfd = true;
    if (const auto f = it->find("device_info"); f != it->end())
      spec.wfdDeviceInfo = static_cast<std::uint16_t>(Code(*f, p + ".device_info", 0xFFFF));
    if (const auto f = it->find("control_port"); f != it->end())
      spec.wfdControlPort = static_cast<std::uint16_t>(Unsigned(*f, p + ".control_port", 0xFFFF));
    if (const auto f = it->find("max_throughput"); f != it->end())
      spec.wfdMaxThroughput = static_cast<std::uint16_t>(Unsigned(*f, p + ".max_throughput", 0xFFFF));
  }
  if (const auto it = j.find("extra"); it != j.end()) spec.extra = Hex(*it, path + ".extra", 2048);
  std::vector<std::uint8_t> bytes;
  std::string error;
  // A spec can pass each check above and still be refused here. The error text comes from
  // BuildElements and is reported at the path of the whole object, not of one key.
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
  // Only the two forms of the same frame exclude each other. The shared "elements" may stand
  // beside either of them and then serves as the fallback for the other frame.
  if (hex != j.end() && structured != j.end())
    Fail(path, "give \"" + hexKey + "\" or \"" + frame + "\", not both");
  if (hex != j.end()) return Hex(*hex, path + "." + hexKey, 2048);
  if (structured != j.end()) return ParseElements(*structured, path + "." + frame, address);
  if (const auto shared = j.find("elements"); shared != j.end())
    return ParseElements(*shared, path + ".elements", address);
  // A peer that gives nothing for this frame is accepted, and the frame has no elements.
  return {};
}

// Each frame is resolved on its own. With "beacon_hex" and "elements", the beacon takes the raw
// bytes and the probe response is built from "elements"; with "elements" alone, both frames are
// built from it.
Peer ParsePeer(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"address", "rssi", "elements", "beacon", "beacon_hex", "probe_response",
                      "probe_response_hex"});
  Peer peer;
  // Read before the frames, since FrameElements passes the address on as the default P2P device
  // address.
  peer.address = Mac(Member(j, path, "address"), path + ".address");
  if (const auto it = j.find("rssi"); it != j.end())
    peer.rssi = static_cast<std::int32_t>(Signed(*it, path + ".rssi", -128, 127));
  peer.beaconIes = FrameElements(j, path, "beacon", peer.address);
  peer.probeResponseIes = FrameElements(j, path, "probe_response", peer.address);
  return peer;
}

}  // namespace

// Peers keep the order of the array, and an empty array gives an empty list. Entries are not
// compared with each other, so two peers may share an address.
std::vector<Peer> ParsePeers(const Json& j, const std::string& path) {
  Array(j, path, limits::kMaxPeers, "peers");
  std::vector<Peer> peers;
  for (std::size_t i = 0; i < j.size(); ++i) peers.push_back(ParsePeer(j[i], Item(path, i)));
  return peers;
}

}  // namespace qel::sim
