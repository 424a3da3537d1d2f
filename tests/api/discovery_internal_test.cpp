// Peer discovery through the exports: the start sequence and its parameter
// block, argument precedence, the state machine with cancel, the result
// event with good and bad headers, the dump in the log, and a result that
// arrives while other threads start and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "sim/fault.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::DriverAnswer;
using qel::sim::DriverRequest;
using qel::sim::FaultAction;
using qel::sim::FaultRule;
using qel::sim::World;

// What one completion callback saw, copied inside the callback.
struct DiscoveryCompletion {
  // The starting value equals no promise about the outcome: Callback overwrites it, and listNull,
  // from the result before the record is stored.
  QELWLAN_STATUS status = 0;
  bool listNull = true;
  std::vector<Peer> peers;
};

// Collects what the completion callbacks deliver. Callback runs on the library's notification
// thread and appends under mu; the test thread empties the collection with Take, normally after
// flushing the notification service so that the callback has finished.
struct DiscoveryRecorder {
  std::mutex mu;
  std::vector<DiscoveryCompletion> completions;
  // Runs inside the callback, after the devices were copied.
  std::function<void()> inside;

  // Static, so that it can be passed as a plain function pointer; the recorder itself travels in
  // the Context field of the parameters and must outlive the discovery.
  static void QELWLAN_CALL Callback(void* context, QELWLAN_DISCOVERY_RESULT* result) {
    auto* self = static_cast<DiscoveryRecorder*>(context);
    DiscoveryCompletion c;
    c.status = result->Status;
    c.listNull = result->DeviceList == nullptr;
    QELWLAN_DISCOVERED_DEVICE d{};
    // Size has to be set before the enumeration, as for the other versioned structures of this
    // API. The loop then runs until the first index that is refused: with three devices, 0 to 2
    // succeed and 3 ends it.
    d.Size = sizeof(d);
    for (uint32_t i = 0; result->DeviceList != nullptr &&
                         QelWlanDiscoveredDeviceListEnum(result->DeviceList, &d, i) == QELWLANERR_OK;
         ++i) {
      Peer p{};
      std::memcpy(p.mac.data(), d.Address, 6);
      p.rssi = d.Rssi;
      // The element bytes are copied, not just their pointers, because the library destroys the
      // list once the callback has returned.
      p.beacon.assign(d.BeaconIes, d.BeaconIes + d.BeaconIesLength);
      p.probe.assign(d.ProbeResponseIes, d.ProbeResponseIes + d.ProbeResponseIesLength);
      c.peers.push_back(std::move(p));
    }
    // The hook is copied under the lock but called after it is released, so it may call Take or
    // back into the library without holding mu. The completion is stored first, so it is already
    // visible to the hook.
    std::function<void()> inside;
    {
      std::lock_guard lock(self->mu);
      self->completions.push_back(std::move(c));
      inside = self->inside;
    }
    if (inside) inside();
  }
  // Hands over the completions and leaves the recorder empty, so a later call reports just what
  // arrived since this one. An empty answer therefore proves that no callback came in between.
  std::vector<DiscoveryCompletion> Take() {
    std::lock_guard lock(mu);
    return std::exchange(completions, {});
  }
};

// Compares position by position, so the order of the devices counts as well as their address,
// signal strength and both element blocks.
bool SamePeers(const std::vector<Peer>& a, const std::vector<Peer>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mac != b[i].mac || a[i].rssi != b[i].rssi || a[i].beacon != b[i].beacon ||
        a[i].probe != b[i].probe) {
      return false;
    }
  }
  return true;
}

// Fixture in which the simulated driver accepts start and abort commands but produces no result by
// itself. A test calls Start, raises the result with Complete and reads the outcome from
// recorder_, which gives it full control over when a discovery ends.
class DiscoveryTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    // The driver accepts start and abort; the tests raise the result event.
    Adapter().SetCommandHandler(kDiscoveryStart, [](const DriverRequest&) { return DriverAnswer::Ok(); });
    Adapter().SetCommandHandler(kDiscoveryAbort, [](const DriverRequest&) { return DriverAnswer::Ok(); });
    params_.Size = sizeof(params_);
    params_.Callback = &DiscoveryRecorder::Callback;
    params_.Context = &recorder_;
    // Start passes this same block each time, so a test that changes a field affects its later
    // starts too.
    params_.TimeoutMs = 3000;
  }
  void TearDown() override {
    // Back to idle, so that no callback outlives the fixture.
    Complete(ResultEvent({}, {.count = 0}));
    // The handlers are removed after the last result was processed. This also drops the handler of
    // the race test, which refers to a local variable of that test.
    Adapter().SetCommandHandler(kDiscoveryStart, {});
    Adapter().SetCommandHandler(kDiscoveryAbort, {});
    OpenHandleTest::TearDown();
  }
  // Raises event 94 with `data` and waits until it has been handled.
  void Complete(const Bytes& data) {
    Adapter().RaiseEvent(94, data, Adapter().Mac());
    // Without the flush, a Take right after Complete could run before the notification thread has
    // called the callback.
    World::Instance().Service().Flush();
  }
  QELWLAN_STATUS Start() { return QelWlanDiscoverDevices(handle_, &params_); }

  DiscoveryRecorder recorder_;
  QELWLAN_DISCOVER_PARAMS params_{};
};

// Checks the order and content of what a start sends to the driver. The event mask is written
// before the start command, so the result event is already enabled when the discovery begins.
TEST_F(DiscoveryTest, StartSendsTheRequestsAndTheParameterBlock) {
  const uint8_t target[6] = {0x02, 0x90, 0x4c, 0x11, 0x22, 0xfe};
  struct Case {
    const uint8_t* target;
    uint32_t timeout;
  };
  // The cases cover no target and a target, and the two extreme timeouts, which must reach the
  // driver unchanged instead of being replaced or clamped.
  for (const Case& c : {Case{nullptr, 3000}, Case{target, 0}, Case{target, 0xFFFFFFFF}}) {
    SCOPED_TRACE(c.timeout);
    World::Instance().GetTrace().Clear();
    // The mask is reset in each round because the previous start has set bit 94 in it. Bit 94 lies
    // in byte 11 (94 / 8) at bit 6 (94 % 8), so 0x02 there must become 0x02 | 0x40 = 0x42, with
    // the other 15 bytes kept.
    Adapter().SetVariable("event_msgs", Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0x02, 0, 0, 0, 0xF0});
    params_.TargetDevice = c.target;
    params_.TimeoutMs = c.timeout;
    ASSERT_EQ(Start(), QELWLANERR_OK);
    EXPECT_EQ(RequestNames(), (std::vector<std::string>{"get:qel_ndp2p", "get:p2p_dev", "get:event_msgs",
                                                         "set:event_msgs", "cmd:0e050105"}));
    const auto requests = DecodedRequests();
    // An assertion that stops the test, since the checks below index entries 3 and 4.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].payload, (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0x42, 0, 0, 0, 0xF0}))
        << "bit 94 joins the bits already set";
    // The expected block starts as zeros and is compared whole, so without a target the words at
    // 16 and 20 and the bytes from 36 on must be zero.
    Bytes block(80, 0);
    PutLe32(block, 0, 0x00240180);
    PutLe32(block, 4, 3);
    PutLe32(block, 8, 3);
    PutLe32(block, 12, c.timeout);
    if (c.target != nullptr) {
      // The word at 16 is 36, the position at which the six address bytes begin; they fill 36 to
      // 41, and the byte after them is 1.
      PutLe32(block, 16, 36);
      PutLe32(block, 20, 1);
      std::memcpy(&block[36], c.target, 6);
      block[42] = 1;
    }
    EXPECT_EQ(requests[4].value, 1u) << "the P2P device's bsscfg index";
    EXPECT_EQ(requests[4].payload, block);
    // Ends this discovery so that the next round's start is not refused with BADSTATE.
    Complete(ResultEvent({}, {.count = 0}));
    EXPECT_EQ(recorder_.Take().size(), 1u);
  }
}

// Each row breaks several rules at once or just one, and the status shows which check comes first:
// interface in use, then Size, then Callback, then the running state. Only the value 1 of
// qel_ndp2p blocks the call; 0, 2 and an unreadable variable let it go on.
TEST_F(DiscoveryTest, ArgumentPrecedence) {
  struct Case {
    const char* what;
    uint32_t ndp2p;  // value of qel_ndp2p; 99: unreadable
    uint32_t size;
    bool callback;
    // True when another discovery is started before the call under test.
    bool running;
    QELWLAN_STATUS status;
  };
  const uint32_t good = sizeof(QELWLAN_DISCOVER_PARAMS);
  const Case cases[] = {
      {"in use beats everything", 1, 39, false, true, QELWLANERR_INTERFACE_IN_USE},
      {"in use with good params", 1, good, true, false, QELWLANERR_INTERFACE_IN_USE},
      {"size beats callback", 0, 0, false, true, QELWLANERR_ARG},
      {"size 41", 2, 41, true, false, QELWLANERR_ARG},
      {"callback beats state", 0, good, false, true, QELWLANERR_NULL},
      {"running", 0, good, true, true, QELWLANERR_BADSTATE},
      {"unreadable qel_ndp2p goes on", 99, good, true, false, QELWLANERR_OK},
      {"qel_ndp2p 2 goes on", 2, good, true, false, QELWLANERR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set back to 0 first, because the preparatory start would itself be refused if the previous
    // row had left 1 behind.
    Adapter().SetU32Variable("qel_ndp2p", 0);
    if (c.running) {
      ASSERT_EQ(Start(), QELWLANERR_OK);
    }
    if (c.ndp2p == 99) {
      Adapter().RemoveVariable("qel_ndp2p");
    } else {
      Adapter().SetU32Variable("qel_ndp2p", c.ndp2p);
    }
    // Cleared after the preparatory start, so that its command is not counted for the call under
    // test.
    World::Instance().GetTrace().Clear();
    // Works on a copy, so the bad values of a row do not leak into the preparatory start of the
    // next one.
    QELWLAN_DISCOVER_PARAMS p = params_;
    p.Size = c.size;
    if (!c.callback) p.Callback = nullptr;
    EXPECT_EQ(QelWlanDiscoverDevices(handle_, &p), c.status);
    EXPECT_EQ(CountCommands(kDiscoveryStart), c.status == QELWLANERR_OK ? 1u : 0u);
    Complete(ResultEvent({}, {.count = 0}));
    // A completion belongs to whichever start was accepted. In the row "running" the second call
    // is refused, yet the first discovery still delivers one; in "in use with good params" nothing
    // was started and none may arrive.
    EXPECT_EQ(recorder_.Take().size(), c.running || c.status == QELWLANERR_OK ? 1u : 0u);
  }
  World::Instance().GetTrace().Clear();
  // Null arguments are refused before anything is asked of the driver, not even qel_ndp2p.
  EXPECT_EQ(QelWlanDiscoverDevices(nullptr, &params_), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanDiscoverDevices(handle_, nullptr), QELWLANERR_NULL);
  EXPECT_TRUE(DriverRequests().empty());
}

// Lets the driver refuse one step of the start sequence at a time. Whatever the step, the status
// must reflect the driver's error, and the handle must return to idle without a callback.
TEST_F(DiscoveryTest, FailedStartLeavesTheHandleIdle) {
  struct Case {
    const char* what;
    FaultRule fault;
    QELWLAN_STATUS status;
  };
  // Builds a refusal for either a variable or a command; the one not meant is left empty.
  auto on = [](std::optional<std::string> var, std::optional<std::uint32_t> cmd, DWORD error) {
    return DriverFault(std::move(var), cmd, FaultAction::Refuse, error);
  };
  FaultRule maskWrite = on("event_msgs", {}, ERROR_GEN_FAILURE);
  // Limits the fault to writes. Otherwise the read of event_msgs that comes before would fail
  // already, and the write would never be reached.
  maskWrite.framing = qel::sim::Framing::Set;
  const Case cases[] = {
      {"p2p_dev", on("p2p_dev", {}, ERROR_NOT_SUPPORTED), QELWLANERR_UNSUPPORTED},
      {"event mask read", on("event_msgs", {}, ERROR_GEN_FAILURE), QELWLANERR_WL},
      {"event mask write", maskWrite, QELWLANERR_WL},
      {"start command", on({}, kDiscoveryStart, ERROR_NOT_ENOUGH_MEMORY), QELWLANERR_MEM},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Adapter().AddFault(c.fault);
    EXPECT_EQ(Start(), c.status);
    const auto lines = log.Messages();
    // ERROR_GEN_FAILURE is 31 and has no status of its own here, so it becomes QELWLANERR_WL and
    // its number is kept in the log. The other two errors map to specific statuses.
    if (c.status == QELWLANERR_WL) {
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "undecoded wlerr with winerr 31 @ DiscoverDevices 243"),
                lines.end());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("QelWlanDiscoverDevices failed, error=", 0), 0u);
    Adapter().ClearFaults();
    // A well-formed result now must find no discovery to complete, and the cancel below confirms
    // the idle state from the other side.
    Complete(ResultEvent(Entries(ThreePeers()), {.count = 3}));
    EXPECT_TRUE(recorder_.Take().empty()) << "no callback for a refused start";
    EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_BADSTATE);
  }
  ASSERT_EQ(Start(), QELWLANERR_OK) << "the handle is still usable";
}

TEST_F(DiscoveryTest, CompletionHandsOverTheDevicesOnce) {
  const auto peers = ThreePeers();
  ASSERT_EQ(Start(), QELWLANERR_OK);
  EXPECT_EQ(Start(), QELWLANERR_BADSTATE) << "one discovery at a time";
  Complete(ResultEvent(Entries(peers), {.count = 3}));
  auto done = recorder_.Take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, QELWLANERR_OK);
  EXPECT_TRUE(SamePeers(done[0].peers, peers));

  // Entries need not follow the header directly.
  Bytes gap(40, 0xEE);
  // The entries are moved back by 40 filler bytes, so reading from the end of the 24-byte header
  // would meet 0xEE instead of a device.
  const Bytes entries = Entries(peers);
  gap.insert(gap.end(), entries.begin(), entries.end());
  ASSERT_EQ(Start(), QELWLANERR_OK);
  // Here first is 64, counted from the start of the header. Although count says 1, all three
  // devices are expected: the total size bounds the walk, while count matters for being zero or
  // not.
  Complete(ResultEvent(gap, {.count = 1, .first = 24 + 40,
                             .total = static_cast<uint32_t>(entries.size())}));
  done = recorder_.Take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(SamePeers(done[0].peers, peers));

  // The handle is idle again: a second result changes nothing.
  Complete(ResultEvent(Entries(peers), {.count = 3}));
  EXPECT_TRUE(recorder_.Take().empty());
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_BADSTATE);
}

TEST_F(DiscoveryTest, CallbackRunsWhileTheHandleIsStillBusy) {
  // A value none of the calls is expected to return, so a hook that never ran would show up in the
  // checks below.
  QELWLAN_STATUS again = 0xFFFF;
  QELWLAN_STATUS cancel = 0xFFFF;
  recorder_.inside = [&] {
    again = Start();
    cancel = QelWlanDiscoverDevicesCancel(handle_);
  };
  ASSERT_EQ(Start(), QELWLANERR_OK);
  Complete(ResultEvent(Entries(ThreePeers()), {.count = 3}));
  // The hook refers to the two locals above and must be gone before they are. The discovery
  // started at the end of this test is completed in TearDown, which would otherwise run it after
  // they have gone out of scope.
  recorder_.inside = nullptr;
  EXPECT_EQ(again, QELWLANERR_BADSTATE);
  EXPECT_EQ(cancel, QELWLANERR_OK) << "cancel from the callback reaches the driver";
  ASSERT_EQ(recorder_.Take().size(), 1u);
  ASSERT_EQ(Start(), QELWLANERR_OK) << "idle once the callback has returned";
}

TEST_F(DiscoveryTest, CancelPaths) {
  LogCapture log;
  // A null handle yields ARG here, whereas starting a discovery with one yields NULL.
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(nullptr), QELWLANERR_ARG);
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_BADSTATE);
  EXPECT_EQ(CountCommands(kDiscoveryAbort), 0u);

  // Accepted, then asked again: the abort goes out twice, the result is ABORT
  // even though it carries devices.
  ASSERT_EQ(Start(), QELWLANERR_OK);
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_OK);
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_OK);
  EXPECT_EQ(CountCommands(kDiscoveryAbort), 2u);
  for (const auto& r : DecodedRequests()) {
    if (!r.IsVariable() && r.code == kDiscoveryAbort) {
      // The abort names the same bsscfg index as the start command and carries no data.
      EXPECT_EQ(r.value, 1u);
      EXPECT_TRUE(r.payload.empty());
    }
  }
  EXPECT_EQ(Start(), QELWLANERR_BADSTATE) << "an aborted discovery awaits its result";
  Complete(ResultEvent(Entries(ThreePeers()), {.count = 3}));
  auto done = recorder_.Take();
  ASSERT_EQ(done.size(), 1u);
  // The accepted cancel decides the status, not the content of the event, which is an ordinary
  // successful result.
  EXPECT_EQ(done[0].status, QELWLANERR_ABORT);
  EXPECT_EQ(done[0].peers.size(), 3u);
  // Drops the lines so far, so that the messages searched for next stem from the refused abort.
  log.Take();

  // Refused: non-fatal; the discovery runs on and ends with OK.
  ASSERT_EQ(Start(), QELWLANERR_OK);
  Adapter().AddFault(DriverFault({}, kDiscoveryAbort, FaultAction::Refuse, ERROR_GEN_FAILURE));
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_OK);
  Adapter().ClearFaults();
  const auto lines = log.Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Discovery abort request failed (non-fatal) with -4!"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "undecoded wlerr with winerr 31 @ DiscoverDevices 275"),
            lines.end());
  Complete(ResultEvent({}, {.count = 0}));
  done = recorder_.Take();
  ASSERT_EQ(done.size(), 1u);
  // OK and not ABORT shows that the refused abort left the discovery in its running state, even
  // though the cancel call itself returned OK.
  EXPECT_EQ(done[0].status, QELWLANERR_OK);

  // p2p_dev unreadable: the code of the failed read, state unchanged, and no
  // abort command.
  for (const auto& [error, status] : {std::pair{DWORD{ERROR_NOT_SUPPORTED}, QELWLANERR_UNSUPPORTED},
                                      std::pair{DWORD{ERROR_GEN_FAILURE}, QELWLANERR_WL}}) {
    SCOPED_TRACE(error);
    ASSERT_EQ(Start(), QELWLANERR_OK);
    World::Instance().GetTrace().Clear();
    log.Take();
    // The fault is added after the start, which reads p2p_dev as well and would fail on it.
    Adapter().AddFault(DriverFault("p2p_dev", {}, FaultAction::Refuse, error));
    EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), status);
    Adapter().ClearFaults();
    EXPECT_EQ(CountCommands(kDiscoveryAbort), 0u);
    // The log is compared exactly, so it was emptied after the start. An unsupported request maps
    // to its own status and adds no line about an undecoded error; the general failure does.
    std::vector<std::string> expected = {"QelWlanDiscoverDevicesCancel"};
    if (status == QELWLANERR_WL) {
      expected.push_back("undecoded wlerr with winerr 31 @ DiscoverDevices 282");
    }
    expected.push_back(std::string("QelWlanDiscoverDevicesCancel failed, error=") +
                       (status == QELWLANERR_WL ? "QELWLANERR_WL" : "QELWLANERR_UNSUPPORTED"));
    EXPECT_EQ(log.Messages(), expected);
    Complete(ResultEvent({}, {.count = 0}));
    done = recorder_.Take();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, QELWLANERR_OK);
  }
}

// A result that reports a failure, has no entries or has a broken header must still end the
// discovery. The callback then gets a null list with status OK, so the driver's own result status
// is not passed on.
TEST_F(DiscoveryTest, ResultEventsThatCarryNoDevices) {
  const Bytes entries = Entries(ThreePeers());
  const auto size = static_cast<uint32_t>(entries.size());
  struct Case {
    const char* what;
    Bytes data;
  };
  Bytes shortHeader = ResultEvent(entries, {.count = 3});
  // The event starts with a 4-byte subtype followed by the 24-byte header; 4 + 23 leaves the
  // header one byte short.
  shortHeader.resize(4 + 23);
  // The bounds are missed by a single byte where possible. In the wrapping case 24 + 0xFFFFFFF0 is
  // 8 in 32-bit arithmetic, which would pass a check that merely adds the two and compares the sum
  // with the data size.
  const Case cases[] = {
      {"result status non-zero", ResultEvent(entries, {.status = 5, .count = 3})},
      {"entry count 0", ResultEvent(entries, {.count = 0})},
      {"header cut short", shortHeader},
      {"first entry past the data", ResultEvent(entries, {.count = 3, .first = 24 + size + 1})},
      {"total past the data", ResultEvent(entries, {.count = 3, .total = size + 1})},
      {"offset and total that wrap", ResultEvent(entries, {.count = 3, .first = 24, .total = 0xFFFFFFF0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Start(), QELWLANERR_OK);
    Complete(c.data);
    const auto done = recorder_.Take();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].listNull);
    EXPECT_EQ(done[0].status, QELWLANERR_OK);
  }

  // Another subtype is ignored; the discovery is still running.
  ASSERT_EQ(Start(), QELWLANERR_OK);
  Complete(ResultEvent(entries, {.count = 3, .subtype = 0x40030014}));
  Complete(Bytes{0x13, 0x00, 0x03});  // too short to carry a subtype
  EXPECT_TRUE(recorder_.Take().empty());
  // BADSTATE proves that neither event ended the discovery; TearDown completes it.
  EXPECT_EQ(Start(), QELWLANERR_BADSTATE);
}

TEST_F(DiscoveryTest, DumpWritesTheDevicesToTheLog) {
  LogCapture log;
  ASSERT_EQ(Start(), QELWLANERR_OK);
  // Removes the lines of the start itself, since the comparison below covers the whole log.
  log.Take();
  Complete(ResultEvent(Entries(ThreePeers()), {.count = 3}));
  // The dump walks the list before the callback does, and the list is destroyed after both. Three
  // devices need four enumeration calls per walk, the fourth being refused and logged as an
  // overflow, which is how either loop ends.
  const std::vector<std::string> expected = {
      "Dumping discovered devices...",
      "QelWlanDiscoveredDeviceListEnum",
      "02:11:22:33:44:01 bcn:5 prb:4 (bytes) rssi:-41",
      "QelWlanDiscoveredDeviceListEnum",
      "02:11:22:33:44:02 bcn:0 prb:3 (bytes) rssi:-67",
      "QelWlanDiscoveredDeviceListEnum",
      "0a:bc:de:f0:12:03 bcn:3 prb:0 (bytes) rssi:-90",
      "QelWlanDiscoveredDeviceListEnum",
      "QelWlanDiscoveredDeviceListEnum failed, error=QELWLANERR_BUFOVERFLOW",
      // the callback's own enumeration
      "QelWlanDiscoveredDeviceListEnum",
      "QelWlanDiscoveredDeviceListEnum",
      "QelWlanDiscoveredDeviceListEnum",
      "QelWlanDiscoveredDeviceListEnum",
      "QelWlanDiscoveredDeviceListEnum failed, error=QELWLANERR_BUFOVERFLOW",
      "QelWlanDestroyDiscoveredDeviceList",
  };
  EXPECT_EQ(log.Messages(), expected);

  ASSERT_EQ(Start(), QELWLANERR_OK);
  log.Take();
  Complete(ResultEvent({}, {.status = 1, .count = 3}));
  // Without a list there is nothing to enumerate or destroy, so just these two lines appear.
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"Dumping discovered devices...", "No devices discovered"}));
}

// A result arrives on the notification thread while two caller threads start
// and cancel discoveries on the same handle: every accepted start gets
// exactly one completion (run under the thread sanitizer build too).
TEST_F(DiscoveryTest, ResultsRaceStartsAndCancels) {
  std::atomic<bool> raise{true};
  // Raises the result while the start command is still being handled, so it can reach the
  // notification thread before the start call has returned. The handler refers to a local, so no
  // discovery may be started between the end of this test and TearDown.
  Adapter().SetCommandHandler(kDiscoveryStart, [this, &raise](const DriverRequest&) {
    if (raise.load()) Adapter().RaiseEvent(94, ResultEvent(Entries(ThreePeers()), {.count = 3}), Adapter().Mac());
    return DriverAnswer::Ok();
  });
  std::atomic<int> started{0};
  std::atomic<int> aborted{0};
  std::thread starter([&] {
    for (int i = 0; i < 200; ++i) {
      const QELWLAN_STATUS s = Start();
      if (s == QELWLANERR_OK) {
        started.fetch_add(1);
      } else {
        // Refusal is legitimate when the previous discovery's result has not been fully handled
        // yet; another status would be an error.
        EXPECT_EQ(s, QELWLANERR_BADSTATE);
      }
    }
  });
  std::thread canceller([&] {
    for (int i = 0; i < 200; ++i) {
      const QELWLAN_STATUS s = QelWlanDiscoverDevicesCancel(handle_);
      if (s == QELWLANERR_OK) {
        aborted.fetch_add(1);
      } else {
        EXPECT_EQ(s, QELWLANERR_BADSTATE);
      }
    }
  });
  starter.join();
  canceller.join();
  raise.store(false);
  // Both threads are done, so after this flush no result is outstanding and the counts can be
  // compared.
  World::Instance().Service().Flush();
  const auto done = recorder_.Take();
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(static_cast<int>(done.size()), started.load());
  for (const auto& c : done) {
    // Which status a discovery gets depends on whether a cancel was accepted before its result was
    // handled; the devices arrive in both cases.
    EXPECT_TRUE(c.status == QELWLANERR_OK || c.status == QELWLANERR_ABORT);
    EXPECT_EQ(c.peers.size(), 3u);
  }
  EXPECT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_BADSTATE);
}

// Against the simulated driver's own discovery engine and its default peers:
// the result of a completed discovery, the target in the parameter block, an
// abort that ends the discovery at once, and the list fetched afterwards.
class DriverDiscoveryTest : public OpenHandleTest {};

TEST_F(DriverDiscoveryTest, DefaultPeersArriveAndAbortEndsAtOnce) {
  // The test decides when the discovery ends, first through CompleteDiscovery and later through a
  // cancel.
  Adapter().SetDiscoveryDuration(-1);
  std::vector<Peer> expected;
  // Built from the driver's own peer table, so the comparison covers the full path from the
  // simulated event to the callback's copy.
  for (const auto& p : Adapter().Peers()) expected.push_back({p.address, p.rssi, p.beaconIes, p.probeResponseIes});
  ASSERT_EQ(expected.size(), 3u);

  DiscoveryRecorder recorder;
  QELWLAN_DISCOVER_PARAMS params{};
  params.Size = sizeof(params);
  params.Callback = &DiscoveryRecorder::Callback;
  params.Context = &recorder;
  params.TimeoutMs = 1234;
  ASSERT_EQ(QelWlanDiscoverDevices(handle_, &params), QELWLANERR_OK);
  ASSERT_TRUE(Adapter().DiscoveryRunning());
  const auto sent = Adapter().LastDiscoveryParams();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->bsscfg, 1u);
  EXPECT_EQ(sent->timeoutMs, 1234u);
  EXPECT_FALSE(sent->target.has_value());
  // The start has enabled the event; without it the result could not be expected to arrive.
  EXPECT_TRUE(Adapter().EventEnabled(94));

  ASSERT_TRUE(Adapter().CompleteDiscovery());
  World::Instance().Service().Flush();
  auto done = recorder.Take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, QELWLANERR_OK);
  EXPECT_TRUE(SamePeers(done[0].peers, expected));

  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  ASSERT_EQ(QelWlanCreateDiscoveredDeviceList(handle_, nullptr, &list), QELWLANERR_OK);
  QELWLAN_DISCOVERED_DEVICE d{};
  d.Size = sizeof(d);
  // The list made after completion holds the same three devices, so 2 is the last valid index and
  // 3 must overflow.
  ASSERT_EQ(QelWlanDiscoveredDeviceListEnum(list, &d, 2), QELWLANERR_OK);
  EXPECT_EQ(0, std::memcmp(d.Address, expected[2].mac.data(), 6));
  EXPECT_EQ(QelWlanDiscoveredDeviceListEnum(list, &d, 3), QELWLANERR_BUFOVERFLOW);
  EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(list), QELWLANERR_OK);

  // A discovery for one target, aborted: the driver reports that peer only.
  params.TargetDevice = expected[1].mac.data();
  ASSERT_EQ(QelWlanDiscoverDevices(handle_, &params), QELWLANERR_OK);
  ASSERT_TRUE(Adapter().LastDiscoveryParams()->target.has_value());
  EXPECT_EQ(*Adapter().LastDiscoveryParams()->target, expected[1].mac);
  // No CompleteDiscovery follows: the abort itself makes the simulated driver raise its result,
  // and the flush waits until that has been delivered.
  ASSERT_EQ(QelWlanDiscoverDevicesCancel(handle_), QELWLANERR_OK);
  World::Instance().Service().Flush();
  EXPECT_FALSE(Adapter().DiscoveryRunning());
  done = recorder.Take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, QELWLANERR_ABORT);
  EXPECT_TRUE(SamePeers(done[0].peers, {expected[1]}));
}

}  // namespace
