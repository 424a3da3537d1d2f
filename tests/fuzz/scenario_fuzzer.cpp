// The scenario loader: arbitrary text through World::LoadScenarioText.
// Beyond "no crash" it checks that a refused scenario says why and leaves the
// world exactly as it was (the same adapter objects), and that an accepted one
// is accepted again with the same adapters in the same order.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "sim/guid_text.h"
#include "sim/world.h"

namespace {

using qel::sim::World;

std::vector<std::string> AdapterGuids() {
  std::vector<std::string> out;
  for (const auto& adapter : World::Instance().Adapters()) {
    out.push_back(qel::sim::FormatGuid(adapter->Guid()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& world = World::Instance();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto before = world.Adapters();

  std::string error;
  if (!world.LoadScenarioText(text, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(world.Adapters() == before);
    return 0;
  }
  const std::vector<std::string> loaded = AdapterGuids();
  std::string again;
  FUZZ_CHECK(world.LoadScenarioText(text, &again));
  FUZZ_CHECK(AdapterGuids() == loaded);
  world.Reset();
  return 0;
}
