// The driver's vendor element list behind "p2p_vndr_ie": values the library
// never sends (malformed ones, a full list) and the read's filters.
#include <gtest/gtest.h>

#include "sim/bytes.h"
#include "sim/vendor_elements.h"

namespace qel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds decoded driver requests straight into VendorElementList, with no client or service in
// between. Block lays out an add or del command, With damages one byte of it, Set wraps it as a
// write and Get builds the filtered read. The first test checks that a refused write leaves the
// list as it was; the second covers the size limit, the separate list of each bsscfg and the
// read's filters. A request without a bsscfg works on list 0.
DriverRequest Set(Bytes value, std::optional<std::uint32_t> bsscfg = {}) {
  DriverRequest r;
  r.framing = Framing::Set;
  r.name = "p2p_vndr_ie";
  r.bsscfg = bsscfg;
  r.payload = std::move(value);
  return r;
}

// The payload is the mask in bytes 0 to 3, the element id in byte 4 and zeros up to 40 bytes.
DriverRequest Get(std::uint32_t mask, std::uint8_t id) {
  DriverRequest r;
  r.framing = Framing::Query;
  r.name = "p2p_vndr_ie";
  AppendLe32(r.payload, mask);
  r.payload.push_back(id);
  r.payload.resize(40, 0);
  return r;
}

Bytes With(Bytes b, std::size_t at, std::uint8_t value) {
  if (at < b.size()) b[at] = value;
  return b;
}

// One block of entries {flags, body}.
Bytes Block(const char* command, const std::vector<VendorElement>& entries) {
  // Four bytes are copied so that the NUL of a three-letter command goes with it; a shorter string
  // would be read past its end.
  Bytes b(command, command + 4);
  AppendLe32(b, static_cast<std::uint32_t>(entries.size()));
  for (const VendorElement& e : entries) {
    AppendLe32(b, e.flags);
    b.push_back(0);
    // The length is a single byte, so a body must stay within 255 bytes. In the first entry it
    // sits at offset 13: command 4, count 4, flags 4, then the zero byte.
    b.push_back(static_cast<std::uint8_t>(e.body.size()));
    AppendBytes(b, e.body);
  }
  return b;
}

TEST(VendorElementListTest, MalformedValuesChangeNothing) {
  VendorElementList list;
  const VendorElement a{0x01, {0, 1, 2, 0xAA}};
  ASSERT_EQ(list.Handle(Set(Block("add", {a}))).error, ERROR_SUCCESS);
  // This block is 17 bytes long. The cases below cut it at 6, inside the count, or change offset
  // 4, the count's low byte.
  const Bytes good = Block("add", {{0x02, {5, 5, 5}}});
  const struct {
    const char* what;
    Bytes value;
  } cases[] = {
      {"unknown command word", Block("put", {a})},
      {"command without its NUL", With(Block("add", {}), 3, 'x')},
      {"block cut in its head", Bytes(good.begin(), good.begin() + 6)},
      {"entry cut short", Bytes(good.begin(), good.end() - 1)},
      {"count beyond the entries", With(good, 4, 2)},
      {"element length below 3", With(Block("add", {{0x02, {0, 1, 2}}}), 13, 2)},
      {"a good block, then a cut one", [&] {
         Bytes b = good;
         AppendBytes(b, Block("del", {}));
         b.pop_back();
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(list.Handle(Set(c.value)).error, ERROR_INVALID_PARAMETER);
    // In the last case the first block is valid by itself, so the list may change only after the
    // whole value has been checked.
    EXPECT_EQ(list.Elements(), std::vector<VendorElement>{a});
  }
  EXPECT_EQ(list.Handle(Set({})).error, ERROR_SUCCESS) << "an empty value changes nothing";
  EXPECT_EQ(list.Elements(), std::vector<VendorElement>{a});
}

TEST(VendorElementListTest, FullListBsscfgsAndReadFilters) {
  VendorElementList list;
  std::vector<VendorElement> many;
  // The counter is one byte wide, so kMaxElements must stay below 256 or the loop would not end.
  // It also makes each body different.
  for (std::uint8_t i = 0; i < VendorElementList::kMaxElements; ++i) many.push_back({0x01, {0, 0, i}});
  ASSERT_EQ(list.Handle(Set(Block("add", many))).error, ERROR_SUCCESS);
  EXPECT_EQ(list.Handle(Set(Block("add", {{0x01, {1, 1, 1}}}))).error, ERROR_NOT_ENOUGH_MEMORY);
  // Deletes apply before the add of the same request makes room.
  Bytes both = Block("del", {many[0]});
  AppendBytes(both, Block("add", {{0x1000, {1, 1, 1}}}));
  ASSERT_EQ(list.Handle(Set(both)).error, ERROR_SUCCESS);
  EXPECT_EQ(list.Elements().back(), (VendorElement{0x1000, {1, 1, 1}}));

  ASSERT_EQ(list.Handle(Set(Block("add", {{0x02, {7, 7, 7}}}), 1)).error, ERROR_SUCCESS);
  EXPECT_EQ(list.Elements(1), (std::vector<VendorElement>{{0x02, {7, 7, 7}}}));
  EXPECT_EQ(list.Elements().size(), VendorElementList::kMaxElements) << "bsscfg 0 untouched";

  const auto count = [&](std::uint32_t mask, std::uint8_t id) {
    const DriverAnswer a = list.Handle(Get(mask, id));
    EXPECT_EQ(a.error, ERROR_SUCCESS);
    // An answer too short for its count gives 0xFFFFFFFF, which matches none of the expected
    // counts.
    return a.data.size() >= 4 ? ReadLe32(a.data, 0) : 0xFFFFFFFFu;
  };
  EXPECT_EQ(count(0xFFFFFFFF, 221), VendorElementList::kMaxElements);
  EXPECT_EQ(count(0x1000, 221), 1u);
  EXPECT_EQ(count(0x04, 221), 0u);
  EXPECT_EQ(count(0xFFFFFFFF, 48), 0u) << "only vendor-specific elements";
  DriverRequest bad = Get(1, 221);
  // Four bytes hold the mask but leave no id to filter by.
  bad.payload.resize(4);
  EXPECT_EQ(list.Handle(bad).error, ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace qel::sim
