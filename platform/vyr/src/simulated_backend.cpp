// Configuration reads answered by a simulated bus described in a file.
#include <cstdio>

#include "config_backend.h"
#include "sim/pci/simulated_bus.h"

namespace qel::vyr {

namespace {

class SimulatedBackend final : public ConfigBackend {
 public:
  explicit SimulatedBackend(sim::pci::SimulatedBus bus) : bus_(std::move(bus)) {}

  std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                          std::uint8_t reg) override {
    return bus_.ReadConfigDword({bus, device, function}, reg);
  }

 private:
  sim::pci::SimulatedBus bus_;
};

}  // namespace

std::unique_ptr<ConfigBackend> MakeSimulatedBackend(const char* path) {
  sim::pci::BusFileResult loaded = sim::pci::LoadBusFile(path);
  if (!loaded.bus) {
    // Fail closed: a broken description must not fall back to the host's bus.
    std::fprintf(stderr, "vyr: %s; the simulated bus is empty\n", loaded.error.c_str());
    return std::make_unique<SimulatedBackend>(sim::pci::SimulatedBus{});
  }
  return std::make_unique<SimulatedBackend>(std::move(*loaded.bus));
}

}  // namespace qel::vyr
