/*
 * Builds the byte strings that simulated peers put on the air and in driver events, and decodes
 * the parameters of a discovery request. BuildElements turns an ElementSpec into a run of id,
 * length, body elements, with P2pBody and WfdBody supplying the two vendor bodies. In the other
 * direction of use, BuildDeviceEntry packs a Peer and its stored element bytes into one entry, and
 * BuildDiscoveryResult and BuildDeviceList put different headers before the same concatenated
 * entries. The functions share no state. Byte order changes from field to field, so each append
 * must keep its Le or Be form.
 */
#include "sim/peer.h"

#include <algorithm>

#include "sim/bytes.h"

namespace qel::sim {

namespace {

// Both vendor bodies open with these three bytes and share element id 221, so only the type byte
// after them tells P2P from WFD.
constexpr std::uint8_t kWfaOui[3] = {0x50, 0x6F, 0x9A};
constexpr std::uint8_t kP2pOuiType = 0x09;
constexpr std::uint8_t kWfdOuiType = 0x0A;
// DecodeDiscoveryParams accepts a payload only if its first little-endian word equals this value.
constexpr std::uint32_t kParamsMark = 0x00240180;

// Appends one element. The length field is a single byte, so a longer body is refused before
// anything is written and `out` stays as it was. `what` only names the element in the error text,
// and `error` may be null.
bool AppendElement(std::vector<std::uint8_t>& out, std::uint8_t id,
                   std::span<const std::uint8_t> body, const char* what, std::string* error) {
  if (body.size() > 255) {
    if (error != nullptr) *error = std::string(what) + " element longer than 255 bytes";
    return false;
  }
  out.push_back(id);
  out.push_back(static_cast<std::uint8_t>(body.size()));
  AppendBytes(out, body);
  return true;
}

// Expects the limits BuildElements checks first: at most 32 name bytes and at most 255 entries in
// each list. Attributes are gathered in their own vector because the length goes in front of the
// content and is known only once the content is complete.
std::vector<std::uint8_t> P2pBody(const ElementSpec& spec) {
  std::vector<std::uint8_t> body(std::begin(kWfaOui), std::end(kWfaOui));
  body.push_back(kP2pOuiType);
  // P2P capability: attribute 2, length 2 (little-endian), device and group capability.
  body.push_back(2);
  AppendLe16(body, 2);
  body.push_back(spec.deviceCapability);
  body.push_back(spec.groupCapability);
  // P2P device info: attribute 13.
  std::vector<std::uint8_t> info(spec.deviceAddress.begin(), spec.deviceAddress.end());
  AppendBe16(info, spec.configMethods);
  info.insert(info.end(), spec.primaryDeviceType.begin(), spec.primaryDeviceType.end());
  // The count is one byte, so 256 types would be written as 0; BuildElements refuses such a list
  // beforehand.
  info.push_back(static_cast<std::uint8_t>(spec.secondaryDeviceTypes.size()));
  for (const auto& type : spec.secondaryDeviceTypes) AppendBytes(info, type);
  // The name is a nested field with its own type and length, both big-endian, inside an attribute
  // whose length is little-endian.
  AppendBe16(info, 0x1011);
  AppendBe16(info, static_cast<std::uint16_t>(spec.deviceName.size()));
  AppendText(info, spec.deviceName);
  body.push_back(13);
  AppendLe16(body, static_cast<std::uint16_t>(info.size()));
  AppendBytes(body, info);
  if (spec.p2pInterface) {
    // P2P interface: attribute 16, device address, count, interface addresses.
    std::vector<std::uint8_t> iface(spec.interfaceDeviceAddress.begin(),
                                    spec.interfaceDeviceAddress.end());
    iface.push_back(static_cast<std::uint8_t>(spec.interfaceAddresses.size()));
    for (const MacAddress& a : spec.interfaceAddresses) AppendBytes(iface, a);
    body.push_back(16);
    AppendLe16(body, static_cast<std::uint16_t>(iface.size()));
    AppendBytes(body, iface);
  }
  return body;
}

// The result has a constant size: 4 bytes of OUI and type, 3 of subelement head and 6 of fields
// make 13, so the 255-byte limit cannot be reached.
std::vector<std::uint8_t> WfdBody(const ElementSpec& spec) {
  std::vector<std::uint8_t> body(std::begin(kWfaOui), std::end(kWfaOui));
  body.push_back(kWfdOuiType);
  // Device information subelement: ID 0, big-endian length 6.
  body.push_back(0);
  // Covers exactly the three 16-bit fields that follow; adding a field means raising this length
  // too.
  AppendBe16(body, 6);
  AppendBe16(body, spec.wfdDeviceInfo);
  AppendBe16(body, spec.wfdControlPort);
  AppendBe16(body, spec.wfdMaxThroughput);
  return body;
}

}  // namespace

// Elements are collected in a local vector and moved to `*out` only at the end, so a failure
// leaves the caller's vector untouched. Ids come out in ascending order: 0, 1, 3, then 221 for P2P
// and for WFD.
bool BuildElements(const ElementSpec& spec, std::vector<std::uint8_t>* out, std::string* error) {
  std::vector<std::uint8_t> ies;
  // An SSID that is present but empty still yields an element, with length 0, while an absent one
  // yields none.
  if (spec.ssid) {
    if (spec.ssid->size() > 32) {
      if (error != nullptr) *error = "an SSID has at most 32 bytes";
      return false;
    }
    std::vector<std::uint8_t> ssid;
    AppendText(ssid, *spec.ssid);
    // The result can be ignored because the 32-byte check above already rules out the one failure
    // AppendElement has.
    AppendElement(ies, 0, ssid, "SSID", error);
  }
  if (!spec.rates.empty() && !AppendElement(ies, 1, spec.rates, "rates", error)) return false;
  if (spec.channel) ies.insert(ies.end(), {3, 1, *spec.channel});
  // The P2P limits are checked only when the element is wanted, and before P2pBody narrows the
  // sizes to smaller integers.
  if (spec.p2p) {
    if (spec.deviceName.size() > 32) {
      if (error != nullptr) *error = "a P2P device name has at most 32 bytes";
      return false;
    }
    if (spec.secondaryDeviceTypes.size() > 255 || spec.interfaceAddresses.size() > 255) {
      if (error != nullptr) *error = "a P2P attribute lists at most 255 types or addresses";
      return false;
    }
    if (!AppendElement(ies, 221, P2pBody(spec), "P2P", error)) return false;
  }
  if (spec.wfd && !AppendElement(ies, 221, WfdBody(spec), "WFD", error)) return false;
  // Copied as it stands, with no id or length added, so it has to bring its own element heads.
  AppendBytes(ies, spec.extra);
  *out = std::move(ies);
  return true;
}

// Layout: fixed part, beacon elements, probe response elements. Offsets count from the start of
// the entry. With 10 beacon and 20 probe bytes, the probe offset at 84 is kEntryFixedSize + 10 and
// the total at 0 is kEntryFixedSize + 30.
std::vector<std::uint8_t> BuildDeviceEntry(const Peer& peer) {
  using discovery::kEntryFixedSize;
  const auto beaconLen = static_cast<std::uint32_t>(peer.beaconIes.size());
  const auto probeLen = static_cast<std::uint32_t>(peer.probeResponseIes.size());
  // Sized once for the whole entry: the element bytes are written in place.
  std::vector<std::uint8_t> e(std::size_t{kEntryFixedSize} + beaconLen + probeLen, 0);
  std::span<std::uint8_t> s(e);
  // Fields a reader does not interpret, kept plausible: the entry's length
  // at 0 and the fixed part's length at 4.
  WriteLe32(s, 0, static_cast<std::uint32_t>(kEntryFixedSize) + beaconLen + probeLen);
  WriteLe32(s, 4, static_cast<std::uint32_t>(kEntryFixedSize));
  std::copy(peer.address.begin(), peer.address.end(), e.begin() + 16);
  // A negative strength is stored as its two's complement, so -50 becomes 0xFFFFFFCE.
  WriteLe32(s, 36, static_cast<std::uint32_t>(peer.rssi));
  WriteLe32(s, 76, static_cast<std::uint32_t>(kEntryFixedSize));
  WriteLe32(s, 80, beaconLen);
  WriteLe32(s, 84, static_cast<std::uint32_t>(kEntryFixedSize) + beaconLen);
  WriteLe32(s, 88, probeLen);
  std::copy(peer.beaconIes.begin(), peer.beaconIes.end(), e.begin() + kEntryFixedSize);
  std::copy(peer.probeResponseIes.begin(), peer.probeResponseIes.end(),
            e.begin() + kEntryFixedSize + static_cast<std::ptrdiff_t>(beaconLen));
  return e;
}

std::vector<std::uint8_t> BuildDeviceEntries(std::span<const Peer> peers) {
  std::vector<std::uint8_t> all;
  for (const Peer& p : peers) AppendBytes(all, BuildDeviceEntry(p));
  return all;
}

// Seven 32-bit words, 28 bytes, come before the entries. The last word is the byte length of all
// entries together, which differs from the peer count at offset 12 because entries vary in size.
std::vector<std::uint8_t> BuildDiscoveryResult(std::uint32_t status, std::span<const Peer> peers) {
  const std::vector<std::uint8_t> entries = BuildDeviceEntries(peers);
  std::vector<std::uint8_t> data;
  AppendLe32(data, discovery::kResultSubtype);
  AppendLe32(data, 1);  // header version, not interpreted by readers
  AppendLe32(data, status);
  AppendLe32(data, static_cast<std::uint32_t>(peers.size()));
  AppendLe32(data, 0);
  AppendLe32(data, static_cast<std::uint32_t>(discovery::kResultHeaderSize));
  AppendLe32(data, static_cast<std::uint32_t>(entries.size()));
  AppendBytes(data, entries);
  return data;
}

// Uses a shorter head of three words. No peers gives 12 zero bytes rather than an empty vector.
std::vector<std::uint8_t> BuildDeviceList(std::span<const Peer> peers) {
  const std::vector<std::uint8_t> entries = BuildDeviceEntries(peers);
  std::vector<std::uint8_t> data;
  AppendLe32(data, static_cast<std::uint32_t>(peers.size()));  // not interpreted by readers
  AppendLe32(data, static_cast<std::uint32_t>(entries.size()));
  AppendLe32(data, 0);
  AppendBytes(data, entries);
  return data;
}

std::optional<DiscoveryParams> DecodeDiscoveryParams(std::uint32_t bsscfg,
                                                     std::span<const std::uint8_t> payload) {
  // The size test must come first, since the word reads below rely on it.
  if (payload.size() < discovery::kParamsSize || ReadLe32(payload, 0) != kParamsMark)
    return std::nullopt;
  DiscoveryParams p;
  p.bsscfg = bsscfg;
  p.timeoutMs = ReadLe32(payload, 12);
  const std::uint32_t targetOffset = ReadLe32(payload, 16);
  const std::uint32_t targetCount = ReadLe32(payload, 20);
  // With a count of 0 the offset is not looked at and `target` is left unset. Otherwise the entry
  // may start no earlier than 24, just behind the count word at 20, and no later than 7 bytes
  // before the end.
  if (targetCount > 0) {
    // One 7-byte target entry (address, flag) must lie inside the block.
    if (targetCount != 1 || targetOffset < 24 || targetOffset > payload.size() - 7)
      return std::nullopt;
    MacAddress target{};
    std::copy_n(payload.begin() + targetOffset, 6, target.begin());
    p.target = target;
  }
  p.raw.assign(payload.begin(), payload.end());
  return p;
}

}  // namespace qel::sim
