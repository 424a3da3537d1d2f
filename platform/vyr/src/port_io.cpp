// Configuration mechanism #1 over a bus backend.
#include "vyr/port_io.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "config_backend.h"
#include "port_trace.h"
#include "platform/settings.h"

namespace qel::vyr {

namespace {

constexpr std::uint32_t kAddressPort = 0xCF8;
constexpr std::uint32_t kDataPort = 0xCFC;
constexpr std::uint32_t kEnable = 0x80000000u;

// QEL_PORT_FAIL_READ=k: the k-th data port read (from 1) answers all ones,
// as a library that cannot reach the ports would; 0 or anything else: none.
std::uint64_t FailingRead() {
  const auto setting = qel::platform::SettingIfSet("QEL_PORT_FAIL_READ");
  if (!setting) return 0;
  const char* text = setting->c_str();
  char* end = nullptr;
  const unsigned long long k = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' ? k : 0;
}

struct Ports {
  Ports()
      : backend(qel::platform::SettingPresent("QEL_PCI_BUS_FILE")
                    ? MakeSimulatedBackend(qel::platform::SettingPresent("QEL_PCI_BUS_FILE")->c_str())
#if defined(_WIN32)
                    : MakeAbsentBackend()),
#else
                    : MakeSysfsBackend()),
#endif
        trace(qel::platform::SettingIfSet("QEL_PORT_TRACE").value_or("").c_str()),
        failingRead(FailingRead()) {}

  std::unique_ptr<ConfigBackend> backend;
  PortTrace trace;
  std::atomic<std::uint32_t> address{0};
  const std::uint64_t failingRead;
  std::atomic<std::uint64_t> dataReads{0};
};

// Built on first access, so that a process that never touches a port
// neither reads the bus nor creates a trace.
Ports& ThePorts() {
  static Ports ports;
  return ports;
}

std::uint32_t ReadDataPort(Ports& ports) {
  if (ports.dataReads.fetch_add(1) + 1 == ports.failingRead) return kAllOnes;
  const std::uint32_t a = ports.address.load();
  if ((a & kEnable) == 0) return kAllOnes;
  return ports.backend->ReadDword(static_cast<std::uint8_t>(a >> 16),
                                  static_cast<std::uint8_t>((a >> 11) & 0x1Fu),
                                  static_cast<std::uint8_t>((a >> 8) & 0x7u),
                                  static_cast<std::uint8_t>(a & 0xFCu));
}

}  // namespace
}  // namespace qel::vyr

ULONG VYR_CALL tq_inpd(ULONG port) {
  using namespace qel::vyr;
  Ports& ports = ThePorts();
  std::uint32_t value = kAllOnes;
  if (port == kAddressPort) {
    value = ports.address.load();
  } else if (port == kDataPort) {
    value = ReadDataPort(ports);
  }
  ports.trace.In(port, value);
  return value;
}

void VYR_CALL tq_outpd(ULONG port, ULONG value) {
  using namespace qel::vyr;
  Ports& ports = ThePorts();
  ports.trace.Out(port, value);
  if (port == kAddressPort) ports.address.store(value);
}
