// The adapter's interfaces by address, and the driver's "p2p_if", which
// answers the bsscfg index of the interface with a given address.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/driver_request.h"
#include "sim/peer.h"

namespace qel::sim {

class Adapter;

class InterfaceTable {
 public:
  // Answers "p2p_if" on `adapter`; the adapter's own address is bsscfg 0.
  void Install(Adapter& adapter);
  void Add(const MacAddress& mac, std::uint32_t bsscfg);
  // Removes the interface with `mac` on `bsscfg`; false when there is none.
  bool Remove(const MacAddress& mac, std::uint32_t bsscfg);
  // The address of the first interface on `bsscfg` (nullopt: none added).
  std::optional<MacAddress> AddressOf(std::uint32_t bsscfg) const;

 private:
  DriverAnswer AnswerP2pIf(const DriverRequest& request) const;

  MacAddress own_{};
  mutable std::mutex mu_;
  std::vector<std::pair<MacAddress, std::uint32_t>> interfaces_;
};

}  // namespace qel::sim
