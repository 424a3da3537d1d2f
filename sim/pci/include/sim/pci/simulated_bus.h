// A PCI bus made of the functions a test describes. Each present function
// has a type 0 configuration header holding its identifiers; every other
// register of a present function reads zero, and an absent function reads
// all ones, as a master abort does on a real bus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qel::sim::pci {

struct FunctionAddress {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;    // 0..31
  std::uint8_t function = 0;  // 0..7

  friend auto operator<=>(const FunctionAddress&, const FunctionAddress&) = default;
};

struct FunctionIds {
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  std::uint16_t subsystemVendor = 0;
  std::uint16_t subsystem = 0;
};

inline constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
inline constexpr std::uint8_t kMaxDevice = 31;
inline constexpr std::uint8_t kMaxFunction = 7;

class SimulatedBus {
 public:
  // Adds a function; false when the address is out of range, the vendor is
  // 0xFFFF (which would read as absent) or the address is already taken.
  bool Add(FunctionAddress at, FunctionIds ids);

  // The dword at configuration register `reg` (its two low bits are
  // ignored, as for a dword access through the data port).
  std::uint32_t ReadConfigDword(FunctionAddress at, std::uint8_t reg) const;

  std::size_t Size() const { return functions_.size(); }

 private:
  std::map<FunctionAddress, FunctionIds> functions_;
};

// Result of reading a bus description: the bus, or the first error as
// "<line>: <reason>".
struct BusFileResult {
  std::optional<SimulatedBus> bus;
  std::string error;
};

// Parses a bus description. One function per line:
//   bus:dev.fn vendor device subvendor subdevice     (all hexadecimal)
// e.g. "00:1f.3 8086 a348 1028 0869". Text after '#' is a comment; blank
// lines are skipped. Fields are range checked; any error rejects the whole
// description.
BusFileResult ParseBusDescription(std::string_view text);

// Reads and parses the file at `path` (at most kMaxBusFileBytes).
inline constexpr std::size_t kMaxBusFileBytes = 1u << 20;
BusFileResult LoadBusFile(const std::string& path);

}  // namespace qel::sim::pci
