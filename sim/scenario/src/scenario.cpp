// Scenario text: strict parsing (unknown and repeated keys are errors, so a
// typo does not silently leave a default in place), every number and size
// bounded, and every error naming where it stands in the project's words.
#include "sim/scenario.h"

#include <set>
#include <vector>

#include "scenario_sections.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// Follows the parser through the document to refuse a key given twice in one
// object, which the JSON library would resolve silently (the last one wins).
class DuplicateKeyCheck {
 public:
  struct Frame;
  // `frames` (the caller's) keeps where the parser is, also after it threw.
  explicit DuplicateKeyCheck(std::vector<Frame>* frames) : frames_(*frames) {}
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        frames_.push_back({false, 0, {}, {}});
        break;
      case Json::parse_event_t::array_start:
        frames_.push_back({true, 0, {}, {}});
        break;
      case Json::parse_event_t::key: {
        Frame& top = frames_.back();
        top.key = parsed.get<std::string>();
        if (!top.keys.insert(top.key).second) Fail(PathOfTop(), "\"" + top.key + "\" given twice");
        break;
      }
      case Json::parse_event_t::value:
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        frames_.pop_back();
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        break;
    }
    return true;
  }

  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
    std::set<std::string> keys;
  };

  // The JSON path of the value the parser reads next (where it stopped).
  static std::string PathOfNext(const std::vector<Frame>& frames) {
    std::string path = "$";
    for (const Frame& f : frames) path += f.array ? "[" + std::to_string(f.index) + "]" : "." + f.key;
    return path;
  }

 private:
  // The JSON path of the innermost open object.
  std::string PathOfTop() const {
    std::string path = "$";
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      path += frames_[i].array ? "[" + std::to_string(frames_[i].index) + "]" : "." + frames_[i].key;
    }
    return path;
  }

  std::vector<Frame>& frames_;
};

// Where the parser stopped, in lines and columns of the text.
std::string NotJson(std::string_view json, std::size_t byte) {
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return "empty: a scenario is a JSON object";
  const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, json.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (json[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  if (byte > json.size()) return "line " + std::to_string(line) + ": the JSON ends early";
  return "line " + std::to_string(line) + ", column " + std::to_string(end - lineStart + 1) +
         ": not valid JSON";
}

}  // namespace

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
    Json root;
    std::vector<DuplicateKeyCheck::Frame> position;
    try {
      root = Json::parse(json.begin(), json.end(), DuplicateKeyCheck(&position));
    } catch (const Json::parse_error& e) {
      throw ScenarioError(NotJson(json, e.byte));
    } catch (const Json::out_of_range&) {
      Fail(DuplicateKeyCheck::PathOfNext(position), "a number beyond the range of any field");
    }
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
    if (const auto it = root.find("medium"); it != root.end())
      data.medium = ParseMediumSettings(*it, "$.medium", data.AllHosts());
    if (const auto it = root.find("groups"); it != root.end())
      data.groups = ParseGroups(*it, "$.groups", data.AllHosts());
    if (const auto it = root.find("timeline"); it != root.end())
      data.timeline = ParseTimeline(*it, "$.timeline", data.AllHosts());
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
