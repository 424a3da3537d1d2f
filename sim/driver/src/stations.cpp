/*
 * Keeps, for each bsscfg, the stations associated with it and the BSS it has joined, and answers
 * driver requests from that state. One mutex guards both maps. The request handlers read through
 * Find, OnBsscfg and Joined, which lock briefly and return copies, so an answer is built without
 * holding the lock. Install connects the handlers to an adapter; the other public methods change
 * or read the tables and work whether or not that has happened.
 */
#include "sim/stations.h"

#include <algorithm>

#include "sim/adapter.h"
#include "sim/bytes.h"

namespace qel::sim {

namespace {

constexpr std::uint16_t kStaInfoVersion = 5;
// ESS, privacy, short preamble, short slot time.
constexpr std::uint16_t kCapability = 0x0431;
constexpr std::uint32_t kListenInterval = 10;
// StaInfoRecord puts these at offset 28 and pads to 44, which leaves room for 16 entries; the
// resize there would cut off more.
constexpr std::uint8_t kRates[] = {0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c};

// Does no bounds check: the caller must have made sure that `at` + 6 bytes exist.
MacAddress AddressAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  MacAddress mac{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), mac.size(), mac.begin());
  return mac;
}

}  // namespace

// The handlers capture `this`, so the table must outlive their use by the adapter. A variable
// handler receives gets and sets alike, which is why each one tests the framing itself.
void StationTable::Install(Adapter& adapter) {
  adapter.SetVariableHandler("sta_info", [this](const DriverRequest& r) { return StaInfo(r); });
  adapter.SetVariableHandler("autho_sta_list",
                             [this](const DriverRequest& r) { return AuthorizedList(r); });
  adapter.SetCommandHandler(stations::kBssidCommand,
                            [this](const DriverRequest& r) { return Bssid(r); });
  adapter.SetCommandHandler(stations::kSignalCommand,
                            [this](const DriverRequest& r) { return SignalStrength(r); });
}

// Keeps one entry per address within a bsscfg: a known address is overwritten in its old position,
// a new one goes to the end. The same address may still appear under another bsscfg.
void StationTable::Add(std::uint32_t bsscfg, Station station) {
  std::lock_guard lock(mu_);
  std::vector<Station>& list = stations_[bsscfg];
  for (Station& s : list) {
    if (s.address == station.address) {
      s = std::move(station);
      return;
    }
  }
  list.push_back(std::move(station));
}

// True only if a station was really dropped. Removing the last one leaves an empty list behind,
// which the lookups treat like an unknown bsscfg.
bool StationTable::Remove(std::uint32_t bsscfg, const MacAddress& address) {
  std::lock_guard lock(mu_);
  const auto it = stations_.find(bsscfg);
  if (it == stations_.end()) return false;
  const auto before = it->second.size();
  std::erase_if(it->second, [&](const Station& s) { return s.address == address; });
  return it->second.size() != before;
}

// Returns a copy, so later changes to the table do not reach it and it can be used without the
// lock.
std::optional<Station> StationTable::Find(std::uint32_t bsscfg, const MacAddress& address) const {
  std::lock_guard lock(mu_);
  const auto it = stations_.find(bsscfg);
  if (it == stations_.end()) return std::nullopt;
  for (const Station& s : it->second) {
    if (s.address == address) return s;
  }
  return std::nullopt;
}

std::vector<Station> StationTable::OnBsscfg(std::uint32_t bsscfg) const {
  std::lock_guard lock(mu_);
  const auto it = stations_.find(bsscfg);
  return it == stations_.end() ? std::vector<Station>{} : it->second;
}

std::vector<std::pair<std::uint32_t, Station>> StationTable::All() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::uint32_t, Station>> out;
  for (const auto& [bsscfg, list] : stations_) {
    for (const Station& s : list) out.emplace_back(bsscfg, s);
  }
  return out;
}

// Changes only the idle time, which sta_info then reports until the next SetIdle or an Add that
// replaces the station.
bool StationTable::SetIdle(std::uint32_t bsscfg, const MacAddress& address,
                           std::uint32_t seconds) {
  std::lock_guard lock(mu_);
  const auto it = stations_.find(bsscfg);
  if (it == stations_.end()) return false;
  for (Station& s : it->second) {
    if (s.address == address) {
      s.idleSeconds = seconds;
      return true;
    }
  }
  return false;
}

// A bsscfg has at most one joined BSS, so a second Join replaces the first without a Leave.
void StationTable::Join(std::uint32_t bsscfg, JoinedBss bss) {
  std::lock_guard lock(mu_);
  joined_[bsscfg] = bss;
}

bool StationTable::Leave(std::uint32_t bsscfg) {
  std::lock_guard lock(mu_);
  return joined_.erase(bsscfg) > 0;
}

std::optional<JoinedBss> StationTable::Joined(std::uint32_t bsscfg) const {
  std::lock_guard lock(mu_);
  const auto it = joined_.find(bsscfg);
  if (it == joined_.end()) return std::nullopt;
  return it->second;
}

// Empties both maps under one lock. Installed handlers stay: afterwards address lookups are
// refused as not found, while autho_sta_list answers with a count of 0.
void StationTable::Clear() {
  std::lock_guard lock(mu_);
  stations_.clear();
  joined_.clear();
}

// Version, length, capability, flags, idle seconds at 12, address at 16, the
// rate set at 24 (count) and 28, seconds associated at 44, listen interval at
// 48, signal strength at 68; the counters behind are zero.
std::vector<std::uint8_t> StationTable::StaInfoRecord(const Station& station) {
  // Fields are appended in order, so each offset follows from the sizes before it; changing a
  // width moves everything up to the next resize.
  std::vector<std::uint8_t> r;
  AppendLe16(r, kStaInfoVersion);
  AppendLe16(r, static_cast<std::uint16_t>(stations::kStaInfoSize));
  AppendLe16(r, kCapability);
  AppendLe16(r, 0);
  std::uint32_t flags = stations::kFlagAssociated | stations::kFlagAuthenticated;
  if (station.authorized) flags |= stations::kFlagAuthorized;
  AppendLe32(r, flags);
  AppendLe32(r, station.idleSeconds);
  AppendBytes(r, station.address);
  // Two filler bytes: the address ends at 16 + 6 = 22 and the rate count has to start at 24.
  AppendLe16(r, 0);
  AppendLe32(r, static_cast<std::uint32_t>(sizeof(kRates)));
  AppendBytes(r, kRates);
  r.resize(44, 0);
  AppendLe32(r, station.associatedSeconds);
  AppendLe32(r, kListenInterval);
  // The listen interval ends at 52; zeros fill the 16 bytes up to the signal strength.
  r.resize(68, 0);
  AppendLe32(r, static_cast<std::uint32_t>(station.rssi));
  r.resize(stations::kStaInfoSize, 0);
  return r;
}

// A get on a bsscfg whose parameters begin with the station's address.
DriverAnswer StationTable::StaInfo(const DriverRequest& request) const {
  if (request.framing != Framing::Query) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  // Only the leading 6 bytes are used, and a longer payload is accepted. A request without a
  // bsscfg is treated as bsscfg 0.
  if (request.payload.size() < 6) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  const std::optional<Station> station =
      Find(request.bsscfg.value_or(0), AddressAt(request.payload, 0));
  if (!station) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
  return DriverAnswer::Ok(StaInfoRecord(*station));
}

// Count, then the authorized stations' addresses back to back.
DriverAnswer StationTable::AuthorizedList(const DriverRequest& request) const {
  if (request.framing != Framing::Query) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  // Four bytes are reserved for the count, which is known only after filtering and is written
  // last. Three stations with two authorized give 4 + 12 = 16 bytes and a count of 2; none gives
  // four zero bytes, not a refusal.
  std::vector<std::uint8_t> answer(4, 0);
  std::uint32_t count = 0;
  for (const Station& s : OnBsscfg(request.bsscfg.value_or(0))) {
    if (!s.authorized) continue;
    AppendBytes(answer, s.address);
    ++count;
  }
  WriteLe32(answer, 0, count);
  return DriverAnswer::Ok(std::move(answer));
}

// The joined BSS's 6-byte BSSID; refused when the bsscfg joined none.
DriverAnswer StationTable::Bssid(const DriverRequest& request) const {
  if (request.framing != Framing::CommandQuery) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  // Command requests carry the bsscfg in `value`, unlike the variable requests above, which use
  // the optional `bsscfg` field.
  const std::optional<JoinedBss> bss = Joined(request.value);
  if (!bss) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
  return DriverAnswer::Ok(std::vector<std::uint8_t>(bss->bssid.begin(), bss->bssid.end()));
}

// 12 bytes: the signal strength at 0 (answer), the station's address at 4
// (request). A station of the bsscfg, or the BSS it joined, by that address.
DriverAnswer StationTable::SignalStrength(const DriverRequest& request) const {
  if (request.framing != Framing::CommandQuery) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  // Ten bytes reach the end of the address (4 + 6), so the last two bytes of the 12 may be left
  // out of the request.
  if (request.payload.size() < 10) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  const MacAddress address = AddressAt(request.payload, 4);
  std::optional<std::int32_t> rssi;
  // Stations are searched first, so a station whose address equals the joined BSSID supplies the
  // strength.
  if (const auto station = Find(request.value, address)) {
    rssi = station->rssi;
  } else if (const auto bss = Joined(request.value); bss && bss->bssid == address) {
    rssi = bss->rssi;
  }
  if (!rssi) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
  std::vector<std::uint8_t> answer;
  AppendLe32(answer, static_cast<std::uint32_t>(*rssi));
  AppendBytes(answer, address);
  // Pads the answer from 10 to its full 12 bytes.
  AppendLe16(answer, 0);
  return DriverAnswer::Ok(std::move(answer));
}

}  // namespace qel::sim
