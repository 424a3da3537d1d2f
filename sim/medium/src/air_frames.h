// The elements and frames an adapter sends on the medium, built from its
// state at the moment they are sent: which vendor elements go into which
// frame by their frame flags, the P2P and Wi-Fi Display elements from the
// host's identity, the DS parameter set from the listen channel.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/adapter.h"
#include "sim/medium.h"
#include "sim/vendor_elements.h"

namespace qel::sim {

// The frame flags of the driver's vendor element list.
inline constexpr std::uint32_t kVendorBeacon = 0x01;
inline constexpr std::uint32_t kVendorProbeResponse = 0x02;
inline constexpr std::uint32_t kVendorProbeRequest = 0x04;
inline constexpr std::uint32_t kVendorAction = 0x10;
inline constexpr std::uint32_t kVendorAssociationRequest = 0x20;

struct AirState {
  MacAddress deviceAddress{};
  const P2pIdentity* identity = nullptr;
  int listenChannel = 0;
  bool groupOwner = false;
  std::vector<VendorElement> vendorElements;
};

// The listen channel of the adapter's P2P device (bsscfg 0) when it is a
// social channel of the 2.4 GHz operating class, else 0.
int ListenChannelOf(const Adapter& adapter);

// SSID, rates, DS parameter set, P2P element, Wi-Fi Display element, then
// the vendor elements whose flags have `vendorFlag`.
std::vector<std::uint8_t> DeviceElements(const AirState& state, std::uint32_t vendorFlag);

// The P2P element alone (capability and device info) and the vendor elements
// of `vendorFlag`: a client's association request elements.
std::vector<std::uint8_t> AssociationElements(const AirState& state);

// A broadcast probe request with the 0x04 vendor elements.
std::vector<std::uint8_t> ProbeRequestFrame(const AirState& state);

// The P2P public action frames of a group formation.
enum class P2pAction : std::uint8_t {
  NegotiationRequest = 0,
  NegotiationResponse = 1,
  NegotiationConfirmation = 2,
  ProvisionDiscoveryRequest = 7,
  ProvisionDiscoveryResponse = 8,
};
const char* P2pActionName(P2pAction action);

// One such frame from `state`'s device to `to`, with the 0x10 vendor
// elements. `intent`: the group owner intent (negotiation frames);
// `channel`: the operating channel they name.
std::vector<std::uint8_t> P2pActionFrame(const AirState& state, const MacAddress& to,
                                         P2pAction action, std::uint8_t dialogToken,
                                         std::uint8_t intent, int channel);

}  // namespace qel::sim
