// One adapter object of "adapters": its own keys, and the section readers of
// the keys that have one.
#include "scenario_sections.h"
#include "sim/guid_text.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// Entries keep their file order and are not compared with each other. A bsscfg above kMaxBsscfg is
// an error, so the cast to 32 bits loses nothing.
std::vector<std::pair<MacAddress, std::uint32_t>> ParseInterfaces(const Json& j,
                                                                  const std::string& path) {
  Array(j, path, limits::kMaxInterfaces, "interfaces");
  std::vector<std::pair<MacAddress, std::uint32_t>> interfaces;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const Json& e = j[i];
    const std::string epath = Item(path, i);
    CheckKeys(e, epath, {"mac", "bsscfg"});
    interfaces.emplace_back(
        Mac(Member(e, epath, "mac"), epath + ".mac"),
        static_cast<std::uint32_t>(
            Unsigned(Member(e, epath, "bsscfg"), epath + ".bsscfg", limits::kMaxBsscfg)));
  }
  return interfaces;
}

}  // namespace

// Only "guid" and "mac" are required here; a missing optional section leaves the AdapterSpec
// default. The first error ends the parse by exception, so no half-filled adapter reaches the
// caller. That two adapters do not share a GUID is checked by ParseHostContent, which sees the
// whole list.
AdapterSpec ParseAdapter(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"guid", "mac", "variables", "bsscfg_variables", "faults", "peers",
                      "interfaces", "discovery_duration_ms", "network_address", "ihv_service",
                      "frames", "link_params", "stations", "joined_bss", "vendor_elements"});
  AdapterSpec a;
  const std::string guidText = Text(Member(j, path, "guid"), path + ".guid");
  const auto guid = ParseGuidText(guidText);
  if (!guid) Fail(path + ".guid", "expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  a.guid = *guid;
  a.mac = Mac(Member(j, path, "mac"), path + ".mac");
  // Gets the whole adapter object and not one section, as the variables stand under more than one
  // key.
  ParseVariables(j, path, &a);
  if (const auto it = j.find("faults"); it != j.end()) a.faults = ParseFaults(*it, path + ".faults");
  if (const auto it = j.find("peers"); it != j.end()) a.peers = ParsePeers(*it, path + ".peers");
  if (const auto it = j.find("interfaces"); it != j.end())
    a.interfaces = ParseInterfaces(*it, path + ".interfaces");
  // Accepts -1 to 3600000. The field stays unset without the key, which keeps a written 0 apart
  // from no value.
  if (const auto it = j.find("discovery_duration_ms"); it != j.end()) {
    a.discoveryDurationMs =
        static_cast<long>(Signed(*it, path + ".discovery_duration_ms", -1, limits::kMaxDiscoveryMs));
  }
  // The limit is a maximum only, so a shorter address is accepted. An empty hex string still sets
  // the optional, unlike a missing key.
  if (const auto it = j.find("network_address"); it != j.end())
    a.networkAddress = Hex(*it, path + ".network_address", kMaxPhysicalAddress);
  if (const auto it = j.find("ihv_service"); it != j.end())
    a.ihvService = ParseIhvService(*it, path + ".ihv_service");
  if (const auto it = j.find("frames"); it != j.end()) a.frames = ParseFrames(*it, path + ".frames");
  if (const auto it = j.find("link_params"); it != j.end())
    a.linkParams = ParseLinkParams(*it, path + ".link_params");
  if (const auto it = j.find("vendor_elements"); it != j.end())
    a.vendorElements = ParseVendorElements(*it, path + ".vendor_elements");
  // After "ihv_service": a station's elements add records to it.
  ParseStations(j, path, &a);
  return a;
}

}  // namespace qel::sim
