// "stations": [{"bsscfg", "address", "idle", "rssi", "authorized", "associated",
//               "elements" | "elements_hex"}]; the elements go to the IHV
// service's records of the station's address.
// "joined_bss": [{"bsscfg", "bssid", "rssi"}]
#include <set>
#include <utility>

#include "scenario_sections.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// Takes the object that holds the required "bsscfg" key, and the path of that object. The upper
// limit is inclusive: 0 to kMaxBsscfg.
std::uint32_t Bsscfg(const Json& j, const std::string& path) {
  return static_cast<std::uint32_t>(Unsigned(Member(j, path, "bsscfg"), path + ".bsscfg",
                                             limits::kMaxBsscfg));
}

// Unlike Bsscfg, takes the rssi value itself and its full path, because the key is optional and
// the callers have already looked it up.
std::int32_t Rssi(const Json& j, const std::string& path) {
  return static_cast<std::int32_t>(Signed(j, path, -128, 127));
}

// A station, and the elements of its association request (none: empty).
std::pair<std::uint32_t, Station> ParseStation(const Json& j, const std::string& path,
                                               std::vector<std::uint8_t>* elements) {
  CheckKeys(j, path, {"bsscfg", "address", "idle", "rssi", "authorized", "associated", "elements",
                      "elements_hex"});
  const std::uint32_t bsscfg = Bsscfg(j, path);
  Station s;
  s.address = Mac(Member(j, path, "address"), path + ".address");
  if (const auto it = j.find("idle"); it != j.end()) s.idleSeconds = Unsigned32(*it, path + ".idle");
  if (const auto it = j.find("rssi"); it != j.end()) s.rssi = Rssi(*it, path + ".rssi");
  if (const auto it = j.find("authorized"); it != j.end())
    s.authorized = Bool(*it, path + ".authorized");
  if (const auto it = j.find("associated"); it != j.end())
    s.associatedSeconds = Unsigned32(*it, path + ".associated");
  const auto structured = j.find("elements");
  const auto hex = j.find("elements_hex");
  if (structured != j.end() && hex != j.end())
    Fail(path, "give \"elements\" or \"elements_hex\", not both");
  // The address must be known by now, as it is the default P2P device address of structured
  // elements.
  if (structured != j.end()) *elements = ParseElements(*structured, path + ".elements", s.address);
  // The raw form is limited while it is read; the length of the structured form is known only once
  // built, and ParseStations checks it.
  if (hex != j.end()) *elements = Hex(*hex, path + ".elements_hex", ielist::kMaxElementBytes);
  return {bsscfg, std::move(s)};
}

}  // namespace

// Both keys are optional and the results are appended to *spec. Records are added to those
// ihvService already holds, so assigning spec->ihvService after this call would lose them.
void ParseStations(const Json& adapter, const std::string& path, AdapterSpec* spec) {
  if (const auto it = adapter.find("stations"); it != adapter.end()) {
    const std::string spath = path + ".stations";
    Array(*it, spath, limits::kMaxStations, "stations");
    // The key is the pair of bsscfg and address: one address may appear on bsscfg 0 and again on
    // bsscfg 1, but not twice on bsscfg 0.
    std::set<std::pair<std::uint32_t, MacAddress>> seen;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const std::string epath = spath + "[" + std::to_string(i) + "]";
      std::vector<std::uint8_t> elements;
      auto station = ParseStation((*it)[i], epath, &elements);
      if (!seen.emplace(station.first, station.second.address).second)
        Fail(epath + ".address", "two stations with this address on one bsscfg");
      // The IHV service keeps the elements for the station's address.
      if (!elements.empty()) {
        if (elements.size() > ielist::kMaxElementBytes)
          Fail(epath + ".elements", "more than " + std::to_string(ielist::kMaxElementBytes) + " bytes");
        // Has to come before the station is moved into spec->stations below, since it still reads
        // the station's address. A station without elements adds no record.
        spec->ihvService.records.push_back(
            {station.second.address,
             ElementRecord{kStationElementsClass, kStationElementsFlags, std::move(elements)}});
      }
      spec->stations.push_back(std::move(station));
    }
  }
  if (const auto it = adapter.find("joined_bss"); it != adapter.end()) {
    const std::string jpath = path + ".joined_bss";
    // Each bsscfg can join one BSS, and the numbers run from 0 to kMaxBsscfg, so kMaxBsscfg + 1
    // entries is the most that can be valid.
    Array(*it, jpath, limits::kMaxBsscfg + 1, "entries");
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& e = (*it)[i];
      const std::string epath = jpath + "[" + std::to_string(i) + "]";
      CheckKeys(e, epath, {"bsscfg", "bssid", "rssi"});
      const std::uint32_t bsscfg = Bsscfg(e, epath);
      // Only the bsscfg has to be unique; two of them may name the same bssid.
      if (!seen.insert(bsscfg).second) Fail(epath + ".bsscfg", "this bsscfg joined a BSS already");
      JoinedBss bss;
      bss.bssid = Mac(Member(e, epath, "bssid"), epath + ".bssid");
      if (const auto r = e.find("rssi"); r != e.end()) bss.rssi = Rssi(*r, epath + ".rssi");
      spec->joinedBss.emplace_back(bsscfg, bss);
    }
  }
}

}  // namespace qel::sim
