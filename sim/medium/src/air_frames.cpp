/*
 * Builds the bytes an adapter puts on the air: element lists for beacons, probe responses and
 * association requests, and whole probe request and P2P action frames. The builders start from one
 * ElementSpec that BaseSpec fills from an AirState, strip what their frame does not carry, and
 * serialise the rest through Build. Vendor elements picked by a frame flag are appended last.
 * Nothing is kept between calls, so the identity pointer in the AirState has to stay valid just
 * for the length of a call.
 */
#include "air_frames.h"

#include "sim/bytes.h"
#include "sim/link_params.h"
#include "sim/peer.h"

namespace qel::sim {

namespace {

constexpr std::uint8_t kRates[] = {0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c};
constexpr std::uint8_t kWfaOui[] = {0x50, 0x6F, 0x9A};

// Missing state drops out here: a listen channel of 0 leaves spec.channel unset, and a null
// identity leaves the config methods, device type, name and display fields at their ElementSpec
// defaults. The result is a separate copy, so callers can reset fields in it freely.
ElementSpec BaseSpec(const AirState& state) {
  ElementSpec spec;
  spec.ssid = "DIRECT-";
  spec.rates.assign(std::begin(kRates), std::end(kRates));
  if (state.listenChannel != 0) spec.channel = static_cast<std::uint8_t>(state.listenChannel);
  spec.p2p = true;
  spec.deviceCapability = 0x25;  // service discovery, concurrent operation, invitation
  spec.groupCapability = state.groupOwner ? 0x01 : 0x00;
  spec.deviceAddress = state.deviceAddress;
  if (state.identity != nullptr) {
    spec.configMethods = state.identity->configMethods;
    spec.primaryDeviceType = state.identity->primaryDeviceType;
    spec.deviceName = state.identity->deviceName.substr(0, 32);
    if (state.identity->wfd) {
      spec.wfd = true;
      spec.wfdDeviceInfo = state.identity->wfd->deviceInfo;
      spec.wfdControlPort = state.identity->wfd->controlPort;
      spec.wfdMaxThroughput = state.identity->wfd->maxThroughput;
    }
  }
  return spec;
}

void AppendVendorElements(std::vector<std::uint8_t>& out, const AirState& state,
                          std::uint32_t flag) {
  for (const VendorElement& e : state.vendorElements) {
    // One shared bit is enough: an element with flags 0x06 goes out for 0x02 and for 0x04. A body
    // over 255 bytes is skipped because its length is written as a single byte, where 256 would
    // become 0.
    if ((e.flags & flag) == 0 || e.body.size() > 255) continue;
    out.push_back(VendorElementList::kElementId);
    out.push_back(static_cast<std::uint8_t>(e.body.size()));
    AppendBytes(out, e.body);
  }
}

// An empty vector is therefore a possible result, which callers must allow for before they index
// into it.
std::vector<std::uint8_t> Build(const ElementSpec& spec) {
  std::vector<std::uint8_t> out;
  // The identity's bounds are checked where it is read; a failure leaves
  // the elements out rather than sending a malformed one.
  if (!BuildElements(spec, &out, nullptr)) out.clear();
  return out;
}

// Writes 24 bytes: frame control, duration, three six-byte addresses in the order destination,
// source, BSSID, then sequence control. The frame body has to be appended after it.
void AppendHeader(std::vector<std::uint8_t>& f, std::uint8_t subtypeBits, const MacAddress& da,
                  const MacAddress& sa, const MacAddress& bssid) {
  f.push_back(subtypeBits);  // frame control: management, subtype
  f.push_back(0x00);
  AppendLe16(f, 0);  // duration
  AppendBytes(f, da);
  AppendBytes(f, sa);
  AppendBytes(f, bssid);
  AppendLe16(f, 0);  // sequence control
}

// The length is two bytes, low byte first, unlike the one-byte length of the enclosing element. A
// one-byte value thus takes 4 bytes in all.
void AppendAttribute(std::vector<std::uint8_t>& body, std::uint8_t id,
                     std::span<const std::uint8_t> value) {
  body.push_back(id);
  AppendLe16(body, static_cast<std::uint16_t>(value.size()));
  AppendBytes(body, value);
}

// The global operating class of a 20 MHz channel, for the operating channel
// attribute (the 2.4 GHz class 81 for channels 1 to 13).
std::uint8_t OperatingClassOf(int channel) {
  // The bounds rise, so the first that fits decides: 36 gives 115, 52 gives 118, 100 gives 121,
  // 149 gives 124 and 165 gives 125. A channel of 0 or less would land in the first class, so the
  // caller tests for a positive one.
  if (channel <= 13) return link::kOperatingClass24;
  if (channel == 14) return 82;
  if (channel <= 48) return 115;
  if (channel <= 64) return 118;
  if (channel <= 144) return 121;
  if (channel <= 161) return 124;
  return 125;
}

}  // namespace

int ListenChannelOf(const Adapter& adapter) {
  const auto channels = adapter.LinkParams().Bsscfg(0);
  // The record is validated before it is indexed. A result of 0 makes BaseSpec omit the channel
  // and makes Medium::Discover pass the adapter over.
  if (!channels || !link::ValidListenRecord(channels->listen)) return 0;
  return channels->listen[link::kListenChannel];
}

std::vector<std::uint8_t> DeviceElements(const AirState& state, std::uint32_t vendorFlag) {
  std::vector<std::uint8_t> out = Build(BaseSpec(state));
  AppendVendorElements(out, state, vendorFlag);
  return out;
}

std::vector<std::uint8_t> AssociationElements(const AirState& state) {
  ElementSpec spec = BaseSpec(state);
  // What remains is the P2P part and, when the identity has one, the display part that BaseSpec
  // filled in.
  spec.ssid.reset();
  spec.rates.clear();
  spec.channel.reset();
  std::vector<std::uint8_t> out = Build(spec);
  AppendVendorElements(out, state, kVendorAssociationRequest);
  return out;
}

std::vector<std::uint8_t> ProbeRequestFrame(const AirState& state) {
  std::vector<std::uint8_t> f;
  const MacAddress broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Destination and BSSID are both broadcast, so the request is addressed to no particular device
  // or group.
  AppendHeader(f, 0x40, broadcast, state.deviceAddress, broadcast);
  ElementSpec spec = BaseSpec(state);
  spec.channel.reset();  // a probe request carries no DS parameter set here
  spec.wfd = false;
  AppendBytes(f, Build(spec));
  AppendVendorElements(f, state, kVendorProbeRequest);
  return f;
}

const char* P2pActionName(P2pAction action) {
  switch (action) {
    case P2pAction::NegotiationRequest: return "group owner negotiation request";
    case P2pAction::NegotiationResponse: return "group owner negotiation response";
    case P2pAction::NegotiationConfirmation: return "group owner negotiation confirmation";
    case P2pAction::ProvisionDiscoveryRequest: return "provision discovery request";
    case P2pAction::ProvisionDiscoveryResponse: return "provision discovery response";
  }
  // Reached by a value that matches no enumerator, so callers get printable text in that case too.
  return "P2P action";
}

std::vector<std::uint8_t> P2pActionFrame(const AirState& state, const MacAddress& to,
                                         P2pAction action, std::uint8_t dialogToken,
                                         std::uint8_t intent, int channel) {
  std::vector<std::uint8_t> f;
  AppendHeader(f, 0xd0, to, state.deviceAddress, to);
  f.push_back(0x04);  // category: public
  f.push_back(0x09);  // action: vendor specific
  f.insert(f.end(), std::begin(kWfaOui), std::end(kWfaOui));
  f.push_back(0x09);  // P2P
  f.push_back(static_cast<std::uint8_t>(action));
  f.push_back(dialogToken);

  // The P2P element of the frame: capability and device info as the device
  // announces itself, and for the negotiation its intent, channel and status.
  ElementSpec spec = BaseSpec(state);
  // The attributes added below must land inside the P2P element, so that element is built alone
  // here. The display fields stay in `spec` and are written after it.
  ElementSpec p2pOnly = spec;
  p2pOnly.ssid.reset();
  p2pOnly.rates.clear();
  p2pOnly.channel.reset();
  p2pOnly.wfd = false;
  std::vector<std::uint8_t> base = Build(p2pOnly);
  std::vector<std::uint8_t> extra;
  const bool negotiation = action == P2pAction::NegotiationRequest ||
                           action == P2pAction::NegotiationResponse ||
                           action == P2pAction::NegotiationConfirmation;
  if (action == P2pAction::NegotiationResponse || action == P2pAction::NegotiationConfirmation) {
    const std::uint8_t status[] = {0};  // success
    AppendAttribute(extra, 0, status);
  }
  if (action == P2pAction::NegotiationRequest || action == P2pAction::NegotiationResponse) {
    // The intent sits in bits 1 to 4 and bit 0 stays clear: 14 becomes 0x1C and 1 becomes 0x02. An
    // intent above 15 would lose its high bits to the mask.
    const std::uint8_t goIntent[] = {static_cast<std::uint8_t>((intent << 1) & 0x1E)};
    AppendAttribute(extra, 4, goIntent);
  }
  if (negotiation && channel > 0) {
    const std::uint8_t operating[] = {'X', 'X', 0x04, OperatingClassOf(channel),
                                      static_cast<std::uint8_t>(channel)};
    AppendAttribute(extra, 17, operating);
  }
  // `base` is the P2P element alone: the attributes go at its end.
  if (base.size() >= 2 && std::size_t{base[1]} + extra.size() <= 255) {
    // The second byte of an element is its length and must grow with the attributes. A negotiation
    // response adds 4 + 4 + 8 = 16 bytes, so a length of 60 becomes 76. If the sum would pass 255,
    // or the base is empty, the attributes are left out.
    base[1] = static_cast<std::uint8_t>(base[1] + extra.size());
    AppendBytes(base, extra);
  }
  AppendBytes(f, base);
  if (spec.wfd) {
    ElementSpec wfdOnly;
    wfdOnly.wfd = true;
    wfdOnly.wfdDeviceInfo = spec.wfdDeviceInfo;
    wfdOnly.wfdControlPort = spec.wfdControlPort;
    wfdOnly.wfdMaxThroughput = spec.wfdMaxThroughput;
    AppendBytes(f, Build(wfdOnly));
  }
  AppendVendorElements(f, state, kVendorAction);
  return f;
}

}  // namespace qel::sim
