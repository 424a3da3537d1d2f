/*
 * Keeps a list of vendor elements for each bsscfg and serves it through the p2p_vndr_ie variable.
 * A set is parsed completely by ParseValue and then applied to a copy of the list, so a refused
 * request changes no elements. A get filters the stored list by a flag mask. The mutex guards the
 * lists, and parsing happens before it is taken.
 */
#include "sim/vendor_elements.h"

#include <algorithm>
#include <cstring>

#include "sim/adapter.h"
#include "sim/bytes.h"

namespace qel::sim {

namespace {

// Four bytes cover the three letters and the terminating NUL, so the comparisons in ParseValue
// check the NUL as well.
constexpr std::size_t kCommandSize = 4;
constexpr std::size_t kEntryHeadSize = 6;  // flags, unread byte, length byte
constexpr std::size_t kOuiSize = 3;

struct Change {
  bool add = false;
  VendorElement element;
};

// The value's blocks as changes in order, or nothing when it is malformed.
std::optional<std::vector<Change>> ParseValue(std::span<const std::uint8_t> value) {
  std::vector<Change> changes;
  std::size_t at = 0;
  while (at < value.size()) {
    // A block needs 8 bytes of head, the command and a 32-bit count. An empty value has no blocks
    // and parses to no changes.
    if (value.size() - at < kCommandSize + 4) return std::nullopt;
    const bool add = std::memcmp(&value[at], "add", kCommandSize) == 0;
    if (!add && std::memcmp(&value[at], "del", kCommandSize) != 0) return std::nullopt;
    const std::uint32_t count = ReadLe32(value, at + kCommandSize);
    at += kCommandSize + 4;
    // An oversized count does no harm to the bounds: the loop ends with a refusal as soon as the
    // remaining bytes cannot hold another entry.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (value.size() - at < kEntryHeadSize) return std::nullopt;
      const std::size_t length = value[at + 5];
      // The head check above keeps this subtraction from wrapping. An entry with length 5 takes 6
      // + 5 = 11 bytes.
      if (length < kOuiSize || value.size() - at - kEntryHeadSize < length) return std::nullopt;
      Change c;
      c.add = add;
      c.element.flags = ReadLe32(value, at);
      c.element.body.assign(value.begin() + static_cast<std::ptrdiff_t>(at + kEntryHeadSize),
                            value.begin() + static_cast<std::ptrdiff_t>(at + kEntryHeadSize + length));
      changes.push_back(std::move(c));
      at += kEntryHeadSize + length;
    }
  }
  return changes;
}

}  // namespace

void VendorElementList::Install(Adapter& adapter) {
  adapter.SetVariableHandler("p2p_vndr_ie", [this](const DriverRequest& r) { return Handle(r); });
}

// Every framing other than Set is answered as a get.
DriverAnswer VendorElementList::Handle(const DriverRequest& request) {
  const std::uint32_t bsscfg = request.bsscfg.value_or(0);
  return request.framing == Framing::Set ? Set(bsscfg, request.payload)
                                         : Get(bsscfg, request.payload);
}

DriverAnswer VendorElementList::Set(std::uint32_t bsscfg, std::span<const std::uint8_t> value) {
  const auto changes = ParseValue(value);
  if (!changes) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  // Changes run in order on this copy. With a full list, a delete followed by an add succeeds,
  // while the reverse order is refused at the add.
  std::vector<VendorElement> list = lists_[bsscfg];
  for (const Change& c : *changes) {
    if (c.add) {
      if (list.size() >= kMaxElements) return DriverAnswer::Refuse(ERROR_NOT_ENOUGH_MEMORY);
      list.push_back(c.element);
    } else {
      const auto it = std::find(list.begin(), list.end(), c.element);
      if (it == list.end()) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
      // Only the first match goes, so an element added twice needs two deletes.
      list.erase(it);
    }
  }
  lists_[bsscfg] = std::move(list);
  return DriverAnswer::Ok();
}

DriverAnswer VendorElementList::Get(std::uint32_t bsscfg, std::span<const std::uint8_t> params) const {
  if (params.size() < 5) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  const std::uint32_t mask = ReadLe32(params, 0);
  const std::uint8_t id = params[4];
  std::vector<std::uint8_t> answer(4, 0);
  std::uint32_t count = 0;
  std::lock_guard lock(mu_);
  // Another element id, or a bsscfg without a list, gives a count of 0 rather than an error.
  if (const auto it = lists_.find(bsscfg); it != lists_.end() && id == kElementId) {
    for (const VendorElement& e : it->second) {
      // One shared bit is enough: flags 3 match mask 2. An element with flags 0 never matches.
      if ((e.flags & mask) == 0) continue;
      AppendLe32(answer, e.flags);
      answer.push_back(kElementId);
      answer.push_back(static_cast<std::uint8_t>(e.body.size()));
      AppendBytes(answer, e.body);
      ++count;
    }
  }
  WriteLe32(answer, 0, count);
  return DriverAnswer::Ok(std::move(answer));
}

std::vector<VendorElement> VendorElementList::Elements(std::uint32_t bsscfg) const {
  std::lock_guard lock(mu_);
  const auto it = lists_.find(bsscfg);
  return it == lists_.end() ? std::vector<VendorElement>{} : it->second;
}

// Replaces the whole list at once, where Set applies single changes to what is there.
void VendorElementList::SetElements(std::uint32_t bsscfg, std::vector<VendorElement> elements) {
  std::lock_guard lock(mu_);
  lists_[bsscfg] = std::move(elements);
}

}  // namespace qel::sim
