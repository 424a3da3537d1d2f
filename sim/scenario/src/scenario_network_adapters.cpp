// "network_adapters": the system's network adapter list, and the entry a
// wireless adapter of the scenario stands as.
#include <set>

#include "scenario_sections.h"
#include "sim/guid_text.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// An entry has one of two forms. With "wireless_adapter" it only refers to an adapter of the
// scenario, the key check allows nothing beside it, and entry.adapter keeps its defaults. Without
// that key it describes an adapter of its own, of which only "name" is required.
NetworkEntrySpec ParseNetworkAdapter(const Json& j, const std::string& path, std::size_t wireless) {
  NetworkEntrySpec entry;
  if (j.is_object() && j.contains("wireless_adapter")) {
    CheckKeys(j, path, {"wireless_adapter"});
    const std::uint64_t index = Unsigned(j["wireless_adapter"], path + ".wireless_adapter",
                                         limits::kMaxAdapters);
    // Indexes count from 0, so with 2 wireless adapters 0 and 1 pass and 2 is refused.
    if (index >= wireless) Fail(path + ".wireless_adapter", "no adapter with this index");
    entry.wirelessAdapter = static_cast<std::size_t>(index);
    return entry;
  }
  CheckKeys(j, path, {"name", "address", "description", "friendly_name", "dns_suffix", "if_index",
                      "if_type", "mtu", "oper_status"});
  NetworkAdapter& n = entry.adapter;
  n.name = BoundedText(Member(j, path, "name"), path + ".name");
  if (const auto it = j.find("address"); it != j.end())
    n.address = Hex(*it, path + ".address", kMaxPhysicalAddress);
  // These defaults have to be set before the optional keys are looked up, since a key that is
  // present overwrites them.
  n.description = u"Network Adapter";
  n.friendlyName = u"Ethernet";
  n.ifType = 6;  // IF_TYPE_ETHERNET_CSMACD
  if (const auto it = j.find("description"); it != j.end())
    n.description = Utf16(BoundedText(*it, path + ".description"), path + ".description");
  if (const auto it = j.find("friendly_name"); it != j.end())
    n.friendlyName = Utf16(BoundedText(*it, path + ".friendly_name"), path + ".friendly_name");
  if (const auto it = j.find("dns_suffix"); it != j.end())
    n.dnsSuffix = Utf16(BoundedText(*it, path + ".dns_suffix"), path + ".dns_suffix");
  if (const auto it = j.find("if_index"); it != j.end()) n.ifIndex = Unsigned32(*it, path + ".if_index");
  if (const auto it = j.find("if_type"); it != j.end()) n.ifType = Code32(*it, path + ".if_type");
  if (const auto it = j.find("mtu"); it != j.end()) n.mtu = Unsigned32(*it, path + ".mtu");
  if (const auto it = j.find("oper_status"); it != j.end())
    n.operStatus = static_cast<std::uint32_t>(Code(*it, path + ".oper_status", 7));
  // The limit given to Code bounds the value only from above, so zero needs this check of its own.
  if (n.operStatus == 0) Fail(path + ".oper_status", "expected 1 to 7");
  return entry;
}

}  // namespace

std::vector<NetworkEntrySpec> ParseNetworkAdapters(const Json& j, const std::string& path,
                                                   std::size_t wireless) {
  Array(j, path, limits::kMaxNetworkAdapters, "adapters");
  std::vector<NetworkEntrySpec> entries;
  std::set<std::size_t> placed;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string epath = Item(path, i);
    NetworkEntrySpec entry = ParseNetworkAdapter(j[i], epath, wireless);
    // Only references are compared: if entries 0 and 2 both name wireless adapter 1, the error
    // points at entry 2. Described adapters never enter the set.
    if (entry.wirelessAdapter && !placed.insert(*entry.wirelessAdapter).second)
      Fail(epath + ".wireless_adapter", "placed twice");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The name is the text form of the adapter's GUID. An explicit networkAddress takes precedence
// over the MAC address.
NetworkAdapter WirelessNetworkAdapter(const AdapterSpec& spec, std::size_t position) {
  NetworkAdapter n;
  n.name = FormatGuid(spec.guid);
  if (spec.networkAddress) {
    n.address = *spec.networkAddress;
  } else {
    n.address.assign(spec.mac.begin(), spec.mac.end());
  }
  n.description = u"QV Wireless Network Adapter";
  n.friendlyName = u"Wi-Fi";
  // The first position gets no number: position 0 gives "Wi-Fi", position 1 "Wi-Fi 2", position 2
  // "Wi-Fi 3".
  if (position > 0) {
    n.friendlyName += u' ';
    // std::to_string yields only ASCII digits here, so widening char by char gives valid UTF-16.
    for (char c : std::to_string(position + 1)) n.friendlyName += static_cast<char16_t>(c);
  }
  n.ifType = 71;  // IF_TYPE_IEEE80211
  return n;
}

}  // namespace qel::sim
