/*
 * Copies discovered peers out of the library's list and shows them as a table or as JSON.
 * ReadDeviceList comes first and takes its own copy of every element block, so the views work
 * without the list. Both views draw the name, type and WFD columns from one element block per
 * peer, chosen by NamingElements, but report the beacon and the probe response separately.
 */
#include "peers_view.h"

#include <iostream>

#include "elements.h"
#include "session.h"

namespace qelwlan {
namespace {

// The elements that name the peer best: the probe response answers the
// adapter directly and carries the full P2P element; the beacon otherwise.
const std::vector<std::uint8_t>& NamingElements(const DiscoveredPeer& peer) {
  // The result refers into `peer` and must not outlive it. With neither frame received it is the
  // empty beacon.
  return peer.probeResponse.empty() ? peer.beacon : peer.probeResponse;
}

}  // namespace

std::vector<DiscoveredPeer> ReadDeviceList(QELWLAN_DISCOVERED_DEVICE_LIST list) {
  std::vector<DiscoveredPeer> peers;
  if (list == nullptr) return peers;
  // The list gives no count, so the loop runs until a call returns something other than OK. Any
  // other status ends it too, and the peers read so far are kept.
  for (std::uint32_t index = 0;; ++index) {
    // A fresh zeroed struct for each entry, so no pointer from the previous peer can be mistaken
    // for this one's; `Size` has to be filled in before the call.
    QELWLAN_DISCOVERED_DEVICE device = {};
    device.Size = sizeof device;
    if (QelWlanDiscoveredDeviceListEnum(list, &device, index) != QELWLANERR_OK) break;
    DiscoveredPeer peer;
    std::copy_n(device.Address, 6, peer.address.begin());
    peer.rssi = device.Rssi;
    // A null pointer leaves the vector empty, which the views then show as length 0.
    if (device.BeaconIes != nullptr) {
      peer.beacon.assign(device.BeaconIes, device.BeaconIes + device.BeaconIesLength);
    }
    if (device.ProbeResponseIes != nullptr) {
      peer.probeResponse.assign(device.ProbeResponseIes,
                                device.ProbeResponseIes + device.ProbeResponseIesLength);
    }
    peers.push_back(std::move(peer));
  }
  return peers;
}

std::string SignalText(std::int32_t rssi) {
  // The limits are inclusive, 10 dBm apart: -65 misses -60 but reaches -70, giving "-65 dBm ##..",
  // and anything below -80 gives "....".
  const int bars = rssi >= -50 ? 4 : rssi >= -60 ? 3 : rssi >= -70 ? 2 : rssi >= -80 ? 1 : 0;
  return std::to_string(rssi) + " dBm " + std::string(static_cast<std::size_t>(bars), '#') +
         std::string(static_cast<std::size_t>(4 - bars), '.');
}

void PrintPeerTable(const std::vector<DiscoveredPeer>& peers, bool elements) {
  if (peers.empty()) {
    std::cout << "No peers found.\n";
    return;
  }
  // Rows are collected before printing because PrintTable sizes each column by its widest cell.
  std::vector<std::vector<std::string>> rows;
  for (const DiscoveredPeer& peer : peers) {
    const PeerSummary s = Summarize(NamingElements(peer));
    rows.push_back({FormatMac(peer.address), SignalText(peer.rssi), s.deviceName.value_or("-"),
                    s.primaryDeviceType.value_or("-"), s.wfd ? "yes" : "no",
                    std::to_string(peer.beacon.size()), std::to_string(peer.probeResponse.size())});
  }
  PrintTable({"ADDRESS", "SIGNAL", "NAME", "TYPE", "WFD", "BEACON", "PROBE-RESP"}, rows);
  if (!elements) return;
  // Both blocks are listed for each peer, even an empty one, although the table row was summarized
  // from just one of them.
  for (const DiscoveredPeer& peer : peers) {
    std::cout << "\n" << FormatMac(peer.address) << "\n";
    std::cout << "  beacon, " << peer.beacon.size() << " bytes\n";
    for (const std::string& line : RenderText(DecodeElements(peer.beacon), 4)) std::cout << line << "\n";
    std::cout << "  probe response, " << peer.probeResponse.size() << " bytes\n";
    for (const std::string& line : RenderText(DecodeElements(peer.probeResponse), 4)) {
      std::cout << line << "\n";
    }
  }
}

nlohmann::ordered_json PeersJson(const std::vector<DiscoveredPeer>& peers, bool decoded) {
  // Made an array explicitly: a default JSON value is null, and no peers should read as [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const DiscoveredPeer& peer : peers) {
    const PeerSummary s = Summarize(NamingElements(peer));
    nlohmann::ordered_json j = {{"address", FormatMac(peer.address)}, {"rssi", peer.rssi}};
    // A missing value is written as null, so readers find the same keys for each peer;
    // "device_name_hex" is the exception and appears only when there is a value for it.
    j["device_name"] = s.deviceNameJson ? nlohmann::ordered_json(*s.deviceNameJson) : nlohmann::ordered_json();
    if (s.deviceNameHex) j["device_name_hex"] = *s.deviceNameHex;
    j["primary_device_type"] =
        s.primaryDeviceType ? nlohmann::ordered_json(*s.primaryDeviceType) : nlohmann::ordered_json();
    j["ssid"] = s.ssidJson ? nlohmann::ordered_json(*s.ssidJson) : nlohmann::ordered_json();
    j["channel"] = s.channel ? nlohmann::ordered_json(*s.channel) : nlohmann::ordered_json();
    j["p2p"] = s.p2p;
    j["wfd"] = s.wfd;
    j["beacon_length"] = peer.beacon.size();
    j["probe_response_length"] = peer.probeResponse.size();
    // Decoding is left out on request, but the two lengths above are given either way.
    if (decoded) {
      j["beacon"] = RenderJson(DecodeElements(peer.beacon));
      j["probe_response"] = RenderJson(DecodeElements(peer.probeResponse));
    }
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qelwlan
