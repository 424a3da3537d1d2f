// The world's event loop: timers in deadline order on one thread, cancel by
// id (also while one runs), work posted from many threads, descriptors with
// their errors, a timer that throws, and a thread that adopts the loop.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sim/event_loop.h"

namespace qel::sim {
namespace {

using namespace std::chrono_literals;
using Clock = EventLoop::Clock;

// Something that happened on the loop, waited for from the test's thread.
class Seen {
 public:
  void Add(int value) {
    std::lock_guard lock(mu_);
    values_.push_back(value);
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return values_.size() >= count; });
  }
  std::vector<int> Values() {
    std::lock_guard lock(mu_);
    return values_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> values_;
  std::vector<std::thread::id> threads_;
};

TEST(EventLoopTest, TimersRunInDeadlineOrderOnTheLoopsOneThread) {
  EventLoop loop;
  Seen seen;
  const auto now = Clock::now();
  std::string error;
  // Added out of order; two with the same deadline keep the order they came in.
  for (const auto& [ms, value] : std::vector<std::pair<int, int>>{{30, 3}, {10, 1}, {20, 2}, {20, 22}, {0, 0}})
    ASSERT_NE(loop.AddTimer(now + std::chrono::milliseconds(ms), [&seen, v = value] { seen.Add(v); }, &error), 0u)
        << error;
  ASSERT_TRUE(seen.WaitFor(5));
  EXPECT_EQ(seen.Values(), (std::vector<int>{0, 1, 2, 22, 3}));
  const auto threads = seen.Threads();
  for (const auto& t : threads) {
    EXPECT_EQ(t, threads.front());
    EXPECT_NE(t, std::this_thread::get_id());
  }
  EXPECT_EQ(loop.PendingTimers(), 0u);
}

TEST(EventLoopTest, ACancelledTimerNeverRunsAndCancelAndWaitWaitsForARunningOne) {
  EventLoop loop;
  Seen seen;
  const auto cancelled = loop.AddTimer(Clock::now() + 20ms, [&] { seen.Add(1); }, nullptr);
  ASSERT_NE(cancelled, 0u);
  loop.Cancel(cancelled);
  loop.Cancel(cancelled);  // twice: nothing
  loop.Cancel(0);

  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  const auto running = loop.Post([&] {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
  }, nullptr);
  ASSERT_NE(running, 0u);
  while (!entered) std::this_thread::sleep_for(1ms);
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  loop.CancelAndWait(running);
  // Returned only once the running timer had ended.
  EXPECT_TRUE(finished);
  releaser.join();
  // A later timer shows the cancelled one's deadline has passed.
  ASSERT_NE(loop.AddTimer(Clock::now() + 40ms, [&] { seen.Add(2); }, nullptr), 0u);
  ASSERT_TRUE(seen.WaitFor(1));
  EXPECT_EQ(seen.Values(), (std::vector<int>{2}));
}

TEST(EventLoopTest, WorkPostedFromManyThreadsAllRuns) {
  EventLoop loop;
  Seen seen;
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) EXPECT_NE(loop.Post([&seen, t] { seen.Add(t); }, nullptr), 0u);
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_TRUE(seen.WaitFor(4000));
  EXPECT_EQ(seen.Values().size(), 4000u);
}

TEST(EventLoopTest, AnAdoptedLoopServesDescriptorsAndSaysWhatItCannotWatch) {
  EventLoop loop;
  std::string error;
  ASSERT_TRUE(loop.Adopt(&error)) << error;
  EXPECT_TRUE(loop.OnLoopThread());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::vector<std::uint32_t> ready;
  ASSERT_EQ(loop.Watch(ends[0], EPOLLIN, [&](std::uint32_t e) {
    ready.push_back(e);
    char c;
    [[maybe_unused]] const auto n = ::read(ends[0], &c, 1);
  }), 0);
  // Errors the caller sees: a descriptor watched twice, a closed one, a
  // change to one never watched.
  EXPECT_EQ(loop.Watch(ends[0], EPOLLIN, [](std::uint32_t) {}), EEXIST);
  EXPECT_EQ(loop.Watch(9999, EPOLLIN, [](std::uint32_t) {}), EBADF);
  EXPECT_EQ(loop.Modify(ends[1], EPOLLOUT), ENOENT);

  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  loop.RunOnce(1000);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_NE(ready[0] & EPOLLIN, 0u);

  // A timer that throws is counted and ends itself only.
  int after = 0;
  loop.Post([] { throw std::runtime_error("lost"); }, nullptr);
  loop.Post([&] { ++after; }, nullptr);
  for (int i = 0; i < 3 && after == 0; ++i) loop.RunOnce(100);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(loop.Escaped(), 1u);
  loop.Unwatch(ends[0]);
  ASSERT_EQ(::write(ends[1], "y", 1), 1);
  loop.RunOnce(20);
  EXPECT_EQ(ready.size(), 1u);  // unwatched: no more
  ::close(ends[0]);
  ::close(ends[1]);
  loop.Release();
}

TEST(EventLoopTest, AThreadThatAdoptsTheLoopTakesItsTimersOverFromTheLoopsOwnThread) {
  EventLoop loop;
  Seen seen;
  ASSERT_NE(loop.Post([&] { seen.Add(1); }, nullptr), 0u);  // starts the loop's own thread
  ASSERT_TRUE(seen.WaitFor(1));
  ASSERT_NE(loop.AddTimer(Clock::now() + 50ms, [&] { seen.Add(2); }, nullptr), 0u);
  std::thread adopter([&] {
    std::string error;
    ASSERT_TRUE(loop.Adopt(&error)) << error;
    while (seen.Values().size() < 2) loop.RunOnce(10);
    loop.Release();
  });
  adopter.join();
  const auto threads = seen.Threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], threads[1]);  // the second ran on the adopting thread
  // Another thread cannot adopt a loop adopted already.
  std::string error;
  ASSERT_TRUE(loop.Adopt(&error)) << error;
  std::thread other([&] {
    std::string why;
    EXPECT_FALSE(loop.Adopt(&why));
    EXPECT_FALSE(why.empty());
  });
  other.join();
  loop.Release();
}

}  // namespace
}  // namespace qel::sim
