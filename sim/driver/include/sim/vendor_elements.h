// The vendor-specific elements (ID 221) that the driver adds to the frames it
// sends, per bsscfg, behind the driver variable "p2p_vndr_ie".
//
// Set: the value is a run of blocks, each "del\0" or "add\0", a 32-bit entry
// count and the entries: 32-bit frame flags, one byte that is not read (the
// elements are vendor-specific elements whatever it says), the element's
// length byte L (at least 3) and L bytes (OUI and body). The whole value is
// checked before anything changes (87 for a malformed one); a delete of an
// element that is not in the list (same flags and bytes) refuses the whole
// request with 1168 ERROR_NOT_FOUND; a list beyond kMaxElements refuses it
// with 8 ERROR_NOT_ENOUGH_MEMORY. Blocks apply in their order; an empty value
// changes nothing.
//
// Get: the parameters are a 32-bit frame flag mask and an element ID. The
// answer is the count of the listed elements with a flag in the mask (none
// unless the ID is 221), then for each, in list order, its 32-bit flags and
// the element as it goes on the air: 221, length, OUI and body.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "sim/driver_request.h"

namespace qel::sim {

class Adapter;

struct VendorElement {
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> body;  // OUI and data: 3 to 255 bytes
  friend bool operator==(const VendorElement&, const VendorElement&) = default;
};

class VendorElementList {
 public:
  static constexpr std::size_t kMaxElements = 64;
  static constexpr std::uint8_t kElementId = 221;

  // Answers "p2p_vndr_ie" on `adapter`.
  void Install(Adapter& adapter);
  // Answers a get or set of "p2p_vndr_ie" (plain requests act on bsscfg 0).
  DriverAnswer Handle(const DriverRequest& request);

  std::vector<VendorElement> Elements(std::uint32_t bsscfg = 0) const;
  void SetElements(std::uint32_t bsscfg, std::vector<VendorElement> elements);

 private:
  DriverAnswer Set(std::uint32_t bsscfg, std::span<const std::uint8_t> value);
  DriverAnswer Get(std::uint32_t bsscfg, std::span<const std::uint8_t> params) const;

  mutable std::mutex mu_;
  std::map<std::uint32_t, std::vector<VendorElement>> lists_;
};

}  // namespace qel::sim
