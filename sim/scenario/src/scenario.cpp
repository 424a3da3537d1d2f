// Scenario text: strict parsing (unknown and repeated keys are errors, so a
// typo does not silently leave a default in place), every number and size
// bounded, and every error naming where it stands in the project's words.
#include "sim/scenario.h"

#include <vector>

#include "scenario_sections.h"

namespace qel::sim {

using namespace scenario_json;

HostContent ParseHostContent(const Json& root, const std::string& at) {
  HostContent data;
  const std::string adaptersPath = at + ".adapters";
  const Json& adapters = Array(Member(root, at, "adapters"), adaptersPath, limits::kMaxAdapters,
                               "adapters");
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const std::string path = Item(adaptersPath, i);
    AdapterSpec a = ParseAdapter(adapters[i], path);
    for (const AdapterSpec& other : data.adapters) {
      if (other.guid == a.guid) Fail(path + ".guid", "two adapters with the same GUID");
    }
    data.adapters.push_back(std::move(a));
  }
  if (const auto it = root.find("service_faults"); it != root.end())
    data.serviceFaults = ParseServiceFaults(*it, at + ".service_faults");
  if (const auto it = root.find("network_adapters"); it != root.end())
    data.networkAdapters = ParseNetworkAdapters(*it, at + ".network_adapters", data.adapters.size());
  if (const auto it = root.find("adapter_list_growth"); it != root.end()) {
    const std::string path = at + ".adapter_list_growth";
    CheckKeys(*it, path, {"adapters", "calls"});
    data.growAdapters = static_cast<std::uint32_t>(
        Unsigned(Member(*it, path, "adapters"), path + ".adapters", limits::kMaxGrowAdapters));
    data.growCalls = static_cast<std::uint32_t>(
        Unsigned(Member(*it, path, "calls"), path + ".calls", limits::kMaxGrowCalls));
  }
  if (const auto it = root.find("device_nodes"); it != root.end())
    data.deviceNodes = ParseDeviceNodes(*it, at + ".device_nodes");
  return data;
}

std::vector<HostSpec> ScenarioData::AllHosts() const {
  if (!hosts.empty()) return hosts;
  HostSpec single;
  single.name = kSingleHostName;
  single.identity.deviceName = kSingleHostName;
  single.content = static_cast<const HostContent&>(*this);
  return {std::move(single)};
}

bool ParseScenario(std::string_view json, ScenarioData* out, std::string* error) {
  try {
    if (json.size() > limits::kMaxScenarioBytes) Fail("$", "scenario larger than 16 MiB");
    const Json root = ReadJson(json);
    CheckKeys(root, "$", {"adapters", "service_faults", "network_adapters", "adapter_list_growth",
                          "device_nodes", "hosts", "medium", "groups", "timeline"});
    ScenarioData data;
    if (const auto it = root.find("hosts"); it != root.end()) {
      for (const char* key : kHostContentKeys) {
        if (root.contains(key))
          Fail(std::string("$.") + key, std::string("with \"hosts\", each host holds its own \"") + key + "\"");
      }
      data.hosts = ParseHosts(*it, "$.hosts");
    } else {
      static_cast<HostContent&>(data) = ParseHostContent(root, "$");
    }
    // The medium's sections check the host names they use. Without "hosts"
    // the one host is named only; its content is not copied for that.
    std::vector<HostSpec> single(data.hosts.empty() ? 1 : 0);
    if (!single.empty()) single[0].name = kSingleHostName;
    const std::vector<HostSpec>& named = data.hosts.empty() ? single : data.hosts;
    if (const auto it = root.find("medium"); it != root.end())
      data.medium = ParseMediumSettings(*it, "$.medium", named);
    if (const auto it = root.find("groups"); it != root.end())
      data.groups = ParseGroups(*it, "$.groups", named);
    if (const auto it = root.find("timeline"); it != root.end())
      data.timeline = ParseTimeline(*it, "$.timeline", named);
    *out = std::move(data);
    return true;
  } catch (const ScenarioError& e) {
    if (error != nullptr) *error = e.what();
  } catch (const Json::exception&) {
    // The readers check every type before reading; this is a value the
    // format's readers did not expect at all.
    if (error != nullptr) *error = "$: a value of a kind the scenario format does not have";
  }
  return false;
}

}  // namespace qel::sim
