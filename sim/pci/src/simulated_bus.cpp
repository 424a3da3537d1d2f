/*
 * Holds one set of identifiers per function address: Add fills the map, and ReadConfigDword builds
 * each answer from the entry it finds.
 */
#include "sim/pci/simulated_bus.h"

namespace qel::sim::pci {

namespace {
constexpr std::uint8_t kIdRegister = 0x00;
constexpr std::uint8_t kSubsystemRegister = 0x2C;
}  // namespace

bool SimulatedBus::Add(FunctionAddress at, FunctionIds ids) {
  if (at.device > kMaxDevice || at.function > kMaxFunction || ids.vendor == 0xFFFF) {
    return false;
  }
  return functions_.emplace(at, ids).second;
}

std::uint32_t SimulatedBus::ReadConfigDword(FunctionAddress at, std::uint8_t reg) const {
  const auto it = functions_.find(at);
  if (it == functions_.end()) return kAbsent;
  const FunctionIds& ids = it->second;
  // Clearing the low two bits selects the containing dword, so 0x2E reads as 0x2C.
  switch (reg & 0xFCu) {
    case kIdRegister:
      // Device 0x1234 with vendor 0xABCD gives 0x1234ABCD.
      return static_cast<std::uint32_t>(ids.device) << 16 | ids.vendor;
    case kSubsystemRegister:
      return static_cast<std::uint32_t>(ids.subsystem) << 16 | ids.subsystemVendor;
    default:
      return 0;
  }
}

}  // namespace qel::sim::pci
