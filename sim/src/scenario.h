// The parsed, validated form of a scenario file (format in docs/scenario.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/adapter.h"
#include "sim/fault.h"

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

struct AdapterSpec {
  GUID guid{};
  MacAddress mac{};
  std::vector<VariableSpec> variables;
  std::vector<BsscfgVariableSpec> bsscfgVariables;
  std::vector<FaultRule> faults;
};

struct ScenarioData {
  std::vector<AdapterSpec> adapters;
  std::vector<ServiceFaultRule> serviceFaults;
};

// Limits that keep a scenario file from making the world unbounded.
namespace limits {
inline constexpr std::size_t kMaxAdapters = 16;
inline constexpr std::size_t kMaxVariables = 1024;
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::size_t kMaxValueBytes = 65536;
inline constexpr std::size_t kMaxFaults = 256;
inline constexpr std::uint32_t kMaxBsscfg = 255;
inline constexpr long kMaxCount = 1000000000;
inline constexpr std::size_t kMaxScenarioBytes = 16 * 1024 * 1024;
}  // namespace limits

bool ParseScenario(std::string_view json, ScenarioData* out, std::string* error);

}  // namespace qel::sim
