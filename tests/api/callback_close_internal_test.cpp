// A caller's callback that ends its own handle: close, cancel, a new start,
// close with deinitialise in both orders, from inside the discovery callback
// and the frame callback. Nothing of the handle may be touched after it is
// freed (the address sanitizer build sees that), nothing may leak (the heap
// balance below), and later events of the interface are dropped.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "platform/posix/heap.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::World;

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
  // A result event that no discovery asked for; a handle that still received
  // events would count it only while a discovery runs, so this is raised
  // against a handle that is gone.
  void RaiseStrayEvents() {
    Adapter().RaiseEvent(94, ResultEvent(Entries(ThreePeers()), {.count = 3}), Adapter().Mac());
    Adapter().RaiseEvent(72, Bytes(100, 0x5A), Adapter().Mac());
    World::Instance().Service().Flush();
  }
  void CloseInside() {
    EXPECT_EQ(QelWlanClose(handle_), QELWLANERR_OK);
    handle_ = nullptr;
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

TEST_F(CallbackCloseTest, CloseFromTheDiscoveryCallback) {
  Discover([this] { CloseInside(); });
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(devices_, 3u) << "the list outlives a close made inside the callback";
  EXPECT_EQ(OpenClients(), clients_) << "the close took the interface down";
  EXPECT_EQ(FindInterface(&World::DefaultAdapterGuid()), nullptr);

  RaiseStrayEvents();
  EXPECT_EQ(completions_, 1);

  // The interface opens again at once, and a discovery on it completes.
  ASSERT_EQ(Open(), QELWLANERR_OK);
  Discover([] {});
  EXPECT_EQ(completions_, 2);
  EXPECT_EQ(devices_, 3u);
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

TEST_F(CallbackCloseTest, CloseThenDeinitialiseFromTheDiscoveryCallback) {
  Discover([this] {
    CloseInside();
    EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
  });
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(OpenClients(), clients_);
  RaiseStrayEvents();
  EXPECT_EQ(completions_, 1);
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  EXPECT_EQ(Open(), QELWLANERR_OK);
}

// Deinitialised first, the close leaves the interface stranded with its
// registration and its context; the context still receives (and ignores)
// events, and the next open after a new initialise cleans up.
TEST_F(CallbackCloseTest, DeinitialiseThenCloseFromTheDiscoveryCallback) {
  Discover([this] {
    EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
    CloseInside();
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

// The frame callback goes through the same delivery: the handler's
// registration field is set directly, as the frame registration would.
TEST_F(CallbackCloseTest, CloseFromTheFrameCallback) {
  {
    ApiLockGuard lock;
    ToHandleContext(handle_)->FrameCallback = &OnFrame;
    ToHandleContext(handle_)->FrameContext = this;
  }
  inside_ = [this] { CloseInside(); };
  Adapter().RaiseEvent(72, Bytes(100, 0x5A), Adapter().Mac());
  World::Instance().Service().Flush();
  inside_ = [] {};
  EXPECT_EQ(frames_, 1);
  EXPECT_EQ(frameLength_, 60u);
  EXPECT_EQ(OpenClients(), clients_);

  RaiseStrayEvents();
  EXPECT_EQ(frames_, 1);
}

}  // namespace
