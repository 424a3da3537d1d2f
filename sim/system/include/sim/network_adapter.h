// A network adapter of the system as IP Helper lists it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::sim {

struct NetworkAdapter {
  std::string name;                   // AdapterName: for real adapters the braced GUID text
  std::vector<std::uint8_t> address;  // physical address, at most 8 bytes
  std::u16string description;
  std::u16string friendlyName;
  std::u16string dnsSuffix;
  std::uint32_t ifIndex = 0;          // 0: assigned when added
  std::uint32_t ifType = 71;          // IF_TYPE_IEEE80211
  std::uint32_t mtu = 1500;
  std::uint32_t operStatus = 1;       // IfOperStatusUp
};

inline constexpr std::size_t kMaxPhysicalAddress = 8;

}  // namespace qel::sim
