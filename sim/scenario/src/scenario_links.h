// Scenario sections of the peers connected to the adapter: the stations and
// joined BSSs of an adapter, and the system's device nodes.
#pragma once

#include <string>
#include <vector>

#include "sim/scenario.h"
#include "scenario_json.h"

namespace qel::sim {

// The "stations" and "joined_bss" keys of an adapter object, when present.
void ParseStations(const scenario_json::Json& adapter, const std::string& path, AdapterSpec* spec);

// The "device_nodes" array.
std::vector<DeviceNode> ParseDeviceNodes(const scenario_json::Json& j, const std::string& path);

}  // namespace qel::sim
