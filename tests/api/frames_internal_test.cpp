// Received-frame notifications: the registration's driver requests and
// failures, and frames delivered from the simulated driver through the
// notification thread, the dispatcher and the handler to the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "FrameRxNotifications.h"
#include "InternalTestSupport.h"
#include "sim/frames.h"
#include "sim/wlan_service.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::FaultAction;
using qel::sim::World;

// The fixture's Send and the scheduled frames both report this address, so the six bytes a
// callback sees can be compared with it.
const qel::sim::MacAddress kSender = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01};

// What one callback call received, copied while it ran.
struct Received {
  // The raw pointer handed over at registration. The tests register one static function with
  // different recorders, so this is what tells two registrations apart.
  void* context;
  Bytes address;
  std::uint32_t frameClass;
  std::uint32_t frameFlags;
  // Kept apart from `frame`, because an empty vector cannot tell a null pointer from a frame of
  // length 0.
  bool frameNull;
  Bytes frame;
  std::uint32_t frameLength;
};

// Callback and storage in one: the recorder's own address is registered as the context, and
// OnFrame casts it back. Frames come in on the notification thread while the test thread reads
// them, so `received_` is touched under `mu_`. The recorder has to outlive its registration, since
// the library holds a plain pointer to it.
class FrameRecorder {
 public:
  static void QELWLAN_CALL OnFrame(void* context, QELWLAN_FRAME_RX_INFO* info) {
    auto* self = static_cast<FrameRecorder*>(context);
    // Everything is copied here, before the hook runs and before returning, because the record and
    // the frame behind it last no longer than the call.
    Received r{context,
               Bytes(info->Address, info->Address + 6),
               info->FrameClass,
               info->FrameFlags,
               info->Frame == nullptr,
               {},
               info->FrameLength};
    if (info->Frame != nullptr) r.frame.assign(info->Frame, info->Frame + info->FrameLength);
    // The hook runs before `mu_` is taken, so it can block or call the library without holding up
    // Take. The frame is stored only after the hook returns.
    if (self->inCallback) self->inCallback(info);
    std::lock_guard lock(self->mu_);
    self->received_.push_back(std::move(r));
  }
  // Returns what arrived since the previous call and leaves the list empty. The tests read an
  // empty result as "not delivered" rather than "not yet delivered", which depends on the flush
  // coming first. The flush must also stay outside the lock: OnFrame needs `mu_` to store its
  // frame, so waiting for it with the lock held could deadlock.
  std::vector<Received> Take() {
    World::Instance().Service().Flush();
    std::lock_guard lock(mu_);
    return std::exchange(received_, {});
  }
  // OnFrame reads this without a lock, so set it before registering the recorder.
  std::function<void(QELWLAN_FRAME_RX_INFO*)> inCallback;

 private:
  std::mutex mu_;
  std::vector<Received> received_;
};

// Two recorders let a test see which of two registrations a frame went to. As fixture members they
// outlive the test body, and with it each registration made there.
class FramesTest : public OpenHandleTest {
 protected:
  // Sends a frame event with exactly `data` as its data; returns whether the
  // driver reported it (its event mask asks for it).
  bool Send(const Bytes& data) {
    // `rawData` is the whole event data, the 40 bytes in front of the frame included, which allows
    // data too short to hold a frame. The schedule test fills `frame` instead and gets exactly
    // those bytes back.
    qel::sim::ReceivedFrame f;
    f.address = kSender;
    f.rawData = data;
    return Adapter().Frames().Receive(f);
  }
  // A driver without the variable gives an empty result, which cannot equal an expected 16-byte
  // mask.
  Bytes Mask() { return Adapter().Variable("event_msgs").value_or(Bytes{}); }

  FrameRecorder first_;
  FrameRecorder second_;
};

// Steps of 7 modulo 256 do not repeat within 256 bytes, so a frame cut at a wrong offset shows up.
// The bytes start 1, 8, 15, and the one at offset 40 is 281 - 256 = 25.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST_F(FramesTest, RegistrationReadsChangesAndWritesTheMask) {
  // Bits already set (here event 94) stay set: the whole mask goes back.
  Bytes mask(16, 0);
  // Event n is bit n % 8 of byte n / 8: 94 = 11 * 8 + 6 gives 0x40 in byte 11. The 0x81 in byte 0
  // stands for events 0 and 7.
  mask[11] = 0x40;
  mask[0] = 0x81;
  Adapter().SetVariable("event_msgs", mask);
  LogCapture log;
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
  // The order matters: the in-use check comes before the mask is touched, and the read comes
  // before the write so that the other bits survive.
  EXPECT_EQ(RequestNames(),
            (std::vector<std::string>{"get:qel_ndp2p", "get:event_msgs", "set:event_msgs"}));
  // Event 72 = 9 * 8 + 0, so registration adds bit 0 of byte 9 to the seeded mask and nothing
  // else.
  mask[9] = 0x01;
  EXPECT_EQ(Mask(), mask);
  EXPECT_EQ(DecodedRequests().back().payload, mask);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"RegisterForFrameRxNotifications"});

  // A removal reads "qel_ndp2p" only and leaves the bit set.
  World::Instance().GetTrace().Clear();
  // A null callback is what makes the call a removal.
  EXPECT_EQ(RegisterForFrameRxNotifications(handle_, nullptr, nullptr), QELWLANERR_OK);
  EXPECT_EQ(RequestNames(), std::vector<std::string>{"get:qel_ndp2p"});
  EXPECT_EQ(Mask(), mask);
  EXPECT_TRUE(Send(Pattern(50))) << "the driver still reports frames";
  EXPECT_TRUE(first_.Take().empty()) << "and they are dropped";

  // So does a removal with nothing registered; a null handle sends nothing.
  World::Instance().GetTrace().Clear();
  EXPECT_EQ(RegisterForFrameRxNotifications(handle_, nullptr, nullptr), QELWLANERR_OK);
  EXPECT_EQ(RequestNames(), std::vector<std::string>{"get:qel_ndp2p"});
  World::Instance().GetTrace().Clear();
  EXPECT_EQ(RegisterForFrameRxNotifications(nullptr, FrameRecorder::OnFrame, &first_), QELWLANERR_NULL);
  EXPECT_TRUE(RequestNames().empty());
  log.Take();
}

TEST_F(FramesTest, FramesReachTheCallbackBehindTheirHeader) {
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
  struct Case {
    std::size_t dataLength;
    bool frameNull;
  };
  // The lengths sit around the 40-byte header. 100 leaves a frame of 60 bytes and 41 a frame of
  // one. At exactly 40 nothing is left, and the callback still runs, with a null frame and length
  // 0, just as it does for 39 and for no data at all.
  for (const Case c :
       {Case{100, false}, Case{41, false}, Case{40, true}, Case{39, true}, Case{0, true}}) {
    SCOPED_TRACE(c.dataLength);
    const Bytes data = Pattern(c.dataLength);
    ASSERT_TRUE(Send(data));
    const auto got = first_.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].context, &first_);
    EXPECT_EQ(got[0].address, Bytes(kSender.begin(), kSender.end()));
    EXPECT_EQ(got[0].frameClass, 1u);
    EXPECT_EQ(got[0].frameFlags, 16u);
    EXPECT_EQ(got[0].frameNull, c.frameNull);
    EXPECT_EQ(got[0].frameLength, c.frameNull ? 0u : c.dataLength - 40);
    if (!c.frameNull) {
      EXPECT_EQ(got[0].frame, Bytes(data.begin() + 40, data.end()));
    }
  }
  // Other frame-carrying event types of the table never reach the callback.
  Adapter().RaiseEvent(71, Pattern(100), kSender);
  Adapter().RaiseEvent(61, Pattern(100), kSender);
  EXPECT_TRUE(first_.Take().empty());
}

// No removal is needed in between. Both registrations use the same function, so the frame reaching
// `second_` shows that the context is replaced along with the callback.
TEST_F(FramesTest, ASecondRegistrationReplacesTheFirst) {
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &second_), QELWLANERR_OK);
  ASSERT_TRUE(Send(Pattern(60)));
  EXPECT_TRUE(first_.Take().empty());
  const auto got = second_.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].context, &second_);
}

TEST_F(FramesTest, MaskFailuresAreDeviceErrorsAndKeepTheEarlierCallback) {
  struct Case {
    const char* name;
    // Picks which of the two requests for "event_msgs" fails, the read or the write that follows
    // it.
    bool onSet;
    FaultAction action;
    DWORD error;
  };
  // The Windows error makes no difference to the result, which is QELWLANERR_DEVICE each time. The
  // third case has no error at all: a read that succeeds without data counts as a failure too.
  const Case cases[] = {
      {"get refused with 122", false, FaultAction::NeedLength, ERROR_INSUFFICIENT_BUFFER},
      {"get refused with 234", false, FaultAction::NeedLength, ERROR_MORE_DATA},
      {"get answers no data", false, FaultAction::NoData, ERROR_SUCCESS},
      {"get refused otherwise", false, FaultAction::Refuse, ERROR_GEN_FAILURE},
      {"set refused", true, FaultAction::Refuse, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round's rule has to go first, or it would fail the registration of `first_`
    // that this round starts from.
    Adapter().ClearFaults();
    ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
    auto rule = DriverFault("event_msgs", std::nullopt, c.action, c.error, 16);
    // Limits the rule to one direction, so that "set refused" still lets the read before it
    // through.
    rule.framing = c.onSet ? qel::sim::Framing::Set : qel::sim::Framing::Query;
    Adapter().AddFault(rule);
    LogCapture log;
    EXPECT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &second_),
              QELWLANERR_DEVICE);
    // No line of the transport's result decoder: the code is set directly.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"RegisterForFrameRxNotifications",
                                                        "RegisterForFrameRxNotifications failed, "
                                                        "error=QELWLANERR_DEVICE"}));
    // The failed call must not have swapped the callback. The event bit is still set from the
    // successful registration, so the driver reports the frame and `first_` gets it.
    ASSERT_TRUE(Send(Pattern(60)));
    EXPECT_EQ(first_.Take().size(), 1u);
    EXPECT_TRUE(second_.Take().empty());
  }
}

TEST_F(FramesTest, InterfaceInUseRefusesRegistrationAndRemoval) {
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
  // The value 1 marks the interface as in use. Both calls below stop after reading it, hence two
  // reads and no access to the mask.
  Adapter().SetU32Variable("qel_ndp2p", 1);
  World::Instance().GetTrace().Clear();
  LogCapture log;
  EXPECT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &second_),
            QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(RegisterForFrameRxNotifications(handle_, nullptr, nullptr),
            QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(RequestNames(), (std::vector<std::string>{"get:qel_ndp2p", "get:qel_ndp2p"}));
  EXPECT_EQ(log.Messages()[1],
            "RegisterForFrameRxNotifications failed, error=QELWLANERR_INTERFACE_IN_USE");
  ASSERT_TRUE(Send(Pattern(60)));
  EXPECT_EQ(first_.Take().size(), 1u);
  // A failed read of the variable lets the operation go on.
  Adapter().AddFault(
      DriverFault("qel_ndp2p", std::nullopt, FaultAction::Refuse, ERROR_NOT_SUPPORTED));
  EXPECT_EQ(RegisterForFrameRxNotifications(handle_, nullptr, nullptr), QELWLANERR_OK);
  ASSERT_TRUE(Send(Pattern(60)));
  EXPECT_TRUE(first_.Take().empty());
}

// The callback runs on the notification thread with the API lock held: a
// library call from inside it works, and another thread's locked call waits
// until it returns.
TEST_F(FramesTest, CallbackHoldsTheApiLockAndMayCallTheLibrary) {
  std::atomic<bool> otherDone{false};
  // Started inside the callback but joined after it. A join in there would deadlock, as the thread
  // waits for the lock that the callback's thread holds.
  std::thread other;
  // This and the two results below start out with failing values, so a hook that did not run
  // cannot pass the checks.
  bool doneWhileInCallback = true;
  QELWLAN_STATUS reentrant = QELWLANERR_COUNT;
  bool onNotificationThread = false;
  first_.inCallback = [&](QELWLAN_FRAME_RX_INFO*) {
    onNotificationThread = World::Instance().Service().OnNotificationThread();
    reentrant = RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &second_);
    other = std::thread([&] {
      // The status is of no interest; what counts is when the call returns.
      static_cast<void>(QelWlanDiscoverDevicesCancel(handle_));
      otherDone = true;
    });
    // Time for the other thread to get through if the lock were free. While the lock is held the
    // call cannot finish, however long the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    doneWhileInCallback = otherDone.load();
  };
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
  ASSERT_TRUE(Send(Pattern(60)));
  // The frame being delivered still counts for `first_`, although the hook has registered
  // `second_` meanwhile. The flush in Take also makes the hook's plain variables ready to read.
  EXPECT_EQ(first_.Take().size(), 1u);
  ASSERT_TRUE(other.joinable());
  other.join();
  EXPECT_TRUE(onNotificationThread);
  EXPECT_EQ(reentrant, QELWLANERR_OK);
  EXPECT_FALSE(doneWhileInCallback) << "another thread got the API lock during the callback";
  EXPECT_TRUE(otherDone);
  // The registration made inside the callback is in force.
  ASSERT_TRUE(Send(Pattern(60)));
  EXPECT_TRUE(first_.Take().empty());
  EXPECT_EQ(second_.Take().size(), 1u);
}

// A scenario's frames arrive after the registration switched event 72 on.
TEST_F(FramesTest, ScheduledFramesArriveAfterTheRegistration) {
  // Three frames, the first 10 ms after the schedule starts and the others 10 ms apart. Setting
  // the schedule does not start it; the registration does.
  qel::sim::FrameSchedule schedule;
  schedule.frame.address = kSender;
  schedule.frame.frame = Pattern(24);
  schedule.afterMs = 10;
  schedule.count = 3;
  schedule.intervalMs = 10;
  Adapter().Frames().SetSchedule({schedule});
  EXPECT_FALSE(Adapter().Frames().Started());
  ASSERT_EQ(RegisterForFrameRxNotifications(handle_, FrameRecorder::OnFrame, &first_), QELWLANERR_OK);
  EXPECT_TRUE(Adapter().Frames().Started());
  // Ten seconds is only an upper limit for a slow machine. Take then flushes, so all three frames
  // have been through the callback before they are counted.
  ASSERT_TRUE(Adapter().Frames().WaitUntilDue(std::chrono::seconds(10)));
  const auto got = first_.Take();
  ASSERT_EQ(got.size(), 3u);
  for (const Received& r : got) EXPECT_EQ(r.frame, Pattern(24));
  EXPECT_EQ(Adapter().Frames().Reported(), 3u);
}

}  // namespace
