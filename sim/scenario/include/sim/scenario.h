// The parsed, validated form of a scenario file (format in docs/scenario.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/adapter.h"
#include "sim/device_tree.h"
#include "sim/fault.h"
#include "sim/ihv_service.h"
#include "sim/medium.h"
#include "sim/frames.h"
#include "sim/network_adapter.h"
#include "sim/peer.h"
#include "sim/vendor_elements.h"

namespace qel::sim {

struct VariableSpec {
  std::string name;
  std::vector<std::uint8_t> value;
  std::optional<std::size_t> fixedSize;
  bool readOnly = false;
};

struct BsscfgVariableSpec {
  std::uint32_t bsscfg = 0;
  std::string name;
  std::vector<std::uint8_t> value;
};

// An element of the driver's vendor element list of a bsscfg.
struct VendorElementSpec {
  std::uint32_t bsscfg = 0;
  VendorElement element;
};

struct AdapterSpec {
  GUID guid{};
  MacAddress mac{};
  std::vector<VariableSpec> variables;
  std::vector<BsscfgVariableSpec> bsscfgVariables;
  std::vector<FaultRule> faults;
  std::vector<Peer> peers;
  std::vector<std::pair<MacAddress, std::uint32_t>> interfaces;
  std::optional<long> discoveryDurationMs;
  std::optional<std::vector<std::uint8_t>> networkAddress;
  IhvServiceSpec ihvService;
  std::vector<FrameSchedule> frames;
  link::LinkParamsSpec linkParams;
  std::vector<std::pair<std::uint32_t, Station>> stations;     // with their bsscfg
  std::vector<std::pair<std::uint32_t, JoinedBss>> joinedBss;  // with their bsscfg
  std::vector<VendorElementSpec> vendorElements;  // in list order per bsscfg
};

// One place in the system's network adapter list: a wireless adapter of the
// scenario (by index) or an adapter of its own.
struct NetworkEntrySpec {
  std::optional<std::size_t> wirelessAdapter;
  NetworkAdapter adapter;
};

// What one machine holds: what a scenario without "hosts" holds at its top.
struct HostContent {
  std::vector<AdapterSpec> adapters;
  std::vector<ServiceFaultRule> serviceFaults;
  std::vector<NetworkEntrySpec> networkAdapters;
  std::uint32_t growAdapters = 0;
  std::uint32_t growCalls = 0;
  std::vector<DeviceNode> deviceNodes;
};

// One machine of "hosts", with where it stands and its P2P identity.
struct HostSpec {
  std::string name;
  Position position;
  P2pIdentity identity;
  PropagationOverride radio;
  HostContent content;
};

// The name of the one host of a scenario without "hosts".
inline constexpr const char* kSingleHostName = "local";

// The top level's host content is the world's when the scenario has no
// "hosts" (one host, kSingleHostName); with "hosts" it is empty.
struct ScenarioData : HostContent {
  std::vector<HostSpec> hosts;
  MediumSettings medium;
  std::vector<GroupSpec> groups;
  std::vector<TimelineEvent> timeline;

  // Every host of the scenario: `hosts`, or the one host of the top level.
  std::vector<HostSpec> AllHosts() const;
};

// The network adapter a wireless adapter of the scenario appears as.
NetworkAdapter WirelessNetworkAdapter(const AdapterSpec& spec, std::size_t position);

// Limits that keep a scenario file from making the world unbounded.
namespace limits {
inline constexpr std::size_t kMaxAdapters = 16;
inline constexpr std::size_t kMaxVariables = 1024;
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::size_t kMaxValueBytes = 65536;
inline constexpr std::size_t kMaxFaults = 256;
inline constexpr std::uint32_t kMaxBsscfg = 255;
inline constexpr long kMaxCount = 1000000000;
// The most a scenario file may hold; a reader stops after it, whatever the
// file claims to be.
inline constexpr std::size_t kMaxScenarioBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPeers = 256;
inline constexpr std::size_t kMaxInterfaces = 32;
inline constexpr std::size_t kMaxNetworkAdapters = 256;
inline constexpr std::size_t kMaxTextLength = 255;
inline constexpr long kMaxDiscoveryMs = 3600000;
inline constexpr std::uint32_t kMaxGrowAdapters = 1000;
inline constexpr std::uint32_t kMaxGrowCalls = 100;
inline constexpr std::size_t kMaxStations = 256;
inline constexpr std::size_t kMaxDeviceNodes = 256;
inline constexpr std::size_t kMaxDeviceProperties = 64;
inline constexpr std::size_t kMaxPropertyBytes = 4096;
inline constexpr std::size_t kMaxHosts = 1024;
inline constexpr std::size_t kMaxGroups = 512;
}  // namespace limits

// Parses scenario text. On an error returns false with "<JSON path>: <what>"
// (or "line L, column C: <what>" for text that is no JSON) in *error.
bool ParseScenario(std::string_view json, ScenarioData* out, std::string* error);

// Reads a scenario file: a regular file of at most kMaxScenarioBytes. Never
// waits for a writer (a FIFO is refused, not opened for reading) and never
// reads beyond the limit (a device that never ends is refused). On an error
// returns false with what is wrong in *error (without the path).
bool ReadScenarioFile(const std::string& path, std::string* text, std::string* error);

// The scenarios that ship with the project (scenarios/*.json), found by name
// in <folder of the running program>/../share/qelwlan/scenarios/: the build
// tree has a copy there, an installation has them there too.
std::optional<std::string> ShippedScenarioPath(const std::string& name);
// The names of the shipped scenarios found there (file names without
// ".json"), sorted; empty when the folder is not there.
std::vector<std::string> ShippedScenarioNames();
// What a scenario option names: an existing file is that file; else a bare
// name (no '/', no ".json") of a shipped scenario is its file; anything else
// stays as it is (and fails where it is read).
std::string ResolveScenarioName(const std::string& nameOrPath);

// How every program reports a scenario file it cannot use, whatever the
// reason (unreadable, too large, not JSON, not the format):
// "scenario <path>: <what>", <what> from ReadScenarioFile or ParseScenario.
std::string ScenarioFileError(const std::string& path, const std::string& what);

// Reads and parses a scenario file; errors are ScenarioFileError's.
bool LoadScenarioFile(const std::string& path, ScenarioData* out, std::string* error);

}  // namespace qel::sim
