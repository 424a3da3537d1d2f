// Peers of a discovered-device list, copied out of the list (whose memory
// lives only as long as the list), and how the commands show them.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "qelwlanapi.h"
#include "text.h"

namespace qelwlan {

struct DiscoveredPeer {
  Mac address{};
  std::int32_t rssi = 0;
  std::vector<std::uint8_t> beacon;
  std::vector<std::uint8_t> probeResponse;
};

// Enumerates the list from index 0 to its end (QELWLANERR_BUFOVERFLOW); a
// null list has no peers.
std::vector<DiscoveredPeer> ReadDeviceList(QELWLAN_DISCOVERED_DEVICE_LIST list);

// A table of peers on standard output; with `elements`, each peer's decoded
// elements below the table.
void PrintPeerTable(const std::vector<DiscoveredPeer>& peers, bool elements);
// With `decoded`, each peer also carries its decoded elements ("beacon",
// "probe_response"); without, only their lengths (for large rooms).
nlohmann::ordered_json PeersJson(const std::vector<DiscoveredPeer>& peers, bool decoded = true);

// "-42 dBm ###." : the strength with a four-step bar.
std::string SignalText(std::int32_t rssi);

}  // namespace qelwlan
