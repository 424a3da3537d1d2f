// Driver events delivered on the notification thread while caller threads
// open, close and log at the same time (run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "InternalTestSupport.h"
#include "core/DriverEvents.h"
#include "sim/adapter.h"
#include "sim/wlan_service.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::World;

// The notification thread raises these counters and the test body reads them, so both are atomic
// and need no lock of their own.
struct FrameCount {
  std::atomic<int> frames{0};
  std::atomic<int> malformed{0};
};

void WINAPI CountFrame(void* context, QELWLAN_FRAME_RX_INFO* info) {
  auto* count = static_cast<FrameCount*>(context);
  // Callbacks may take the API lock again and log (log lock under API lock).
  AcquireApiLock();
  LogMessage(TEXT("frame %u\n"), info->FrameLength);
  ReleaseApiLock();
  // The expected values follow from the payload in the test below, where byte i holds i. A first
  // frame byte of 40 means that 40 bytes were skipped in front of the frame, and 100 - 40 leaves
  // the length of 60. The address must start with 0x02 like the peer.
  const bool shaped = info->FrameClass == 1 && info->FrameFlags == 16 && info->FrameLength == 60 &&
                      info->Frame != nullptr && info->Frame[0] == 40 && info->Address != nullptr &&
                      info->Address[0] == 0x02;
  if (!shaped) ++count->malformed;
  ++count->frames;
}

class ThreadsTest : public OpenHandleTest {};

TEST_F(ThreadsTest, EventsWhileOtherThreadsOpenCloseAndLog) {
  LogCapture capture;
  auto& second = World::Instance().AddAdapter(kSecondGuid, {0x02, 0x10, 0x18, 0xaa, 0xbb, 0x02});
  const std::u16string secondText = GuidText(kSecondGuid);
  FrameCount count;
  {
    // Callback and context are set under one hold of the lock, so code that takes the lock never
    // finds the callback without its counter.
    ApiLockGuard lock;
    ToHandleContext(handle_)->FrameCallback = CountFrame;
    ToHandleContext(handle_)->FrameContext = &count;
  }
  std::vector<std::uint8_t> data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const qel::sim::MacAddress peer = {0x02, 1, 2, 3, 4, 5};

  constexpr int kEvents = 300;
  constexpr int kCycles = 60;
  constexpr int kLines = 150;
  std::atomic<int> openFailures{0};
  std::thread raiser([&] {
    for (int i = 0; i < kEvents; ++i) Adapter().RaiseEvent(72, data, peer);
  });
  std::thread opener([&] {
    for (int i = 0; i < kCycles; ++i) {
      QELWLAN_HANDLE h = nullptr;
      if (QelWlanOpen(secondText.c_str(), &h) != QELWLANERR_OK) {
        ++openFailures;
        continue;
      }
      second.RaiseEvent(72, data, peer);  // no frame callback there: ignored
      QelWlanClose(h);
    }
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the thread runs; the other captures
    // outlive the joins.
    loggers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) LogMessage(TEXT("logger %d line %d\n"), t, i);
    });
  }
  raiser.join();
  opener.join();
  for (auto& l : loggers) l.join();
  // The joins prove only that the events were raised. Delivery goes on in another thread, so the
  // flush must come before the callback is removed and the counts are read.
  World::Instance().Service().Flush();
  {
    ApiLockGuard lock;
    ToHandleContext(handle_)->FrameCallback = nullptr;
  }

  EXPECT_EQ(openFailures.load(), 0);
  EXPECT_EQ(count.frames.load(), kEvents);
  EXPECT_EQ(count.malformed.load(), 0);
  const auto messages = capture.Messages();
  std::size_t frames = 0, loggerLines = 0, lifecycle = 0;
  for (const auto& m : messages) {
    if (m == "frame 60") ++frames;
    if (m.rfind("logger ", 0) == 0) ++loggerLines;
    if (m.rfind("QelWlanOpen - ", 0) == 0 || m == "QelWlanClose") ++lifecycle;
  }
  EXPECT_EQ(frames, static_cast<std::size_t>(kEvents));
  EXPECT_EQ(loggerLines, static_cast<std::size_t>(2 * kLines));
  EXPECT_EQ(lifecycle, static_cast<std::size_t>(2 * kCycles));
  // The sum is 300 + 300 + 120 = 720. A line torn by another thread would match no pattern above
  // and break this equality.
  EXPECT_EQ(messages.size(), frames + loggerLines + lifecycle) << "a line was mixed or lost";
}

}  // namespace
