// "vendor_elements": the elements the driver adds to its frames ("p2p_vndr_ie"),
// per bsscfg, as the driver holds them when the adapter starts.
#include <map>

#include "scenario_sections.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

constexpr std::size_t kElementHead = 2;  // ID and length
constexpr std::size_t kOuiSize = 3;

// {"bsscfg": n, "flags": u32, "element": "dd <length> <OUI> <body>"}
VendorElementSpec ParseEntry(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"bsscfg", "flags", "element"});
  VendorElementSpec e;
  if (const auto it = j.find("bsscfg"); it != j.end())
    e.bsscfg = static_cast<std::uint32_t>(Unsigned(*it, path + ".bsscfg", limits::kMaxBsscfg));
  e.element.flags = Code32(Member(j, path, "flags"), path + ".flags");
  const std::string epath = path + ".element";
  const std::vector<std::uint8_t> bytes =
      Hex(Member(j, path, "element"), epath, kElementHead + 255);
  if (bytes.size() < kElementHead + kOuiSize)
    Fail(epath, "an element has its ID, its length and at least the 3 bytes of an OUI");
  if (bytes[0] != VendorElementList::kElementId) Fail(epath, "a vendor element has ID 221 (dd)");
  if (bytes[1] != bytes.size() - kElementHead)
    Fail(epath, "the length byte says " + std::to_string(bytes[1]) + ", the element has " +
                    std::to_string(bytes.size() - kElementHead) + " bytes behind it");
  e.element.body.assign(bytes.begin() + kElementHead, bytes.end());
  return e;
}

}  // namespace

std::vector<VendorElementSpec> ParseVendorElements(const Json& j, const std::string& path) {
  // Bounded by the list size the driver allows on every bsscfg.
  Array(j, path, VendorElementList::kMaxElements * (limits::kMaxBsscfg + 1), "elements");
  std::vector<VendorElementSpec> elements;
  std::map<std::uint32_t, std::size_t> perBsscfg;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string epath = Item(path, i);
    VendorElementSpec e = ParseEntry(j[i], epath);
    if (++perBsscfg[e.bsscfg] > VendorElementList::kMaxElements)
      Fail(epath, "more than " + std::to_string(VendorElementList::kMaxElements) +
                      " elements on bsscfg " + std::to_string(e.bsscfg));
    elements.push_back(std::move(e));
  }
  return elements;
}

}  // namespace qel::sim
