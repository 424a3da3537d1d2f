// Discovered-device lists: creation from the driver's device list answer,
// enumeration with its cursor, malformed and truncated entries, destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "sim/fault.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::DriverAnswer;
using qel::sim::DriverRequest;
using qel::sim::FaultAction;
using qel::sim::FaultRule;
using qel::sim::Framing;

// Tests of the list calls on the open handle of the base fixture, with a heap balance around each
// test. The baseline is taken once the handle is open, so a list that a test creates and does not
// destroy shows up as lost blocks in TearDown.
class DeviceListTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    // The base goes first so that the blocks of the initialised library and its open handle are
    // part of the baseline.
    OpenHandleTest::SetUp();
    blocks_ = qel::platform::heap::LiveBlocks();
  }
  void TearDown() override {
    // Ends a simulated allocation failure that may still be armed, so that the clean-up below and
    // the close in the base class run with a working heap.
    qel::platform::heap::FailAfter(-1);
    Adapter().SetCommandHandler(kListFetch, {});
    // Compared before the base TearDown: closing the handle frees blocks that the baseline counts,
    // and the balance would no longer match.
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_) << "heap blocks were lost";
    OpenHandleTest::TearDown();
  }

  // The driver answers the fetch with `answer` (the simulated driver refuses
  // a fetch without room for it, naming the length it needs).
  void Answer(Bytes answer) {
    // The lambda keeps its own copy of the answer because the handler outlives this call. It
    // serves both commands of a create, the probe for the length and the fetch itself.
    Adapter().SetCommandHandler(kListFetch, [answer](const DriverRequest& r) {
      EXPECT_EQ(r.value, 1u) << "the P2P device's bsscfg index";
      return DriverAnswer::Ok(answer);
    });
  }

  // Returns null when the create fails, since EXPECT does not end the test; callers that go on to
  // use the list assert on it first. The caller destroys the list.
  QELWLAN_DISCOVERED_DEVICE_LIST Create() {
    QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
    EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list), QELWLANERR_OK);
    return list;
  }

  // Sets Size before each call because the library refuses a record of another size. Tests of a
  // wrong Size therefore call the API directly.
  static QELWLAN_STATUS Enum(QELWLAN_DISCOVERED_DEVICE_LIST list, uint32_t index,
                             QELWLAN_DISCOVERED_DEVICE* out) {
    out->Size = sizeof(QELWLAN_DISCOVERED_DEVICE);
    return QelWlanDiscoveredDeviceListEnum(list, out, index);
  }

  // The ASSERT leaves only this helper, not the test that called it; it keeps memcmp from reading
  // through a null address.
  static void ExpectPeer(const QELWLAN_DISCOVERED_DEVICE& d, const Peer& p) {
    ASSERT_NE(d.Address, nullptr);
    EXPECT_EQ(0, std::memcmp(d.Address, p.mac.data(), 6));
    // Compares pointers, not bytes: the address must point into the entry itself, at offset 16,
    // rather than at a copy.
    EXPECT_EQ(d.Address, d.Entry + 16);
    EXPECT_EQ(d.Rssi, p.rssi);
    EXPECT_EQ(Bytes(d.BeaconIes, d.BeaconIes + d.BeaconIesLength), p.beacon);
    EXPECT_EQ(Bytes(d.ProbeResponseIes, d.ProbeResponseIes + d.ProbeResponseIesLength), p.probe);
  }

  std::uint64_t blocks_ = 0;
};

// Walks one list through each kind of cursor move, with the log on so that the failed calls can be
// counted at the end.
TEST_F(DeviceListTest, EnumeratesInDriverOrderWithRewindSkipAndRepeat) {
  const auto peers = ThreePeers();
  Answer(ListAnswer(Entries(peers)));
  LogCapture log;
  QELWLAN_DISCOVERED_DEVICE_LIST list = Create();
  ASSERT_NE(list, nullptr);
  // The fetch command appears twice for one create: the first is refused and names the length
  // needed, the second has a buffer of that length.
  EXPECT_EQ(RequestNames(), (std::vector<std::string>{"get:qel_ndp2p", "get:p2p_dev",
                                                       "cmdq:0e050106", "cmdq:0e050106"}));
  QELWLAN_DISCOVERED_DEVICE d{};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Enum(list, i, &d), QELWLANERR_OK) << i;
    ExpectPeer(d, peers[i]);
  }
  QELWLAN_DISCOVERED_DEVICE untouched{};
  EXPECT_EQ(Enum(list, 3, &untouched), QELWLANERR_BUFOVERFLOW);
  EXPECT_EQ(untouched.Entry, nullptr) << "a failed enumeration leaves the record alone";

  // index -> peer: rewind, the same index twice, skip forward, rewind again.
  for (uint32_t i : {2u, 0u, 0u, 2u, 1u, 1u}) {
    // After the failed index 3, asking for 2 has to rewind. Then 0 rewinds, 0 repeats, 2 skips
    // over entry 1, 1 rewinds and 1 repeats.
    ASSERT_EQ(Enum(list, i, &d), QELWLANERR_OK) << i;
    ExpectPeer(d, peers[i]);
  }
  EXPECT_EQ(Enum(list, 5, &d), QELWLANERR_BUFOVERFLOW);
  ASSERT_EQ(Enum(list, 2, &d), QELWLANERR_OK) << "rewinds after running off the end";
  ExpectPeer(d, peers[2]);

  // Argument checks do not move the cursor: index 0 after them still needs
  // no rewind to be right, and index 2 follows a rewind.
  d.Size = 0;
  EXPECT_EQ(QelWlanDiscoveredDeviceListEnum(list, &d, 0), QELWLANERR_ARG);
  d.Size = sizeof(d) + 1;
  EXPECT_EQ(QelWlanDiscoveredDeviceListEnum(list, &d, 0), QELWLANERR_ARG);
  EXPECT_EQ(QelWlanDiscoveredDeviceListEnum(list, nullptr, 0), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanDiscoveredDeviceListEnum(nullptr, &d, 0), QELWLANERR_NULL);
  ASSERT_EQ(Enum(list, 0, &d), QELWLANERR_OK);
  ExpectPeer(d, peers[0]);

  EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);
  EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(nullptr), QELWLANERR_NULL);
  const auto lines = log.Messages();
  // The two overflows are index 3 and index 5 above.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "QelWlanDiscoveredDeviceListEnum failed, error=QELWLANERR_BUFOVERFLOW"),
            2);
  // One line for Size 0 and one for a Size that is a byte too large; the null arguments are
  // reported under another error and are not counted here.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "QelWlanDiscoveredDeviceListEnum failed, error=QELWLANERR_ARG"),
            2);
  EXPECT_EQ(lines.back(), "QelWlanDestroyDiscoveredDeviceList failed, error=QELWLANERR_NULL");
}

// Entry 1 of three is spoiled; entry 0 is still handed out, the list ends at
// entry 1 and never reads past the received bytes (the address sanitizer
// build checks the reads).
TEST_F(DeviceListTest, MalformedEntryEndsTheList) {
  // `at` is a byte offset within entry 1, and `value` replaces the 32-bit little-endian field
  // there: 76 and 80 are the offset and length of the beacon elements, 84 and 88 those of the
  // probe response elements.
  struct Case {
    const char* what;
    std::uint32_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"beacon length past the data", 80, 5000},
      {"probe length past the data", 88, 0x7FFFFFFF},
      // 96 + 0xFFFFFFF0 + 0x6A wraps to 0xFA in 32 bits: a short, sane-looking entry.
      {"element lengths that wrap the entry length", 80, 0xFFFFFFF0},
      {"beacon offset outside the entry", 76, 4000},
      {"probe offset plus length outside the entry", 84, 97},
      {"probe offset outside the entry", 84, 0xFFFFFFFF},
  };
  const auto peers = ThreePeers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes entries = Entries(peers);
    // Entries lie back to back, so the size of entry 0 is also the position of entry 1.
    const std::size_t second = DeviceEntry(peers[0]).size();
    PutLe32(entries, second + c.at, c.value);
    // The wrap needs both lengths changed. In 32 bits 0x60 + 0xFFFFFFF0 gives 0x50, and adding
    // 0x6A gives 0xBA, so a 32-bit sum would take the entry for one of 186 bytes. Only this case
    // uses the value 0xFFFFFFF0, which is why it can select the second patch.
    if (c.value == 0xFFFFFFF0) PutLe32(entries, second + 88, 0x6A);
    Answer(ListAnswer(entries));
    QELWLAN_DISCOVERED_DEVICE_LIST list = Create();
    ASSERT_NE(list, nullptr);
    QELWLAN_DISCOVERED_DEVICE d{};
    ASSERT_EQ(Enum(list, 0, &d), QELWLANERR_OK);
    ExpectPeer(d, peers[0]);
    EXPECT_EQ(Enum(list, 1, &d), QELWLANERR_BUFOVERFLOW);
    // Entry 2 is intact, but its position follows from the length of entry 1, which cannot be
    // relied on.
    EXPECT_EQ(Enum(list, 2, &d), QELWLANERR_BUFOVERFLOW) << "no skipping over a bad entry";
    EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);
  }
}

TEST_F(DeviceListTest, TotalLengthIsCutToTheReceivedBytes) {
  // `total` is written into the answer's length field and `keep` cuts the answer itself, so each
  // case sets what the driver claims against what it delivers.
  struct Case {
    const char* what;
    std::uint32_t total;
    std::size_t keep;  // bytes of the answer the driver sends
    std::size_t devices;
  };
  const auto peers = ThreePeers();
  const Bytes all = ListAnswer(Entries(peers));
  // The end of entry 0 in the answer, after the 12-byte header. The length field counts entries
  // without that header, so `first - 12` covers exactly one device.
  const std::size_t first = 12 + DeviceEntry(peers[0]).size();
  const Case cases[] = {
      {"claims more than was sent", 0xFFFFFFF0, all.size(), 3},
      {"answer ends inside entry 1", 0xFFFFFFF0, first + 50, 1},
      {"total shorter than the entries", static_cast<std::uint32_t>(first - 12), all.size(), 1},
      {"total below one entry", 95, all.size(), 0},
      {"answer shorter than its header", 0, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes answer(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // The length field occupies bytes 4 to 7, so it can only be patched when at least 8 bytes were
    // kept.
    if (answer.size() >= 8) PutLe32(answer, 4, c.total);
    Answer(answer);
    QELWLAN_DISCOVERED_DEVICE_LIST list = Create();
    // Even an answer that stops inside its header gives a valid, empty list and not a failed
    // create.
    ASSERT_NE(list, nullptr);
    QELWLAN_DISCOVERED_DEVICE d{};
    std::size_t n = 0;
    // The bound on n protects the index into `peers` should the library hand out more entries than
    // were sent.
    while (n < peers.size() && Enum(list, static_cast<uint32_t>(n), &d) == QELWLANERR_OK) {
      ExpectPeer(d, peers[n++]);
    }
    EXPECT_EQ(n, c.devices);
    // Needed for the full list too: there the loop stops at its own bound of 3 without having
    // asked for index 3.
    EXPECT_EQ(Enum(list, static_cast<uint32_t>(n), &d), QELWLANERR_BUFOVERFLOW);
    EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);
  }
}

TEST_F(DeviceListTest, EntriesWithoutElementsAreNinetySixBytes) {
  const std::vector<Peer> peers = {{{1, 2, 3, 4, 5, 6}, -10, {}, {}}, {{6, 5, 4, 3, 2, 1}, 0, {}, {}}};
  Answer(ListAnswer(Entries(peers)));
  QELWLAN_DISCOVERED_DEVICE_LIST list = Create();
  QELWLAN_DISCOVERED_DEVICE d{};
  ASSERT_EQ(Enum(list, 1, &d), QELWLANERR_OK);
  ExpectPeer(d, peers[1]);
  QELWLAN_DISCOVERED_DEVICE d0{};
  ASSERT_EQ(Enum(list, 0, &d0), QELWLANERR_OK);
  // Both records point into the same received data, so their distance is the length of entry 0:
  // the fixed part alone, with no padding.
  EXPECT_EQ(d.Entry - d0.Entry, 96);
  EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);
}

TEST_F(DeviceListTest, CreateFailures) {
  // One way for a create to fail. `fetches` tells how far it got: 0 means it stopped at p2p_dev, 1
  // at the probe, 2 at the fetch proper.
  struct Case {
    const char* what;
    std::optional<FaultRule> fault;
    std::optional<Bytes> answer;  // nullopt: no fetch handler (refused, not supported)
    QELWLAN_STATUS status;
    std::size_t fetches;  // list fetch commands sent, probe included
    const char* undecoded = nullptr;  // the result decoder's line naming the call site
  };
  const Bytes answer = ListAnswer(Entries(ThreePeers()));
  // A last argument of 1 in DriverFault lets the probe pass, so that the fault meets the second
  // command. "Fetch still too small" needs no such skip: the probe is told 20 bytes, and the fetch
  // with 20 bytes is refused again.
  const Case cases[] = {
      {"p2p_dev unreadable",
       DriverFault("p2p_dev", {}, FaultAction::Refuse, ERROR_NOT_SUPPORTED), answer,
       QELWLANERR_UNSUPPORTED, 0},
      {"p2p_dev refused otherwise",
       DriverFault("p2p_dev", {}, FaultAction::Refuse, ERROR_GEN_FAILURE), answer,
       QELWLANERR_WL, 0, "undecoded wlerr with winerr 31 @ DiscoverDevices 618"},
      {"fetch not supported", {}, std::nullopt, QELWLANERR_UNSUPPORTED, 1},
      {"probe accepted without data", DriverFault({}, kListFetch, FaultAction::NoData, 0),
       answer, QELWLANERR_MEM, 1},
      {"probe refused otherwise",
       DriverFault({}, kListFetch, FaultAction::Refuse, ERROR_GEN_FAILURE), answer,
       QELWLANERR_WL, 1, "undecoded wlerr with winerr 31 @ DiscoverDevices 536"},
      {"driver needs 0 bytes",
       DriverFault({}, kListFetch, FaultAction::NeedLength, ERROR_INSUFFICIENT_BUFFER, 0),
       answer, QELWLANERR_BADSTATE, 1},
      {"probe refused for room, no length named",
       DriverFault({}, kListFetch, FaultAction::Refuse, ERROR_INSUFFICIENT_BUFFER), answer,
       QELWLANERR_BADSTATE, 1},
      {"fetch still too small",
       DriverFault({}, kListFetch, FaultAction::NeedLength, ERROR_MORE_DATA, 20), answer,
       QELWLANERR_WL, 2, "undecoded wlerr -2 @ DiscoverDevices 563"},
      {"fetch refused otherwise",
       DriverFault({}, kListFetch, FaultAction::Refuse, ERROR_GEN_FAILURE, 0, 1), answer,
       QELWLANERR_WL, 2, "undecoded wlerr with winerr 31 @ DiscoverDevices 563"},
      {"fetch without data", DriverFault({}, kListFetch, FaultAction::NoData, 0, 0, 1),
       answer, QELWLANERR_MEM, 2},
  };
  LogCapture log;
  // One log capture serves all cases, as Messages returns only the lines added since the previous
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel::sim::World::Instance().GetTrace().Clear();
    Adapter().ClearFaults();
    if (c.fault) Adapter().AddFault(*c.fault);
    if (c.answer) {
      Answer(*c.answer);
    } else {
      // Removes the handler of the case before, which would otherwise answer the fetch and let the
      // create succeed.
      Adapter().SetCommandHandler(kListFetch, {});
    }
    // A made-up pointer that is compared but not followed. It shows that a failed create leaves
    // the caller's variable alone and does not even set it to null.
    auto* sentinel = reinterpret_cast<QELWLAN_DISCOVERED_DEVICE_LIST>(0x77);
    QELWLAN_DISCOVERED_DEVICE_LIST list = sentinel;
    EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list), c.status);
    EXPECT_EQ(list, sentinel);
    EXPECT_EQ(CountCommands(kListFetch), c.fetches);
    std::vector<std::string> undecoded;
    for (const auto& line : log.Messages()) {
      if (line.rfind("undecoded", 0) == 0) undecoded.push_back(line);
    }
    // Compares whole vectors, so a case that names no line also fails if the decoder logs one.
    EXPECT_EQ(undecoded, c.undecoded != nullptr ? std::vector<std::string>{c.undecoded}
                                                : std::vector<std::string>{});
  }
  Adapter().ClearFaults();
}

TEST_F(DeviceListTest, ArgumentsInUseAndHeapFailures) {
  Answer(ListAnswer(Entries(ThreePeers())));
  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(nullptr, nullptr, &list), QELWLANERR_NULL);
  // Has to come before the next create, whose requests would fill the trace that SetUp cleared.
  EXPECT_TRUE(DriverRequests().empty()) << "nothing is sent for a null handle";
  EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, nullptr), QELWLANERR_NULL);

  Adapter().SetU32Variable("qel_ndp2p", 1);
  // The same call as just above, now with another result: an interface in use is reported ahead of
  // the missing output pointer.
  EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, nullptr),
            QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list),
            QELWLANERR_INTERFACE_IN_USE);
  Adapter().SetU32Variable("qel_ndp2p", 2);
  ASSERT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list), QELWLANERR_OK);
  EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);
  ASSERT_TRUE(Adapter().RemoveVariable("qel_ndp2p"));
  list = nullptr;
  ASSERT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list), QELWLANERR_OK)
      << "an unreadable qel_ndp2p does not stop the operation";
  EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);

  // The answer buffer (0) and the list context (1) each fail once.
  for (long nth : {0L, 1L}) {
    SCOPED_TRACE(nth);
    auto* sentinel = reinterpret_cast<QELWLAN_DISCOVERED_DEVICE_LIST>(0x77);
    list = sentinel;
    // With 0 the first allocation fails; with 1 the answer buffer is obtained and the list context
    // fails, so the buffer has to be released again. The heap balance in TearDown would show it if
    // it were not.
    qel::platform::heap::FailAfter(nth);
    EXPECT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list), QELWLANERR_MEM);
    qel::platform::heap::FailAfter(-1);
    EXPECT_EQ(list, sentinel);
  }
}

}  // namespace
