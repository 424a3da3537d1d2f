/*
 * Maps interface addresses to bsscfg indexes and answers the "p2p_if" query from that map. Install
 * records the adapter's own address and registers a handler that captures this table, so the table
 * must outlive the handler's use. Add and Remove change the list under mu_, which the lookups also
 * take.
 */
#include "sim/interfaces.h"

#include <algorithm>
#include <optional>

#include "sim/adapter.h"
#include "sim/bytes.h"

namespace qel::sim {

void InterfaceTable::Install(Adapter& adapter) {
  own_ = adapter.Mac();
  adapter.SetVariableHandler("p2p_if", [this](const DriverRequest& r) { return AnswerP2pIf(r); });
}

void InterfaceTable::Add(const MacAddress& mac, std::uint32_t bsscfg) {
  std::lock_guard lock(mu_);
  interfaces_.emplace_back(mac, bsscfg);
}

// Takes out one matching pair; Add does not check for duplicates, so an equal pair may remain.
bool InterfaceTable::Remove(const MacAddress& mac, std::uint32_t bsscfg) {
  std::lock_guard lock(mu_);
  const auto it = std::find(interfaces_.begin(), interfaces_.end(), std::make_pair(mac, bsscfg));
  if (it == interfaces_.end()) return false;
  interfaces_.erase(it);
  return true;
}

std::optional<MacAddress> InterfaceTable::AddressOf(std::uint32_t bsscfg) const {
  std::lock_guard lock(mu_);
  for (const auto& [mac, index] : interfaces_) {
    if (index == bsscfg) return mac;
  }
  return std::nullopt;
}

DriverAnswer InterfaceTable::AnswerP2pIf(const DriverRequest& request) const {
  if (request.framing != Framing::Query) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  if (request.bsscfg.value_or(0) != 0) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  if (request.payload.size() < 6) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  MacAddress mac{};
  std::copy_n(request.payload.begin(), 6, mac.begin());
  std::optional<std::uint32_t> index;
  // The adapter's own address is index 0 and wins over a listed entry; otherwise the first match
  // in the list counts.
  if (mac == own_) index = 0;
  {
    std::lock_guard lock(mu_);
    for (const auto& [ifMac, bsscfg] : interfaces_) {
      if (!index && ifMac == mac) index = bsscfg;
    }
  }
  if (!index) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
  std::vector<std::uint8_t> answer;
  AppendLe32(answer, *index);
  return DriverAnswer::Ok(std::move(answer));
}

}  // namespace qel::sim
