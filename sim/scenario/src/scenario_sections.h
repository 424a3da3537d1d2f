// The readers of the scenario's sections (format in docs/scenario.md), one
// source file each. A reader takes the section's JSON value and its JSON path
// and throws scenario_json::ScenarioError on anything the format does not
// allow; the top level (scenario.cpp) catches it once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scenario_json.h"
#include "sim/scenario.h"

namespace qel::sim {

// The keys of a host's content (the top level without "hosts").
inline constexpr const char* kHostContentKeys[] = {"adapters", "service_faults", "network_adapters",
                                                   "adapter_list_growth", "device_nodes"};

// A host's content from the object at `path` (the top level, or a host).
HostContent ParseHostContent(const scenario_json::Json& j, const std::string& path);

// "hosts", "medium", "groups", "timeline" (scenario_hosts.cpp); the last
// three check the host names they use against `hosts`.
std::vector<HostSpec> ParseHosts(const scenario_json::Json& j, const std::string& path);
MediumSettings ParseMediumSettings(const scenario_json::Json& j, const std::string& path,
                                   const std::vector<HostSpec>& hosts);
std::vector<GroupSpec> ParseGroups(const scenario_json::Json& j, const std::string& path,
                                   const std::vector<HostSpec>& hosts);
std::vector<TimelineEvent> ParseTimeline(const scenario_json::Json& j, const std::string& path,
                                         const std::vector<HostSpec>& hosts);

// One adapter object of "adapters".
AdapterSpec ParseAdapter(const scenario_json::Json& j, const std::string& path);

// "variables" and "bsscfg_variables" of the adapter object, with the
// defaults of the variables it leaves out.
void ParseVariables(const scenario_json::Json& adapter, const std::string& path, AdapterSpec* spec);

// An adapter's "faults" and the top level's "service_faults".
std::vector<FaultRule> ParseFaults(const scenario_json::Json& j, const std::string& path);
std::vector<ServiceFaultRule> ParseServiceFaults(const scenario_json::Json& j,
                                                 const std::string& path);

// "peers".
std::vector<Peer> ParsePeers(const scenario_json::Json& j, const std::string& path);

// "frames": what the adapter receives and reports with event 72.
std::vector<FrameSchedule> ParseFrames(const scenario_json::Json& j, const std::string& path);

// "ihv_service".
IhvServiceSpec ParseIhvService(const scenario_json::Json& j, const std::string& path);

// "link_params": retry limits, the retry variant, each bsscfg's channels.
link::LinkParamsSpec ParseLinkParams(const scenario_json::Json& j, const std::string& path);

// "vendor_elements": the driver's lists of "p2p_vndr_ie".
std::vector<VendorElementSpec> ParseVendorElements(const scenario_json::Json& j,
                                                   const std::string& path);

// "stations" and "joined_bss" of the adapter object; a station's elements
// also become records of the adapter's IHV service.
void ParseStations(const scenario_json::Json& adapter, const std::string& path, AdapterSpec* spec);

// "network_adapters"; `wireless` is the number of adapters of the scenario.
std::vector<NetworkEntrySpec> ParseNetworkAdapters(const scenario_json::Json& j,
                                                   const std::string& path, std::size_t wireless);

// "device_nodes".
std::vector<DeviceNode> ParseDeviceNodes(const scenario_json::Json& j, const std::string& path);

}  // namespace qel::sim
