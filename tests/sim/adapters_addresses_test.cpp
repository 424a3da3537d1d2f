// GetAdaptersAddresses over the world's network adapters: Windows' buffer
// protocol, the records and their strings inside the caller's buffer, a list
// that grows between calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/posix/iphlpapi.h"
#include "sim/world.h"

namespace qel::sim {
namespace {

// The four bits add up to 0xf, the flags value that the trace note in
// ListGrowingBetweenCallsKeepsTheRetryTooSmall spells out, so a change here has to be made there
// too.
constexpr ULONG kAllRecordsSkipped = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                         GAA_FLAG_SKIP_DNS_SERVER;

// Owns the zeroed memory that stands in for the caller's buffer and remembers its size, so that a
// test can check where the returned pointers lead. Copying is deleted because the destructor frees
// the block, and two copies would free it twice.
struct Buffer {
  // A request for 0 bytes still allocates one, since calloc may return null for zero, while size
  // keeps the 0 that was asked for.
  explicit Buffer(ULONG bytesWanted)
      : bytes(static_cast<BYTE*>(std::calloc(bytesWanted == 0 ? 1 : bytesWanted, 1))), size(bytesWanted) {}
  ~Buffer() { std::free(bytes); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  PIP_ADAPTER_ADDRESSES records() { return reinterpret_cast<PIP_ADAPTER_ADDRESSES>(bytes); }
  // Tells whether all n bytes from p lie in the buffer; ending exactly at its end is allowed. In a
  // buffer of 100 bytes, 39 bytes from offset 61 pass and from offset 62 they fail.
  bool Inside(const void* p, std::size_t n) const {
    const auto* b = static_cast<const BYTE*>(p);
    return b >= bytes && b + n <= bytes + size;
  }
  BYTE* bytes;
  ULONG size;
};

// Counts the units before the terminating zero, so a caller that wants the whole string's extent
// adds one. The loop has no bound of its own and relies on that zero being there.
std::size_t WideLength(const WCHAR* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The world is one object for the whole process. Resetting it on both sides of a test gives the
// default adapters at the start and keeps loaded scenarios, faults and list growth from reaching
// the next test.
class AdaptersAddressesTest : public ::testing::Test {
 protected:
  void SetUp() override { World::Instance().Reset(); }
  void TearDown() override { World::Instance().Reset(); }
};

TEST_F(AdaptersAddressesTest, BufferProtocolAndRecordsInsideTheBuffer) {
  ULONG size = 0;
  // Without a size pointer the call has nowhere to report the needed size, so it is an argument
  // error and not an overflow.
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, nullptr),
            static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  // A null buffer with size 0 is the size query: it fails with the overflow error and leaves the
  // needed size in `size`.
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  ASSERT_GT(size, sizeof(IP_ADAPTER_ADDRESSES));

  // One byte less than reported must still fail, which shows that the reported size is the exact
  // minimum. The failed call writes the same need back to smallSize.
  Buffer small(size - 1);
  ULONG smallSize = small.size;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, small.records(), &smallSize),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(smallSize, size);

  Buffer buf(size);
  ULONG bufSize = buf.size;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, buf.records(), &bufSize),
            static_cast<ULONG>(ERROR_SUCCESS));
  const IP_ADAPTER_ADDRESSES* a = buf.records();
  // The default world: the wireless adapter, then the virtual adapters of its
  // two Wi-Fi Direct interfaces.
  ASSERT_NE(a->Next, nullptr);
  // These checks are fatal because the lines below follow both pointers.
  ASSERT_NE(a->Next->Next, nullptr);
  EXPECT_EQ(a->Next->Next->Next, nullptr);
  EXPECT_STREQ(a->Next->AdapterName, "{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
  EXPECT_STREQ(a->Next->Next->AdapterName, "{5B3A6F12-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
  EXPECT_EQ(a->Length, sizeof(IP_ADAPTER_ADDRESSES));
  // 39 is the 38 characters of a GUID in braces plus the terminating zero.
  ASSERT_TRUE(buf.Inside(a->AdapterName, 39));
  EXPECT_STREQ(a->AdapterName, "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
  ASSERT_EQ(a->PhysicalAddressLength, 6u);
  EXPECT_EQ(std::memcmp(a->PhysicalAddress, "\x02\x10\x18\xaa\xbb\x01", 6), 0);
  EXPECT_EQ(a->IfType, static_cast<IFTYPE>(IF_TYPE_IEEE80211));
  EXPECT_EQ(a->OperStatus, IfOperStatusUp);
  // The first unit is checked before WideLength reads the string; then the whole string with its
  // terminator has to fit.
  for (const WCHAR* s : {a->DnsSuffix, a->Description, a->FriendlyName}) {
    ASSERT_TRUE(buf.Inside(s, sizeof(WCHAR)));
    EXPECT_TRUE(buf.Inside(s, (WideLength(s) + 1) * sizeof(WCHAR)));
  }
  EXPECT_EQ(std::u16string(a->FriendlyName), u"Wi-Fi");
  EXPECT_EQ(a->FirstUnicastAddress, nullptr);
}

TEST_F(AdaptersAddressesTest, ScenarioOrderAddressLengthsAndOtherAdapters) {
  std::string error;
  // "wireless_adapter": 1 is a zero-based index: it places the second entry of "adapters" between
  // the two other network adapters. The first entry is placed nowhere.
  ASSERT_TRUE(World::Instance().LoadScenarioText(R"({
    "adapters": [
      { "guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01" },
      { "guid": "{22222222-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:02",
        "network_address": "02 00 00 00 00 02 ff ee" }
    ],
    "network_adapters": [
      { "name": "loopback", "if_type": 24, "friendly_name": "Loopback \u00e9" },
      { "wireless_adapter": 1 },
      { "name": "{33333333-2222-3333-4444-555555555555}", "address": "0a0b0c0d0e0f" }
    ]})", &error)) << error;
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  Buffer buf(size);
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, buf.records(), &size),
            static_cast<ULONG>(ERROR_SUCCESS));
  struct Expected {
    const char* name;
    ULONG addressLength;
    IFTYPE type;
  };
  // Loopback has no address, hence length 0. The eight bytes of "network_address" win over the six
  // of "mac", and the entry without "if_type" comes out as Ethernet.
  const Expected expected[] = {
      {"loopback", 0, IF_TYPE_SOFTWARE_LOOPBACK},
      {"{22222222-2222-3333-4444-555555555555}", 8, IF_TYPE_IEEE80211},
      {"{33333333-2222-3333-4444-555555555555}", 6, IF_TYPE_ETHERNET_CSMACD},
      {"{11111111-2222-3333-4444-555555555555}", 6, IF_TYPE_IEEE80211},  // not placed: last
  };
  const IP_ADAPTER_ADDRESSES* a = buf.records();
  // The list and the table are walked in step. The fatal null check catches a list that is too
  // short, and the null check after the loop one that is too long.
  for (const Expected& e : expected) {
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(buf.Inside(a, sizeof(*a)));
    EXPECT_STREQ(a->AdapterName, e.name);
    EXPECT_EQ(a->PhysicalAddressLength, e.addressLength) << e.name;
    EXPECT_EQ(a->IfType, e.type) << e.name;
    a = a->Next;
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(std::u16string(buf.records()->FriendlyName), u"Loopback \u00e9");
}

TEST_F(AdaptersAddressesTest, ListGrowingBetweenCallsKeepsTheRetryTooSmall) {
  // Two adapters join at each of the next two calls, so the size learned from the first call is
  // out of date by the second.
  World::Instance().GrowAdapterList(2, 2);
  ULONG first = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, &first),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  Buffer a(first);
  ULONG second = a.size;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, a.records(), &second),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  EXPECT_GT(second, first);
  Buffer b(second);
  ULONG third = b.size;
  // The growth is used up: the size from the second call already covers all seven adapters, so the
  // third call fits.
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, b.records(), &third),
            static_cast<ULONG>(ERROR_SUCCESS));
  std::size_t count = 0;
  for (auto* r = b.records(); r != nullptr; r = r->Next) ++count;
  EXPECT_EQ(count, 3u + 2u * 2u);  // the default world's three, two more at each of two calls

  const auto trace = World::Instance().GetTrace().Records();
  // Fatal, because trace[2] is read next; the three records are the three calls above.
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[2].call, "GetAdaptersAddresses");
  EXPECT_EQ(trace[2].note, "family=0,flags=0xf,size_in=" + std::to_string(second) +
                               ",size=" + std::to_string(second) + ",adapters=7");
}

TEST_F(AdaptersAddressesTest, NoAdaptersAndRefusals) {
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(R"({"adapters": []})", &error)) << error;
  ULONG size = 0;
  // With no adapters there is no size to learn: the query reports no data instead of an overflow.
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_NO_DATA));

  // A bare name is enough to make the list non-empty. The fault has "times": 1, so the first call
  // gets error 8 and the next one answers the ordinary size query.
  ASSERT_TRUE(World::Instance().LoadScenarioText(
      R"({"adapters": [], "network_adapters": [{"name": "x"}],
          "service_faults": [{"call": "GetAdaptersAddresses", "error": 8, "times": 1}]})",
      &error)) << error;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, kAllRecordsSkipped, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  // The list is not empty here, so the refusal comes from the unknown address family alone.
  EXPECT_EQ(GetAdaptersAddresses(99, kAllRecordsSkipped, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace qel::sim
