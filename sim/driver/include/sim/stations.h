// The stations associated with the adapter's peer-to-peer interfaces and the
// BSSs that its interfaces joined as clients, per bsscfg, with the driver's
// answers about them: "sta_info", "autho_sta_list", the BSSID command and the
// signal strength command. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/driver_request.h"
#include "sim/peer.h"

namespace qel::sim {

class Adapter;

// One associated station of a bsscfg.
struct Station {
  MacAddress address{};
  std::uint32_t idleSeconds = 0;       // since the last frame from it
  std::int32_t rssi = -50;             // signal strength, dBm
  bool authorized = true;              // listed by "autho_sta_list"
  std::uint32_t associatedSeconds = 60;
};

// The frame class and flags under which the IHV service extension keeps the
// elements of an associated station's association request.
inline constexpr std::uint8_t kStationElementsClass = 1;
inline constexpr std::uint16_t kStationElementsFlags = 0x20;

// The BSS a bsscfg joined as a client.
struct JoinedBss {
  MacAddress bssid{};
  std::int32_t rssi = -50;
};

namespace stations {
inline constexpr std::uint32_t kBssidCommand = 0xFFE41437;
inline constexpr std::uint32_t kSignalCommand = 0xFFE4149F;
inline constexpr std::size_t kStaInfoSize = 176;  // the record "sta_info" answers
inline constexpr std::size_t kSignalPayload = 12;
// "sta_info" flags.
inline constexpr std::uint32_t kFlagAssociated = 0x1;
inline constexpr std::uint32_t kFlagAuthenticated = 0x2;
inline constexpr std::uint32_t kFlagAuthorized = 0x4;
}  // namespace stations

class StationTable {
 public:
  // Answers the four requests on `adapter` (its variable and command handlers).
  void Install(Adapter& adapter);

  // Adds the station to the bsscfg, or replaces the one with its address.
  void Add(std::uint32_t bsscfg, Station station);
  bool Remove(std::uint32_t bsscfg, const MacAddress& address);
  std::optional<Station> Find(std::uint32_t bsscfg, const MacAddress& address) const;
  // The stations of a bsscfg in the order they associated.
  std::vector<Station> OnBsscfg(std::uint32_t bsscfg) const;
  // Every station with its bsscfg.
  std::vector<std::pair<std::uint32_t, Station>> All() const;
  bool SetIdle(std::uint32_t bsscfg, const MacAddress& address, std::uint32_t seconds);

  void Join(std::uint32_t bsscfg, JoinedBss bss);
  bool Leave(std::uint32_t bsscfg);
  std::optional<JoinedBss> Joined(std::uint32_t bsscfg) const;

  void Clear();

  // The record "sta_info" answers for a station.
  static std::vector<std::uint8_t> StaInfoRecord(const Station& station);

 private:
  DriverAnswer StaInfo(const DriverRequest& request) const;
  DriverAnswer AuthorizedList(const DriverRequest& request) const;
  DriverAnswer Bssid(const DriverRequest& request) const;
  DriverAnswer SignalStrength(const DriverRequest& request) const;

  mutable std::mutex mu_;
  std::map<std::uint32_t, std::vector<Station>> stations_;
  std::map<std::uint32_t, JoinedBss> joined_;
};

}  // namespace qel::sim
