// The simulated Native Wi-Fi service: client handles, notification
// registration and delivery on the service's own thread, and unregistration
// while a callback runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "request_blocks.h"
#include "sim/frames.h"

namespace qel::sim {
namespace {

using testing::Bytes;

// Drives the simulated service through the Native Wi-Fi calls and watches what reaches the
// clients. A test registers OnNotification with a Recorder as its context, raises events on the
// adapter and calls Flush, so that the service's thread has delivered them before the test reads
// the Recorder. The callback turns each notification into a Received and can then hold that
// thread, which is how the tests build up a queue or catch an unregistration in the middle of a
// callback. Other tests cover argument checks, the event mask and fault rules.
struct Received {
  DWORD source;
  DWORD code;
  GUID guid;
  Bytes data;
  std::thread::id thread;
};

// What one client's callback saw; optionally it blocks until released, or
// unregisters / closes its own handle from inside the callback.
struct Recorder {
  // Guards got, entered and released, which the test and the service's thread share. The fields
  // block, inside and handle are set before registration and read without it.
  std::mutex mu;
  // Used in both directions: the callback announces that it was entered, and the test announces
  // the release.
  std::condition_variable cv;
  std::vector<Received> got;
  bool block = false;
  bool entered = false;
  bool released = false;
  enum class Inside { Nothing, Unregister, Close } inside = Inside::Nothing;
  HANDLE handle = nullptr;
  DWORD insideResult = 0xFFFFFFFF;

  // Returns a copy made under the lock, so a test can examine it while a callback may still be
  // adding entries.
  std::vector<Received> Got() {
    std::lock_guard lock(mu);
    return got;
  }
  // The flag stays set after the first callback, so this waits for the first one only.
  void WaitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  // The flag is not cleared again, so one release also lets the later callbacks through, even with
  // block still set.
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

void WINAPI OnNotification(PWLAN_NOTIFICATION_DATA data, PVOID context) {
  auto* rec = static_cast<Recorder*>(context);
  Received r{data->NotificationSource, data->NotificationCode, data->InterfaceGuid, {},
             std::this_thread::get_id()};
  const auto* p = static_cast<const std::uint8_t*>(data->pData);
  // The payload is copied so that it outlives the callback; a null pointer leaves the data empty.
  if (p != nullptr) r.data.assign(p, p + data->dwDataSize);
  // These calls come before the lock is taken, so mu is not held while the service is being
  // called.
  if (rec->inside == Recorder::Inside::Unregister) {
    rec->insideResult = WlanRegisterNotification(rec->handle, WLAN_NOTIFICATION_SOURCE_NONE, TRUE,
                                                 nullptr, nullptr, nullptr, nullptr);
  } else if (rec->inside == Recorder::Inside::Close) {
    rec->insideResult = WlanCloseHandle(rec->handle, nullptr);
  }
  std::unique_lock lock(rec->mu);
  rec->got.push_back(std::move(r));
  rec->entered = true;
  rec->cv.notify_all();
  // The entry is stored before the wait, and waiting gives up mu, so Got and Release work while
  // the callback is held.
  if (rec->block) rec->cv.wait(lock, [&] { return rec->released; });
}

class WlanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { World::Instance().Reset(); }
  void TearDown() override {
    for (HANDLE h : handles_) {
      // Some tests close a handle themselves, so only those still open are closed here. World's
      // Reset does not do it: a handle stays open across a reset.
      if (World::Instance().Service().IsOpen(h)) WlanCloseHandle(h, nullptr);
    }
  }
  // The handle is remembered for TearDown. ASSERT macros need a function returning void, so a
  // failed open is only reported and the caller gets a null handle.
  HANDLE Open() {
    HANDLE h = nullptr;
    DWORD negotiated = 0;
    EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_SUCCESS);
    handles_.push_back(h);
    return h;
  }
  static DWORD Register(HANDLE h, DWORD source, Recorder* rec) {
    return WlanRegisterNotification(h, source, TRUE, OnNotification, rec, nullptr, nullptr);
  }
  Adapter& adapter() { return World::Instance().DefaultAdapter(); }
  std::vector<HANDLE> handles_;
};

TEST_F(WlanServiceTest, EveryMatchingClientGetsEveryNotificationOnTheServiceThread) {
  Recorder ihv1, ihv2, acm, all;
  ASSERT_EQ(Register(Open(), WLAN_NOTIFICATION_SOURCE_IHV, &ihv1), ERROR_SUCCESS);
  ASSERT_EQ(Register(Open(), WLAN_NOTIFICATION_SOURCE_IHV, &ihv2), ERROR_SUCCESS);
  ASSERT_EQ(Register(Open(), WLAN_NOTIFICATION_SOURCE_ACM, &acm), ERROR_SUCCESS);
  ASSERT_EQ(Register(Open(), WLAN_NOTIFICATION_SOURCE_ALL, &all), ERROR_SUCCESS);
  Open();  // never registered

  const MacAddress peer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const Bytes data = {0x13, 0x00, 0x03, 0x40, 0xAA};
  adapter().RaiseEvent(94, data, peer);
  adapter().RaiseNotification(WLAN_NOTIFICATION_SOURCE_ACM, 7, {1, 2});
  World::Instance().Service().Flush();

  const Bytes message = Adapter::BuildEventMessage(94, data, peer);
  for (Recorder* rec : {&ihv1, &ihv2, &all}) {
    const auto got = rec->Got();
    // Stops the test before got[0] is read from an empty list. The client registered for all
    // sources holds two entries, with the IHV one first because it was raised first.
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].source, static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_IHV));
    EXPECT_EQ(got[0].guid, World::DefaultAdapterGuid());
    EXPECT_EQ(got[0].data, message);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(ihv1.Got().size(), 1u);
  EXPECT_EQ(all.Got().size(), 2u);
  const auto acmGot = acm.Got();
  ASSERT_EQ(acmGot.size(), 1u);
  EXPECT_EQ(acmGot[0].code, 7u);
  EXPECT_EQ(acmGot[0].data, (Bytes{1, 2}));
}

TEST_F(WlanServiceTest, AStalledCallbackLosesOnlyOldFramesNeverADiscoveryResult) {
  Recorder rec;
  rec.block = true;
  ASSERT_EQ(Register(Open(), WLAN_NOTIFICATION_SOURCE_ALL, &rec), ERROR_SUCCESS);
  WlanService& service = World::Instance().Service();
  // The test compares the counter's growth, so frames dropped earlier do not matter.
  const std::uint64_t droppedBefore = service.DroppedFrames();
  const MacAddress peer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The first notification holds the loop in its callback: what follows waits.
  adapter().RaiseNotification(WLAN_NOTIFICATION_SOURCE_ACM, 1, {});
  // The first notification must have left the queue before more are raised, or it would take up
  // one of the waiting places counted below.
  rec.WaitEntered();
  const std::size_t frames = WlanService::kMaxWaiting + 500;
  const Bytes oldest = {0x01};
  const Bytes newer = {0x02};
  adapter().RaiseEvent(kFrameReceivedEvent, oldest, peer);
  adapter().RaiseNotification(WLAN_NOTIFICATION_SOURCE_ACM, 2, {});  // a state, kept
  for (std::size_t i = 1; i < frames; ++i) adapter().RaiseEvent(kFrameReceivedEvent, newer, peer);
  // Beyond the bound the oldest frames went; the notification of a state stayed.
  EXPECT_EQ(service.DroppedFrames() - droppedBefore, frames + 1 - WlanService::kMaxWaiting);
  rec.Release();
  service.Flush();
  const auto got = rec.Got();
  // One was delivered before the stall and a full queue of kMaxWaiting after it.
  ASSERT_EQ(got.size(), 1 + WlanService::kMaxWaiting);
  EXPECT_EQ(got[0].code, 1u);
  // The old frame was raised before this state but is gone, so the state comes directly after the
  // first notification.
  EXPECT_EQ(got[1].code, 2u);
  EXPECT_EQ(got[1].source, static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_ACM));
  // The frames left are the newest.
  EXPECT_EQ(got.back().data.back(), 0x02);
}

TEST_F(WlanServiceTest, EventMessageHasTheBigEndianHeader) {
  const MacAddress addr = {0x02, 0x10, 0x18, 0xaa, 0xbb, 0x01};
  const Bytes data = {0xDE, 0xAD, 0xBE};
  const Bytes m = Adapter::BuildEventMessage(0x48, data, addr);
  // A 56-byte header comes before the data. The checks below find the event number at 12, the data
  // length at 28 and the address at 32, with both numbers stored high byte first.
  ASSERT_EQ(m.size(), 56u + 3u);
  EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 16), (Bytes{0, 0, 0, 0x48}));
  EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 32), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(Bytes(m.begin() + 32, m.begin() + 38), Bytes(addr.begin(), addr.end()));
  EXPECT_EQ(Bytes(m.begin() + 56, m.end()), data);
}

TEST_F(WlanServiceTest, DriverEventsHonourTheEventMask) {
  Recorder rec;
  ASSERT_EQ(Register(Open(), WLAN_NOTIFICATION_SOURCE_IHV, &rec), ERROR_SUCCESS);
  const MacAddress addr{};
  // No mask has been set yet, so nothing is enabled. RaiseEvent, used by the other tests, delivers
  // without one.
  EXPECT_FALSE(adapter().EmitEvent(94, {}, addr));
  Bytes mask(16, 0);
  mask[11] = 0x40;  // event 94: bit 6 of byte 11
  adapter().SetVariable("event_msgs", mask);
  // Event 72 is bit 0 of byte 9, since 72 = 9 * 8 + 0, and that byte is zero in the mask.
  EXPECT_FALSE(adapter().EmitEvent(72, {}, addr));
  EXPECT_TRUE(adapter().EmitEvent(94, {}, addr));
  World::Instance().Service().Flush();
  const auto got = rec.Got();
  ASSERT_EQ(got.size(), 1u);
  // Byte 15 is the low byte of the big-endian event number at offset 12.
  EXPECT_EQ(got[0].data[15], 94);
}

// Unregistering (or closing the handle) from another thread waits for the
// running callback.
TEST_F(WlanServiceTest, UnregistrationWaitsForARunningCallback) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "WlanCloseHandle" : "unregistration");
    Recorder rec;
    rec.block = true;
    const HANDLE h = Open();
    ASSERT_EQ(Register(h, WLAN_NOTIFICATION_SOURCE_IHV, &rec), ERROR_SUCCESS);
    adapter().RaiseEvent(72, {}, MacAddress{});
    // The second thread may start only once the callback is running; otherwise its call could
    // finish before the event was delivered and there would be nothing to wait for.
    rec.WaitEntered();

    std::atomic<bool> returned{false};
    std::thread other([&] {
      const DWORD r = close ? WlanCloseHandle(h, nullptr)
                            : WlanRegisterNotification(h, WLAN_NOTIFICATION_SOURCE_NONE, TRUE,
                                                       nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(r, ERROR_SUCCESS);
      returned = true;
    });
    // Gives a call that does not wait the time to return. If the thread starts late, the check can
    // miss an early return, but it cannot fail a service that waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(returned.load());
    // The release has to come before the join: the other thread waits for the callback, and the
    // callback waits for this.
    rec.Release();
    other.join();
    EXPECT_TRUE(returned.load());

    // Nothing reaches it any more.
    adapter().RaiseEvent(72, {}, MacAddress{});
    World::Instance().Service().Flush();
    EXPECT_EQ(rec.Got().size(), 1u);
  }

}

// From inside a callback both would wait for that very callback: on Windows
// they never return. The simulation traces the call and stops the process.
TEST_F(WlanServiceTest, UnregistrationOrCloseFromInsideACallbackStopsTheProcess) {
  // In this style the child process runs the test program anew and does not go on from a fork of a
  // process that already has a service thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    Recorder::Inside inside;
    const char* message;
  };
  for (const Case c :
       {Case{Recorder::Inside::Unregister,
             "WlanRegisterNotification\\(handle=0x[0-9a-f]+\\) called from inside a notification "
             "callback; on Windows it waits for the callback to end and never returns"},
        Case{Recorder::Inside::Close, "WlanCloseHandle\\(handle=0x[0-9a-f]+\\) called from inside"}}) {
    // The statement runs in the child, so its recorder, handle and registration do not exist in
    // this process. The pattern is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
          Recorder rec;
          rec.inside = c.inside;
          rec.handle = Open();
          Register(rec.handle, WLAN_NOTIFICATION_SOURCE_IHV, &rec);
          adapter().RaiseEvent(72, {}, MacAddress{});
          World::Instance().Service().Flush();
        },
        c.message);
  }

  // The stopping call is traced before the process ends.
  Recorder rec;
  rec.inside = Recorder::Inside::Close;
  // The child runs the test from its beginning, so it opens its own handle here before it reaches
  // the statement below.
  rec.handle = Open();
  const std::string path = ::testing::TempDir() + "inside_callback_trace.log";
  std::remove(path.c_str());
  EXPECT_DEATH(
      {
        World::Instance().GetTrace().OpenFile(path);
        Register(rec.handle, WLAN_NOTIFICATION_SOURCE_IHV, &rec);
        adapter().RaiseEvent(72, {}, MacAddress{});
        World::Instance().Service().Flush();
      },
      "WlanCloseHandle");
  std::ifstream trace(path);
  std::string line;
  std::string last;
  while (std::getline(trace, line)) last = line;
  // Only the last line counts, since nothing may be traced after the call that stops the process.
  EXPECT_NE(last.find(" WlanCloseHandle handle="), std::string::npos) << last;
  EXPECT_NE(last.find(" ret=1131 "), std::string::npos) << last;
  EXPECT_NE(last.find("note=inside_callback=never_returns"), std::string::npos) << last;
  std::remove(path.c_str());
}

TEST_F(WlanServiceTest, HandlesAndRegistrationCheckTheirArguments) {
  struct Case {
    DWORD version;
    DWORD error;
  };
  for (const Case c : {Case{1, ERROR_SUCCESS}, Case{2, ERROR_SUCCESS}, Case{0, ERROR_NOT_SUPPORTED},
                       Case{3, ERROR_NOT_SUPPORTED}}) {
    HANDLE h = nullptr;
    DWORD negotiated = 0;
    EXPECT_EQ(WlanOpenHandle(c.version, nullptr, &negotiated, &h), c.error) << c.version;
    if (c.error == ERROR_SUCCESS) {
      // For the versions accepted, the negotiated one equals the one requested: 1 gives 1 and 2
      // gives 2.
      EXPECT_EQ(negotiated, c.version);
      handles_.push_back(h);
    }
  }
  HANDLE h = nullptr;
  DWORD negotiated = 0;
  int reserved = 0;
  EXPECT_EQ(WlanOpenHandle(2, nullptr, nullptr, &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WlanOpenHandle(2, &reserved, &negotiated, &h), ERROR_INVALID_PARAMETER);

  // The handles opened for versions 1 and 2 above are still open, so the count is compared with
  // this starting value.
  const std::size_t before = World::Instance().Service().OpenClientCount();
  const HANDLE open = Open();
  EXPECT_EQ(World::Instance().Service().OpenClientCount(), before + 1);
  Recorder rec;
  // A source to listen to needs a callback. Source NONE below is accepted without one, because it
  // ends the registration.
  EXPECT_EQ(WlanRegisterNotification(open, WLAN_NOTIFICATION_SOURCE_IHV, TRUE, nullptr, nullptr,
                                     nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  // 0x10000 lies just above the bits of WLAN_NOTIFICATION_SOURCE_ALL, 0xFFFF.
  EXPECT_EQ(WlanRegisterNotification(open, 0x10000, TRUE, OnNotification, &rec, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  // Starts with a value other than NONE, so the check shows that the call wrote it. NONE also
  // proves that the two refused registrations changed nothing.
  DWORD previous = 0xFFFF;
  EXPECT_EQ(WlanRegisterNotification(open, WLAN_NOTIFICATION_SOURCE_IHV, TRUE, OnNotification,
                                     &rec, nullptr, &previous),
            ERROR_SUCCESS);
  EXPECT_EQ(previous, static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_NONE));
  EXPECT_EQ(WlanRegisterNotification(open, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr,
                                     nullptr, &previous),
            ERROR_SUCCESS);
  EXPECT_EQ(previous, static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_IHV));

  ASSERT_EQ(WlanCloseHandle(open, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(World::Instance().Service().OpenClientCount(), before);
  // A closed handle is reported as an invalid handle, while the null handle below counts as an
  // invalid parameter.
  EXPECT_EQ(WlanRegisterNotification(open, WLAN_NOTIFICATION_SOURCE_IHV, TRUE, OnNotification,
                                     &rec, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(WlanCloseHandle(nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(WlanServiceTest, ServiceFaultsRefuseTheNamedCall) {
  ServiceFaultRule open;
  open.call = "WlanOpenHandle";
  open.error = ERROR_ACCESS_DENIED;
  // One call passes and the next is refused: the first open works, the second fails and the third
  // works again.
  open.skip = 1;
  open.times = 1;
  World::Instance().Service().AddFault(open);
  ServiceFaultRule reg;
  reg.call = "WlanRegisterNotification";
  reg.error = ERROR_GEN_FAILURE;
  World::Instance().Service().AddFault(reg);

  const HANDLE first = Open();
  HANDLE h = nullptr;
  DWORD negotiated = 0;
  EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_ACCESS_DENIED);
  Open();  // the rule acted once
  Recorder rec;
  EXPECT_EQ(Register(first, WLAN_NOTIFICATION_SOURCE_IHV, &rec), ERROR_GEN_FAILURE);
  // A refused registration must leave the client with no source.
  EXPECT_EQ(World::Instance().Service().RegisteredSources(first),
            static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_NONE));

  // A rule behind another counts the calls that the first one decided.
  World::Instance().Service().ClearFaults();
  ServiceFaultRule once;
  once.call = "WlanOpenHandle";
  once.error = ERROR_ACCESS_DENIED;
  once.times = 1;
  ServiceFaultRule third;
  third.call = "WlanOpenHandle";
  third.error = ERROR_NOT_ENOUGH_MEMORY;
  // The three opens after the clearing: the first is refused by the rule "once" but also counts
  // here, the second passes, and the third is refused by this rule. If the first did not count,
  // the third would pass.
  third.skip = 2;
  third.times = 1;
  World::Instance().Service().AddFault(once);
  World::Instance().Service().AddFault(third);
  EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_ACCESS_DENIED);
  Open();
  EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_NOT_ENOUGH_MEMORY);
  Open();

  World::Instance().Reset();  // clears the rules; the handle stays open
  EXPECT_TRUE(World::Instance().Service().IsOpen(first));
  EXPECT_EQ(Register(first, WLAN_NOTIFICATION_SOURCE_IHV, &rec), ERROR_SUCCESS);
}

}  // namespace
}  // namespace qel::sim
