// Handle information and adapter identification: QelWlanHandleInfo's size
// rules and flags, the "interface in use" check, QelWlanGetBsscfgIdxFromGuid
// over the forms of GUID text, and the adapter MAC address lookup with its
// growing adapter list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "DiscoveryTestSupport.h"
#include "HandleInfo.h"
#include "InternalTestSupport.h"
#include "sim/fault.h"
#include "sim/network_adapter.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::FaultRule;
using qel::sim::NetworkAdapter;
using qel::sim::ServiceFaultRule;
using qel::sim::World;

// Both texts are without braces, the form UuidFromStringW takes; adapter names put braces around
// them. This one is the simulator's default adapter, whose interface has index 0.
constexpr char kDefaultText[] = "5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B";
constexpr char kSecondText[] = "1F2E3D4C-5B6A-4798-8675-64534231200F";
// Joins the two halves of the index lookup: the adapter list gives this address for the second
// GUID, and the driver has it on interface 2.
const qel::sim::MacAddress kSecondMac = {0x06, 0x10, 0x18, 0xaa, 0xbb, 0x02};

class HandleInfoTest : public OpenHandleTest {
 protected:
  // A handle info record inside a larger block of 0xCC bytes.
  struct Block {
    // Size and Flags take 4 bytes each and Version 256, together 264. The other 136 bytes are
    // there to show a write past the record.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(400, 0xCC);
    QELWLAN_HANDLE_INFO* info() { return reinterpret_cast<QELWLAN_HANDLE_INFO*>(bytes.data()); }
  };
};

TEST_F(HandleInfoTest, SizeRules) {
  struct Case {
    uint32_t size;
    QELWLAN_STATUS status;
  };
  // 264 is the exact size and 263 one byte short of it. Zero has a status of its own. A larger
  // Size is accepted but does not widen what is written.
  for (const Case& c : {Case{264, QELWLANERR_OK}, Case{263, QELWLANERR_UNSUPPORTED},
                        Case{1, QELWLANERR_UNSUPPORTED}, Case{0, QELWLANERR_ARG},
                        Case{400, QELWLANERR_OK}}) {
    SCOPED_TRACE(c.size);
    World::Instance().GetTrace().Clear();
    Block b;
    b.info()->Size = c.size;
    EXPECT_EQ(QelWlanHandleInfo(handle_, b.info()), c.status);
    if (c.status == QELWLANERR_OK) {
      EXPECT_EQ(b.info()->Flags, QELWLAN_DI_P2P);
      EXPECT_STREQ(b.info()->Version, "7.35.180.11 (r1) QV-DRV");
      // The block was filled with 0xCC, so a zero in the last byte of Version must come from the
      // call.
      EXPECT_EQ(b.info()->Version[255], 0) << "zero fill behind the text";
    } else {
      EXPECT_TRUE(DriverRequests().empty());
      // Byte 4 is the first one behind Size: a refused size leaves the record as it was.
      EXPECT_EQ(b.bytes[4], 0xCC);
    }
    EXPECT_TRUE(std::all_of(b.bytes.begin() + 264, b.bytes.end(), [](uint8_t x) { return x == 0xCC; }))
        << "only the record's 264 bytes are written";
  }
  QELWLAN_HANDLE_INFO info{};
  info.Size = sizeof(info);
  EXPECT_EQ(QelWlanHandleInfo(nullptr, &info), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanHandleInfo(handle_, nullptr), QELWLANERR_NULL);
}

TEST_F(HandleInfoTest, PeerToPeerFlagAndInUse) {
  struct Case {
    const char* what;
    std::optional<uint32_t> ndp2p;  // nullopt: the driver does not know it
    bool p2pDev;
    QELWLAN_STATUS status;
    uint32_t flags;
  };
  // Only the value 1 means "in use"; 0, 2 and an unreadable variable let the call go on. The flag
  // then depends on whether the driver has "p2p_dev". In the last case Flags keeps the block's
  // 0xCC fill, because the call fails before setting it.
  const Case cases[] = {
      {"ndp2p 0", 0u, true, QELWLANERR_OK, QELWLAN_DI_P2P},
      {"ndp2p 2", 2u, true, QELWLANERR_OK, QELWLAN_DI_P2P},
      {"ndp2p unreadable", std::nullopt, true, QELWLANERR_OK, QELWLAN_DI_P2P},
      {"no p2p_dev", 0u, false, QELWLANERR_OK, 0},
      {"in use", 1u, true, QELWLANERR_INTERFACE_IN_USE, 0xCCCCCCCC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings back the variables that an earlier case removed. The handle opened in SetUp stays
    // usable across the reset.
    World::Instance().Reset();
    if (c.ndp2p) {
      Adapter().SetU32Variable("qel_ndp2p", *c.ndp2p);
    } else {
      Adapter().RemoveVariable("qel_ndp2p");
    }
    if (!c.p2pDev) Adapter().RemoveVariable("p2p_dev");
    LogCapture log;
    Block b;
    b.info()->Size = 264;
    EXPECT_EQ(QelWlanHandleInfo(handle_, b.info()), c.status);
    EXPECT_EQ(b.info()->Flags, c.flags);
    EXPECT_STREQ(b.info()->Version, "7.35.180.11 (r1) QV-DRV") << "the version is read first";
    const auto lines = log.Messages();
    const bool flagLine =
        std::find(lines.begin(), lines.end(), "QELWLAN_DI_P2P Flag is set") != lines.end();
    // The log line goes with the flag. The in-use case expects none, since its 0xCCCCCCCC is the
    // untouched fill and not a flag value.
    EXPECT_EQ(flagLine, c.flags == QELWLAN_DI_P2P);
    if (c.status != QELWLANERR_OK) {
      EXPECT_EQ(lines.back(), "QelWlanHandleInfo failed, error=QELWLANERR_INTERFACE_IN_USE");
    }
  }
}

TEST_F(HandleInfoTest, VersionAnswers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    // Built with an explicit length where it holds zeros, so that they take part in the comparison
    // instead of ending the text.
    std::string expected;  // the first bytes of Version
    bool terminated;
  };
  // Fills Version to its last byte and leaves no room for a terminator. A reader of Version
  // therefore has to stop at 256 bytes and cannot count on a NUL.
  const std::string longText(256, 'v');
  const Case cases[] = {
      {"text with NUL", {'a', 'b', 'c', 'd', 'e', 0}, std::string("abcde\0", 6), true},
      // Shorter than "ver" and its NUL: only the answer counts, zeros behind
      // it, never the request's bytes.
      {"two bytes", {'x', 'y'}, std::string("xy\0\0", 4), true},
      {"256 bytes", std::vector<uint8_t>(longText.begin(), longText.end()), longText,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Adapter().SetVariable("ver", c.answer);
    QELWLAN_HANDLE_INFO info{};
    info.Size = sizeof(info);
    // With 0x55 beforehand, the zeros behind a short answer can only come from the call.
    std::memset(info.Version, 0x55, sizeof(info.Version));
    ASSERT_EQ(QelWlanHandleInfo(handle_, &info), QELWLANERR_OK);
    EXPECT_EQ(std::string(info.Version, c.expected.size()), c.expected);
    EXPECT_EQ(std::memchr(info.Version, 0, sizeof(info.Version)) != nullptr, c.terminated);
  }
  // One rule serves all three rounds; only its error changes before it is added again.
  FaultRule refuse;
  refuse.variable = "ver";
  LogCapture log;
  // Two errors have a status of their own. ERROR_GEN_FAILURE stands for those without one, which
  // become QELWLANERR_WL.
  for (const auto& [error, status] : {std::pair{DWORD{ERROR_NOT_SUPPORTED}, QELWLANERR_UNSUPPORTED},
                                      std::pair{DWORD{ERROR_GEN_FAILURE}, QELWLANERR_WL},
                                      std::pair{DWORD{ERROR_NOT_ENOUGH_MEMORY}, QELWLANERR_MEM}}) {
    SCOPED_TRACE(error);
    Adapter().ClearFaults();
    World::Instance().GetTrace().Clear();
    refuse.error = error;
    Adapter().AddFault(refuse);
    QELWLAN_HANDLE_INFO info{};
    info.Size = sizeof(info);
    // Marks that show what a failed version read does to the record: Version is cleared, while
    // Flags keeps its 7.
    info.Version[0] = 'q';
    info.Flags = 7;
    log.Take();
    EXPECT_EQ(QelWlanHandleInfo(handle_, &info), status);
    EXPECT_EQ(info.Version[0], 0);
    EXPECT_EQ(info.Flags, 7u);
    EXPECT_EQ(RequestNames(), std::vector<std::string>{"get:ver"}) << "nothing after the version";
    const auto lines = log.Messages();
    ASSERT_FALSE(lines.empty());
    // The general status brings an extra log line that keeps the Windows error, here 31 for
    // ERROR_GEN_FAILURE, which the status alone would lose.
    if (status == QELWLANERR_WL) {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1], "undecoded wlerr with winerr 31 @ HandleInfo 48");
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines.back().rfind("QelWlanHandleInfo failed, error=", 0), 0u);
  }
}

// Adds a second adapter and, with the same MAC address, a second driver interface. The lookup runs
// from GUID text to GUID, from there to the MAC address in the adapter list, and then to the index
// the driver has for that address. Index 2 cannot be mistaken for the default interface's 0.
class BsscfgIndexTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    NetworkAdapter second;
    second.name = std::string("{") + kSecondText + "}";
    second.address.assign(kSecondMac.begin(), kSecondMac.end());
    World::Instance().AddNetworkAdapter(second);
    Adapter().AddInterface(kSecondMac, 2);
  }
  // The index starts as 0x1234, neither a valid answer here nor the failure value, so a call that
  // leaves it alone is noticed.
  QELWLAN_STATUS Get(const char* text, uint32_t* index) {
    *index = 0x1234;
    return QelWlanGetBsscfgIdxFromGuid(handle_, text, index);
  }
};

TEST_F(BsscfgIndexTest, GuidTextForms) {
  struct Case {
    std::string text;
    QELWLAN_STATUS status;
    uint32_t index;
  };
  const std::string second = kSecondText;
  // Braces are optional, and a missing closing one is accepted. In a longer path the first braced
  // part counts: the path with two of them gives the second adapter, not the GUID at its end. An
  // extra character inside the braces spoils the GUID, and 600 characters in front are refused
  // although a valid one follows. A well-formed GUID without an adapter gets QELWLANERR_NORESOURCE
  // instead of QELWLANERR_ARG.
  const Case cases[] = {
      {std::string("{") + kDefaultText + "}", QELWLANERR_OK, 0},
      {kDefaultText, QELWLANERR_OK, 0},
      {"{" + second + "}", QELWLANERR_OK, 2},
      {second, QELWLANERR_OK, 2},
      {"\\\\?\\SWD#WiFiDirect#" + second + "#{" + second + "}", QELWLANERR_OK, 2},
      {"\\\\?\\SWD#Wlan#{" + second + "}#{c7aa7d3b-3adb-4e6b-a8a1-8a3a6a37b2a1}", QELWLANERR_OK, 2},
      {"{" + second, QELWLANERR_OK, 2},
      {"{" + second + "x}", QELWLANERR_ARG, 0xFFFFFFFF},
      {"not a guid", QELWLANERR_ARG, 0xFFFFFFFF},
      {"", QELWLANERR_ARG, 0xFFFFFFFF},
      {"{}", QELWLANERR_ARG, 0xFFFFFFFF},
      {std::string(600, 'a') + "{" + second + "}", QELWLANERR_ARG, 0xFFFFFFFF},
      {"{00000000-0000-0000-0000-000000000001}", QELWLANERR_NORESOURCE, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    World::Instance().GetTrace().Clear();
    uint32_t index = 0;
    EXPECT_EQ(Get(c.text.c_str(), &index), c.status);
    EXPECT_EQ(index, c.index);
    const auto requests = DecodedRequests();
    // Parsing and the adapter lookup come before the driver is asked, so a text that fails either
    // of them sends no request.
    ASSERT_EQ(requests.size(), c.status == QELWLANERR_OK ? 1u : 0u);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0].name, "p2p_if");
      EXPECT_EQ(requests[0].bsscfg, 0u);
      // The driver is asked by MAC address: the request's data begins with the address found for
      // the GUID.
      const qel::sim::MacAddress mac = c.index == 2 ? kSecondMac : Adapter().Mac();
      ASSERT_GE(requests[0].payload.size(), 6u);
      EXPECT_TRUE(std::equal(mac.begin(), mac.end(), requests[0].payload.begin()));
    }
  }
  uint32_t index = 0;
  EXPECT_EQ(QelWlanGetBsscfgIdxFromGuid(nullptr, kDefaultText, &index), QELWLANERR_NULL);
  // Even a null handle or null text sets the index to the failure value, so a caller never goes on
  // with an old one.
  EXPECT_EQ(index, 0xFFFFFFFFu);
  index = 0;
  EXPECT_EQ(QelWlanGetBsscfgIdxFromGuid(handle_, nullptr, &index), QELWLANERR_NULL);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_EQ(QelWlanGetBsscfgIdxFromGuid(handle_, kDefaultText, nullptr), QELWLANERR_NULL);
}

TEST_F(BsscfgIndexTest, LogLines) {
  LogCapture log;
  uint32_t index = 0;
  ASSERT_EQ(Get((std::string("path#{") + kSecondText + "}#tail").c_str(), &index), QELWLANERR_OK);
  const std::string extracted = kSecondText;
  // The log names the GUID as cut out of the path, without braces. Each comparison in this test
  // expects just the lines written since the one before it.
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                " QelWlanGetBsscfgIdxFromGuid",
                "interface " + extracted + " MAC address=06:10:18:aa:bb:02",
                "QelWlanGetBsscfgIdxFromGuid get bsscfgIdx 2 for the interface '" + extracted + "'",
            }));
  EXPECT_EQ(Get("nonsense", &index), QELWLANERR_ARG);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                " QelWlanGetBsscfgIdxFromGuid",
                "QelWlanGetBsscfgIdxFromGuid failed to convert a GUID-string to a GUID, err=1705",
                "QelWlanGetBsscfgIdxFromGuid failed, error=QELWLANERR_ARG",
            }));

  // 1168 is ERROR_NOT_FOUND, the result GetAdapterMacAddress gives for a GUID that is not in the
  // list.
  EXPECT_EQ(Get("{00000000-0000-0000-0000-000000000001}", &index), QELWLANERR_NORESOURCE);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                " QelWlanGetBsscfgIdxFromGuid",
                "Couldn't get the MAC address for interface '00000000-0000-0000-0000-000000000001', err=1168",
                "QelWlanGetBsscfgIdxFromGuid failed, error=QELWLANERR_NORESOURCE",
            }));

  FaultRule refuse;
  refuse.variable = "p2p_if";
  refuse.error = ERROR_NOT_SUPPORTED;
  Adapter().AddFault(refuse);
  EXPECT_EQ(Get(kSecondText, &index), QELWLANERR_UNSUPPORTED);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  const auto lines = log.Messages();
  // Guards the index below, as `size() - 2` would wrap around on a shorter list. Just the last two
  // lines are checked, so others may come before them.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "QelWlanGetBsscfgIdxFromGuid 'p2p_if' failed, error=QELWLANERR_UNSUPPORTED");
  EXPECT_EQ(lines.back(), "QelWlanGetBsscfgIdxFromGuid failed, error=QELWLANERR_UNSUPPORTED");
}

TEST_F(BsscfgIndexTest, AdapterMacAddressLookup) {
  GUID second{};
  // UuidFromStringW takes 16-bit text through a non-const pointer, hence a writable copy. Widening
  // it character by character is enough for ASCII.
  std::u16string wide(kSecondText, kSecondText + std::strlen(kSecondText));
  ASSERT_EQ(UuidFromStringW(reinterpret_cast<RPC_WSTR>(wide.data()), &second), RPC_S_OK);
  BYTE mac[6] = {};
  ASSERT_EQ(GetAdapterMacAddress(&second, mac), ERROR_SUCCESS);
  EXPECT_TRUE(std::equal(kSecondMac.begin(), kSecondMac.end(), mac));
  // The default list fits the first buffer, so one call is enough.
  EXPECT_EQ(CountCalls("GetAdaptersAddresses"), 1u);

  // A matching adapter whose address is not 6 bytes ends the walk, even with
  // a good one of the same GUID behind it; names that do not parse are
  // passed over.
  World::Instance().Reset();
  // One address too long and one empty, so a check for "at least 6" or for "not empty" alone would
  // not pass.
  for (std::size_t length : {std::size_t{8}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    // Also drops the second adapter that SetUp added. It has the same GUID and a good address, and
    // would be found before the odd one.
    World::Instance().Reset();
    NetworkAdapter junk;
    junk.name = "lo";
    junk.address = {1, 2, 3, 4, 5, 6};
    World::Instance().AddNetworkAdapter(junk);
    NetworkAdapter odd;
    odd.name = std::string("{") + kSecondText + "}";
    odd.address.assign(length, 0x42);
    World::Instance().AddNetworkAdapter(odd);
    NetworkAdapter good = odd;
    good.address.assign(kSecondMac.begin(), kSecondMac.end());
    World::Instance().AddNetworkAdapter(good);
    std::memset(mac, 0x77, sizeof(mac));
    EXPECT_EQ(GetAdapterMacAddress(&second, mac), ERROR_BAD_LENGTH);
    EXPECT_EQ(mac[0], 0x77) << "not written";
    uint32_t index = 0;
    // Through the public function a bad address length looks the same as a missing adapter.
    EXPECT_EQ(Get(kSecondText, &index), QELWLANERR_NORESOURCE);
    EXPECT_EQ(index, 0xFFFFFFFFu);
  }
  World::Instance().Reset();
  const GUID missing = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(GetAdapterMacAddress(&missing, mac), ERROR_NOT_FOUND);
}

TEST_F(BsscfgIndexTest, GrowingAdapterListIsReadThreeTimesAtMost) {
  GUID guid = qel::sim::World::DefaultAdapterGuid();
  struct Case {
    uint32_t growCalls;  // calls on which the list grows past the size told
    DWORD error;
    std::size_t calls;
    QELWLAN_STATUS next;  // a lookup after it, with what growth is left
  };
  // Each call that meets growth fails, and the lookup gives up after the third. With 2 growths the
  // third call succeeds; with 3 it fails too, but they are then used up and the next lookup works.
  // With 10, the first lookup uses 3 and leaves 7, so the next one also meets growth three times
  // and fails.
  for (const Case& c : {Case{0, ERROR_SUCCESS, 1, QELWLANERR_OK},
                        Case{1, ERROR_SUCCESS, 2, QELWLANERR_OK},
                        Case{2, ERROR_SUCCESS, 3, QELWLANERR_OK},
                        Case{3, ERROR_BUFFER_OVERFLOW, 3, QELWLANERR_OK},
                        Case{10, ERROR_BUFFER_OVERFLOW, 3, QELWLANERR_NORESOURCE}}) {
    SCOPED_TRACE(c.growCalls);
    World::Instance().Reset();
    World::Instance().GetTrace().Clear();
    // Enough adapters that the first 15,360 bytes are short of them.
    for (int i = 0; i < 40 && c.growCalls > 0; ++i) {
      NetworkAdapter filler;
      // Counting from 10 to 49 keeps the number at two digits, so the last group has the 12 digits
      // a GUID needs.
      filler.name = "{00000000-0000-0000-0000-0000000000" + std::to_string(10 + i) + "}";
      filler.address = {0, 0, 0, 0, 0, static_cast<uint8_t>(i)};
      // The two texts make up most of the bulk: 160 characters of 2 bytes for 40 adapters are
      // 12,800 bytes, before the records themselves.
      filler.description = std::u16string(100, u'd');
      filler.friendlyName = std::u16string(60, u'f');
      World::Instance().AddNetworkAdapter(filler);
    }
    if (c.growCalls > 0) World::Instance().GrowAdapterList(5, c.growCalls);
    BYTE mac[6] = {};
    // Taken before the lookup so that the count afterwards shows each buffer released, those of
    // the failed tries included.
    const uint64_t blocks = qel::platform::heap::LiveBlocks();
    EXPECT_EQ(GetAdapterMacAddress(&guid, mac), c.error);
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks);
    EXPECT_EQ(CountCalls("GetAdaptersAddresses"), c.calls);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_TRUE(std::equal(Adapter().Mac().begin(), Adapter().Mac().end(), mac));
    }
    uint32_t index = 0;
    EXPECT_EQ(Get(kDefaultText, &index), c.next);
  }

  // Other errors of the service pass through; no buffer: ERROR_OUTOFMEMORY.
  World::Instance().Reset();
  ServiceFaultRule fail;
  fail.call = "GetAdaptersAddresses";
  fail.error = ERROR_NOT_SUPPORTED;
  World::Instance().Service().AddFault(fail);
  BYTE mac[6] = {};
  EXPECT_EQ(GetAdapterMacAddress(&guid, mac), ERROR_NOT_SUPPORTED);
  // Cleared first, so that the next error can only come from the failed allocation.
  World::Instance().Service().ClearFaults();
  qel::platform::heap::FailAfter(0);
  EXPECT_EQ(GetAdapterMacAddress(&guid, mac), ERROR_OUTOFMEMORY);
  // Turns the allocation failure off again; left on, it would reach the tests that run after this
  // one.
  qel::platform::heap::FailAfter(-1);
}

TEST(NarrowToWideTest, ConvertsOrReportsFailure) {
  WCHAR buffer[8];
  // The '#' fill tells the two failure results apart: a buffer set to empty and one not written at
  // all.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(NarrowToWide(buffer, "abc", 8, CP_UTF8), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Five bytes of UTF-8 become three characters, as C3 A9 is one of them, so the text is decoded
  // and not widened byte by byte.
  EXPECT_EQ(NarrowToWide(buffer, "\xc3\xa9t\xc3\xa9", 8, CP_UTF8), buffer);
  EXPECT_EQ(std::u16string(buffer), u"\u00e9t\u00e9");
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The size counts characters including the terminator: eight letters need nine places. On
  // failure the buffer is left empty, not holding part of the text.
  EXPECT_EQ(NarrowToWide(buffer, "abcdefgh", 8, CP_UTF8), nullptr) << "no room for the terminator";
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(NarrowToWide(nullptr, "abc", 8, CP_UTF8), nullptr);
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(NarrowToWide(buffer, nullptr, 8, CP_UTF8), nullptr);
  EXPECT_EQ(buffer[0], 0) << "no text: the buffer still reads as empty";
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // With a size of 0 not even the terminator may be written, so the return value is the only sign
  // of failure.
  EXPECT_EQ(NarrowToWide(buffer, "abc", 0, CP_UTF8), nullptr);
  EXPECT_EQ(buffer[0], u'#') << "no room: nothing written";
}

}  // namespace
