// Where configuration reads are answered: one dword of one function.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qel::vyr {

inline constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;

class ConfigBackend {
 public:
  virtual ~ConfigBackend() = default;
  // `reg` is dword aligned (0x00..0xFC); absent or unreadable reads all ones.
  virtual std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                  std::uint8_t reg) = 0;
};

inline constexpr const char* kSysfsDevicesDir = "/sys/bus/pci/devices";

// The host's bus through the kernel's folder of PCI functions (domain 0).
// The functions present are listed once, here; one that appears later reads
// as absent, one that disappears reads all ones.
std::unique_ptr<ConfigBackend> MakeSysfsBackend(const std::string& devicesDir = kSysfsDevicesDir);

// Parses the kernel's name of a domain-0 function, "0000:bb:dd.f" in lower
// case hex; false for any other name (another domain, a stray entry).
bool ParseSysfsFunctionName(const char* name, unsigned& bus, unsigned& device, unsigned& function);

// The host bus of the Windows stand-in library, which has no way to the
// processor's ports: every function reads as absent.
std::unique_ptr<ConfigBackend> MakeAbsentBackend();

// The bus described by the file at `path`. An unreadable or invalid file
// gives an empty bus and one diagnostic line on stderr.
std::unique_ptr<ConfigBackend> MakeSimulatedBackend(const char* path);

}  // namespace qel::vyr
