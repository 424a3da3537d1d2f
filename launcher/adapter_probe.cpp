// Finding the supported adapter by reading PCI configuration space through
// the configuration ports (mechanism #1).
#include "run_app.h"
#include "vyr/port_io.h"

namespace {

constexpr int kAddressPort = 0xCF8;
constexpr int kDataPort = 0xCFC;
constexpr ULONG kEnable = 0x80000000u;
constexpr ULONG kIdRegister = 0x00;
constexpr ULONG kSubsystemRegister = 0x2C;
constexpr ULONG kAbsent = 0xFFFFFFFFu;

// 130 buses are scanned, as the adapter's platforms place it on one of them.
constexpr ULONG kBusCount = 130;
constexpr ULONG kDeviceCount = 32;
constexpr ULONG kFunctionCount = 8;

// Vendor 0x14E4 / device 0x43B1, subsystem vendor 0x1A3B / subsystem 0x2123,
// compared as the whole register dwords.
constexpr ULONG kAdapterId = 0x43B114E4u;
constexpr ULONG kAdapterSubsystem = 0x21231A3Bu;

ULONG ReadConfig(ULONG address) {
  tq_outpd(kAddressPort, address);
  return tq_inpd(kDataPort);
}

}  // namespace

int CRunApp::ProbeAdapter() {
  for (ULONG bus = 0; bus < kBusCount; ++bus) {
    for (ULONG device = 0; device < kDeviceCount; ++device) {
      for (ULONG function = 0; function < kFunctionCount; ++function) {
        const ULONG address = kEnable | bus << 16 | device << 11 | function << 8 | kIdRegister;
        const ULONG id = ReadConfig(address);
        if (id == kAbsent) continue;
        const ULONG subsystem = ReadConfig(address + kSubsystemRegister);
        if (id == kAdapterId && subsystem == kAdapterSubsystem) return kAdapterFound;
      }
    }
  }
  return 0;
}
