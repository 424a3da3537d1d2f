// Peer devices that the adapter discovers, and the byte layouts the driver
// reports them in: information elements, device entries, discovery results.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel::sim {

using MacAddress = std::array<std::uint8_t, 6>;

struct Peer {
  MacAddress address{};
  std::int32_t rssi = -50;
  std::vector<std::uint8_t> beaconIes;
  std::vector<std::uint8_t> probeResponseIes;
};

// What a structured element list is built from.
struct ElementSpec {
  std::optional<std::string> ssid;              // element 0
  std::vector<std::uint8_t> rates;              // element 1 (empty: none)
  std::optional<std::uint8_t> channel;          // element 3, DS parameter set
  bool p2p = false;                             // element 221, OUI 50 6F 9A type 09
  std::uint8_t deviceCapability = 0x25;         // P2P capability attribute (2)
  std::uint8_t groupCapability = 0x00;
  MacAddress deviceAddress{};                   // P2P device info attribute (13)
  std::uint16_t configMethods = 0x0188;         // big-endian on the air
  std::array<std::uint8_t, 8> primaryDeviceType{};
  std::vector<std::array<std::uint8_t, 8>> secondaryDeviceTypes;  // at most 255
  std::string deviceName;                       // WSC attribute 0x1011, at most 32 bytes
  // P2P interface attribute (16), after the device info: the device address
  // and its interface addresses (at most 255).
  bool p2pInterface = false;
  MacAddress interfaceDeviceAddress{};
  std::vector<MacAddress> interfaceAddresses;
  bool wfd = false;                             // element 221, OUI 50 6F 9A type 0A
  std::uint16_t wfdDeviceInfo = 0x0011;         // device information subelement (0)
  std::uint16_t wfdControlPort = 7236;
  std::uint16_t wfdMaxThroughput = 300;
  std::vector<std::uint8_t> extra;              // raw elements appended as they are
};

// Builds the elements; false (and *error) when an element would not fit its
// one-byte length.
bool BuildElements(const ElementSpec& spec, std::vector<std::uint8_t>* out, std::string* error);

namespace discovery {
inline constexpr std::uint32_t kStartCommand = 0x0E050105;
inline constexpr std::uint32_t kAbortCommand = 0x0E050112;
inline constexpr std::uint32_t kFetchCommand = 0x0E050106;
inline constexpr std::uint32_t kResultEvent = 94;
inline constexpr std::uint32_t kResultSubtype = 0x40030013;
inline constexpr std::size_t kParamsSize = 80;
inline constexpr std::size_t kEntryFixedSize = 96;
inline constexpr std::size_t kResultHeaderSize = 24;
inline constexpr std::size_t kListHeaderSize = 12;
}  // namespace discovery

// One device entry: the 96-byte fixed part (address at 16, RSSI at 36,
// beacon elements offset/length at 76/80, probe response elements at 84/88)
// and the element bytes behind it.
std::vector<std::uint8_t> BuildDeviceEntry(const Peer& peer);

// Entries of several peers back to back.
std::vector<std::uint8_t> BuildDeviceEntries(std::span<const Peer> peers);

// The data of the discovery result event: subtype, 24-byte header (status,
// entry count, first-entry offset 24, total length), entries.
std::vector<std::uint8_t> BuildDiscoveryResult(std::uint32_t status, std::span<const Peer> peers);

// The answer to the device list fetch: 12-byte header (total length at 4),
// entries.
std::vector<std::uint8_t> BuildDeviceList(std::span<const Peer> peers);

// The discovery start command's parameter block, decoded.
struct DiscoveryParams {
  std::uint32_t bsscfg = 0;
  std::uint32_t timeoutMs = 0;
  std::optional<MacAddress> target;
  std::vector<std::uint8_t> raw;  // the payload as received
};

// nullopt when the block is shorter than 80 bytes, does not start with its
// mark, or names a target entry outside the block.
std::optional<DiscoveryParams> DecodeDiscoveryParams(std::uint32_t bsscfg,
                                                     std::span<const std::uint8_t> payload);

}  // namespace qel::sim
