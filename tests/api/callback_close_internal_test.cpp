// A caller's callback that ends its own handle: close, cancel, a new start,
// close with deinitialise in both orders, from inside the discovery callback
// and the frame callback. The close returns at once; the unregistration and
// the client close run on a thread of the library's own once the callback
// has returned (the simulated service stops the process if either is called
// from inside a callback, as they would never return on Windows). Nothing of
// the handle may be touched after it is freed (the address sanitizer build
// sees that), nothing may leak (the heap balance below), and later events of
// the interface are dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "core/ReleaseHandOver.h"
#include "platform/posix/heap.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::World;

enum class Callback { Discovery, Frame };

const char* Name(Callback kind) { return kind == Callback::Discovery ? "discovery" : "frame"; }

class CallbackCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExpectLoaded();
    World::Instance().Reset();
    blocks_ = qel::platform::heap::LiveBlocks();
    clients_ = OpenClients();
    ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
    ASSERT_EQ(Open(), QELWLANERR_OK);
    // The driver's own discovery runs until the test completes it.
    Adapter().SetDiscoveryDuration(-1);
  }
  void TearDown() override {
    if (handle_ != nullptr) QelWlanClose(handle_);
    QelWlanDeinitialize();
    World::Instance().Reset();
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_) << "heap blocks were lost";
    EXPECT_EQ(OpenClients(), clients_) << "a Native Wi-Fi client handle stayed open";
  }

  static qel::sim::Adapter& Adapter() { return World::Instance().DefaultAdapter(); }
  QELWLAN_STATUS Open() {
    const std::u16string text = GuidText(World::DefaultAdapterGuid());
    return QelWlanOpen(text.c_str(), &handle_);
  }

  static void QELWLAN_CALL OnDiscovery(void* context, QELWLAN_DISCOVERY_RESULT* result) {
    auto* self = static_cast<CallbackCloseTest*>(context);
    ++self->completions_;
    self->lastStatus_ = result->Status;
    // The list is the library's and valid throughout the callback, also
    // after the handle was closed inside it.
    self->inside_();
    QELWLAN_DISCOVERED_DEVICE device{};
    device.Size = sizeof(device);
    self->devices_ = 0;
    while (result->DeviceList != nullptr &&
           QelWlanDiscoveredDeviceListEnum(result->DeviceList, &device, self->devices_) ==
               QELWLANERR_OK) {
      ++self->devices_;
    }
  }
  static void QELWLAN_CALL OnFrame(void* context, QELWLAN_FRAME_RX_INFO* info) {
    auto* self = static_cast<CallbackCloseTest*>(context);
    ++self->frames_;
    self->inside_();
    self->frameLength_ = info->FrameLength;  // still readable after the close
  }

  QELWLAN_STATUS Start() {
    QELWLAN_DISCOVER_PARAMS params{};
    params.Size = sizeof(params);
    params.Callback = &OnDiscovery;
    params.Context = this;
    params.TimeoutMs = 1000;
    return QelWlanDiscoverDevices(handle_, &params);
  }
  // Runs one discovery to its end; `inside` runs in its callback.
  void Discover(std::function<void()> inside) {
    inside_ = std::move(inside);
    ASSERT_EQ(Start(), QELWLANERR_OK);
    ASSERT_TRUE(Adapter().CompleteDiscovery());
    World::Instance().Service().Flush();
    inside_ = [] {};
  }
  // Registers for frames and delivers one; `inside` runs in the callback.
  void ReceiveFrame(std::function<void()> inside) {
    ASSERT_EQ(RegisterForFrameRxNotifications(handle_, &OnFrame, this), QELWLANERR_OK);
    inside_ = std::move(inside);
    Adapter().RaiseEvent(72, Bytes(100, 0x5A), Adapter().Mac());
    World::Instance().Service().Flush();
    inside_ = [] {};
  }
  void Trigger(Callback kind, std::function<void()> inside) {
    if (kind == Callback::Discovery) {
      Discover(std::move(inside));
    } else {
      ReceiveFrame(std::move(inside));
    }
  }
  int Calls(Callback kind) const { return kind == Callback::Discovery ? completions_ : frames_; }
  // A result event that no discovery asked for and a frame; a handle that
  // still received events would count them, so these are raised against a
  // handle that is gone.
  void RaiseStrayEvents() {
    Adapter().RaiseEvent(94, ResultEvent(Entries(ThreePeers()), {.count = 3}), Adapter().Mac());
    Adapter().RaiseEvent(72, Bytes(100, 0x5A), Adapter().Mac());
    World::Instance().Service().Flush();
  }
  // Closes from inside a callback: the close returns at once and takes the
  // interface out of the list, while the client is closed only after the
  // callback (the tear-down waits for the delivery to return).
  void CloseInside() {
    EXPECT_EQ(QelWlanClose(handle_), QELWLANERR_OK);
    handle_ = nullptr;
    EXPECT_EQ(FindInterface(&World::DefaultAdapterGuid()), nullptr);
    EXPECT_EQ(OpenClients(), clients_ + 1) << "the client closed inside the callback";
  }

  std::uint64_t blocks_ = 0;
  std::size_t clients_ = 0;
  QELWLAN_HANDLE handle_ = nullptr;
  std::function<void()> inside_ = [] {};
  int completions_ = 0;
  QELWLAN_STATUS lastStatus_ = 0xFFFF;
  uint32_t devices_ = 0;
  int frames_ = 0;
  uint32_t frameLength_ = 0;
};

TEST_F(CallbackCloseTest, CloseFromEitherCallback) {
  for (const Callback kind : {Callback::Discovery, Callback::Frame}) {
    SCOPED_TRACE(Name(kind));
    const int before = Calls(kind);
    devices_ = 0;
    frameLength_ = 0;
    Trigger(kind, [this] { CloseInside(); });
    EXPECT_EQ(Calls(kind), before + 1);
    if (kind == Callback::Discovery) {
      EXPECT_EQ(devices_, 3u) << "the list outlives a close made inside the callback";
    } else {
      EXPECT_EQ(frameLength_, 60u) << "the frame outlives a close made inside the callback";
    }
    JoinHandOvers();
    EXPECT_EQ(OpenClients(), clients_) << "the tear-down closed the client";
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_) << "the handle was freed";

    RaiseStrayEvents();
    EXPECT_EQ(completions_ + frames_, 1) << "no callback after the close";

    // The interface opens again at once, and a discovery on it completes.
    ASSERT_EQ(Open(), QELWLANERR_OK);
    Discover([] {});
    EXPECT_EQ(devices_, 3u);
    completions_ = 0;
    frames_ = 0;
  }
}

TEST_F(CallbackCloseTest, CancelAndStartFromTheDiscoveryCallback) {
  QELWLAN_STATUS cancel = 0xFFFF;
  QELWLAN_STATUS again = 0xFFFF;
  Discover([&] {
    cancel = QelWlanDiscoverDevicesCancel(handle_);
    again = Start();
  });
  EXPECT_EQ(cancel, QELWLANERR_OK) << "the handle is busy until the callback returns";
  EXPECT_EQ(again, QELWLANERR_BADSTATE);
  EXPECT_EQ(completions_, 1);
  // Back to idle: the next discovery runs and completes normally.
  Discover([] {});
  EXPECT_EQ(completions_, 2);
  EXPECT_EQ(lastStatus_, QELWLANERR_OK);
}

// Deinitialising inside the callback cannot wait for the tear-down of that
// callback's close; a deinitialise from outside does.
TEST_F(CallbackCloseTest, CloseThenDeinitialiseFromEitherCallback) {
  for (const Callback kind : {Callback::Discovery, Callback::Frame}) {
    SCOPED_TRACE(Name(kind));
    Trigger(kind, [this] {
      CloseInside();
      EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
    });
    EXPECT_EQ(Calls(kind), 1);
    EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
    EXPECT_EQ(OpenClients(), clients_);
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_);
    RaiseStrayEvents();
    EXPECT_EQ(completions_ + frames_, 1) << "no callback after the close";

    ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
    ASSERT_EQ(Open(), QELWLANERR_OK);
    completions_ = 0;
    frames_ = 0;
  }
}

// The way a client naturally ends: the callback closes and signals, and the
// caller's own thread deinitialises at once, here while the callback is still
// running. Once that deinitialise has returned the tear-down is complete, so
// the library could be unloaded.
TEST_F(CallbackCloseTest, DeinitialiseRightAfterTheCallbackClosedWaitsForTheTearDown) {
  std::atomic<bool> closed{false};
  std::atomic<bool> deinitialising{false};
  inside_ = [&] {
    CloseInside();
    closed.store(true, std::memory_order_release);
    while (!deinitialising.load(std::memory_order_acquire)) std::this_thread::yield();
  };
  ASSERT_EQ(Start(), QELWLANERR_OK);
  ASSERT_TRUE(Adapter().CompleteDiscovery());
  while (!closed.load(std::memory_order_acquire)) std::this_thread::yield();
  deinitialising.store(true, std::memory_order_release);
  EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
  EXPECT_EQ(OpenClients(), clients_);
  EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_);
  World::Instance().Service().Flush();
  inside_ = [] {};
  EXPECT_EQ(completions_, 1);
}

// Deinitialised first, the close leaves the interface stranded with its
// registration and its context; the context still receives (and ignores)
// events, and the next open after a new initialise cleans up.
TEST_F(CallbackCloseTest, DeinitialiseThenCloseFromTheDiscoveryCallback) {
  Discover([this] {
    EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
    EXPECT_EQ(QelWlanClose(handle_), QELWLANERR_OK);
    handle_ = nullptr;
  });
  EXPECT_EQ(completions_, 1);
  EXPECT_NE(FindInterface(&World::DefaultAdapterGuid()), nullptr) << "stranded";
  RaiseStrayEvents();
  EXPECT_EQ(completions_, 1);

  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  EXPECT_EQ(Open(), QELWLANERR_NORESOURCE);
  EXPECT_EQ(OpenClients(), clients_);
  ASSERT_EQ(Open(), QELWLANERR_OK);
  Discover([] {});
  EXPECT_EQ(completions_, 2);
}

// Without memory for the hand-over, a close inside the callback leaves the
// interface as a refused unregistration would: stranded with its handle's
// context, cleaned up by the next open.
TEST_F(CallbackCloseTest, NoMemoryForTheTearDownStrandsTheInterface) {
  Discover([this] {
    qel::platform::heap::FailAfter(0);
    EXPECT_EQ(QelWlanClose(handle_), QELWLANERR_OK);
    qel::platform::heap::FailAfter(-1);
    handle_ = nullptr;
    EXPECT_NE(FindInterface(&World::DefaultAdapterGuid()), nullptr) << "stranded";
  });
  RaiseStrayEvents();
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(OpenClients(), clients_ + 1);

  EXPECT_EQ(Open(), QELWLANERR_NORESOURCE);
  EXPECT_EQ(OpenClients(), clients_);
  ASSERT_EQ(Open(), QELWLANERR_OK);
  Discover([] {});
  EXPECT_EQ(completions_, 2);
}

// An open made inside a callback that fails after its client was opened
// releases the new entry there: its client is closed by a tear-down too.
TEST_F(CallbackCloseTest, FailedOpenInsideTheCallbackClosesItsClientAfterwards) {
  QELWLAN_STATUS opened = 0xFFFF;
  QELWLAN_HANDLE other = nullptr;
  Discover([&] {
    qel::sim::ServiceFaultRule refuse;
    refuse.call = "WlanRegisterNotification";
    refuse.times = 1;
    World::Instance().Service().AddFault(refuse);
    const std::u16string text = GuidText(kSecondGuid);
    opened = QelWlanOpen(text.c_str(), &other);
    EXPECT_EQ(FindInterface(&kSecondGuid), nullptr);
    EXPECT_EQ(OpenClients(), clients_ + 2) << "the new client closed inside the callback";
  });
  EXPECT_EQ(opened, QELWLANERR_DEVICE);
  EXPECT_EQ(other, nullptr);
  JoinHandOvers();
  EXPECT_EQ(OpenClients(), clients_ + 1) << "only the handle's own client is left";
}

// A registration that the service refuses to remove ends with the client:
// closing it ends the registration too, so the tear-down still frees all.
TEST_F(CallbackCloseTest, RefusedUnregistrationIsEndedByTheClientClose) {
  qel::sim::ServiceFaultRule refuse;
  refuse.call = "WlanRegisterNotification";
  refuse.error = ERROR_GEN_FAILURE;
  World::Instance().Service().AddFault(refuse);
  Discover([this] { CloseInside(); });
  JoinHandOvers();
  EXPECT_EQ(OpenClients(), clients_);
  EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_);
  RaiseStrayEvents();
  EXPECT_EQ(completions_, 1);
  World::Instance().Service().ClearFaults();
}

}  // namespace
