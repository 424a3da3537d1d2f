// The simulated world's one event loop: every timer of the world (discovery
// ends, frame schedules, the timeline, the shared service's time limits),
// the delivery of its notifications and, in the shared service, every
// socket, run on one thread.
//
// Why the project's own small loop: the world needs a few things only
// (descriptors, a deadline heap with cancel by id, a wake-up from other
// threads), it also builds for Windows (where the loop has timers and posted
// work but no descriptors), and it must never throw or end the process: each
// call that cannot get what it needs (a descriptor, the loop's thread,
// memory) says so to its caller, which fails the one call that needed it.
//
// Who runs it: in the shared service the service's main thread (Adopt, then
// RunOnce in its loop); in a program's own process a thread of the loop's
// own, started by the first call that needs the loop (EnsureThread), which is
// also the thread that runs the Native Wi-Fi notification callbacks.
//
// Threads: AddTimer, Post, Cancel, CancelAndWait and Wake may be called from
// any thread; Watch, Modify, Unwatch and RunOnce only on the loop thread.
// Timers and handlers run on the loop thread, one at a time, and must not
// throw (one that does is caught and counted).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace qel::sim {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // A timer's number; 0 is never one.
  using TimerId = std::uint64_t;
  // Readiness of a watched descriptor (EPOLLIN, EPOLLOUT, EPOLLHUP, ...).
  using FdHandler = std::function<void(std::uint32_t events)>;

  // The process's world loop (never destroyed: its thread may run while
  // the process ends).
  static EventLoop& World();

  EventLoop() = default;
  // Ends the loop's own thread, if it started one; timers not run are dropped.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Opens the loop's descriptors (done by every call that needs them);
  // false with `*error` when the system refuses one.
  bool Open(std::string* error);
  // Makes the calling thread the loop's: it calls RunOnce from now on and
  // the loop starts no thread of its own (one it had started ends first;
  // its timers stay). False with `*error` when the loop cannot be opened or
  // another thread has adopted it.
  bool Adopt(std::string* error);
  // The adopting thread no longer runs the loop: timers still due get the
  // loop's own thread (when it can be had).
  void Release();
  // Starts the loop's own thread unless a thread runs the loop already.
  // False with `*error` when the system refuses the thread; a later call
  // tries again.
  bool EnsureThread(std::string* error);
  bool OnLoopThread() const;

  // Runs `fn` on the loop thread at `at` (at once when due). Returns its id,
  // or 0 with `*error` (may be null) when the loop cannot run it: nothing
  // is kept then.
  TimerId AddTimer(Clock::time_point at, std::function<void()> fn, std::string* error);
  // AddTimer(now).
  TimerId Post(std::function<void()> fn, std::string* error);
  // Drops the timer unless it runs already; never waits.
  void Cancel(TimerId id);
  // Drops the timer and returns once it no longer runs (on the loop thread
  // itself it returns at once).
  void CancelAndWait(TimerId id);
  std::size_t PendingTimers() const;

  // Descriptors (loop thread). Each returns 0 or the errno of the failure.
  int Watch(int fd, std::uint32_t events, FdHandler handler);
  int Modify(int fd, std::uint32_t events);
  void Unwatch(int fd);

  // Waits until a descriptor is ready, a timer is due or `maxWaitMs` have
  // passed (-1: no limit), then runs the ready handlers and the timers due.
  void RunOnce(int maxWaitMs);
  // Ends the current wait; async-signal-safe.
  void Wake();

  // Handlers and timers that threw (each is caught).
  std::uint64_t Escaped() const { return escaped_.load(); }

 private:
  bool OpenLocked(std::string* error);
  void Own();
  int WaitMsLocked(int maxWaitMs) const;
  void RunDue();

  mutable std::mutex mu_;
  std::condition_variable doneCv_;
#if defined(_WIN32)
  std::condition_variable wakeCv_;
  bool woken_ = false;
#else
  int epollFd_ = -1;
  std::atomic<int> wakeFd_{-1};  // read by Wake, which a signal handler may call
  struct Source {
    std::uint32_t generation = 0;
    std::shared_ptr<FdHandler> handler;
  };
  std::unordered_map<int, Source> sources_;  // loop thread
  std::uint32_t nextGeneration_ = 1;
#endif
  bool open_ = false;
  // Deadline order; the id breaks ties in the order timers were added.
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
  std::unordered_map<TimerId, Clock::time_point> deadlines_;
  TimerId nextId_ = 1;
  TimerId running_ = 0;
  std::thread::id loopThread_{};
  bool adopted_ = false;
  bool stop_ = false;
  bool handover_ = false;  // the own thread ends for Adopt
  std::thread thread_;
  std::atomic<std::uint64_t> escaped_{0};
};

}  // namespace qel::sim
