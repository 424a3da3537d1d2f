// The host bus of the Windows stand-in library: it has no way to the
// processor's ports, so without a bus file every function reads as absent,
// as on a machine without PCI devices.
#include "config_backend.h"

namespace qel::vyr {

namespace {

class AbsentBackend final : public ConfigBackend {
 public:
  std::uint32_t ReadDword(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
    return kAllOnes;
  }
};

}  // namespace

std::unique_ptr<ConfigBackend> MakeAbsentBackend() { return std::make_unique<AbsentBackend>(); }

}  // namespace qel::vyr
