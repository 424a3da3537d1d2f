/*
 * Runs timers and descriptor handlers one at a time on a single thread, either the loop's own,
 * started when a timer needs it, or a caller's that adopted the loop. AddTimer files a function by
 * due time and wakes the loop if its wait is now too long; RunOnce waits, calls the handlers of
 * ready descriptors and then runs due timers through RunDue. mu_ guards the timers and who runs
 * the loop, and is free during callbacks, so these may add or cancel timers. The descriptor table
 * is used without mu_ and belongs to the thread that turns the loop.
 */
#include "sim/event_loop.h"

#if !defined(_WIN32)
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <vector>

namespace qel::sim {

namespace {

// Tells the wake descriptor from watched ones, whose keys join generation and number: generation 0
// with descriptor 0 would collide with it.
constexpr std::uint64_t kWakeKey = 0;

// A timer or handler that throws ends itself only.
template <typename Fn>
void Guarded(Fn&& fn, std::atomic<std::uint64_t>& escaped) {
  try {
    fn();
  } catch (...) {
    // The exception is dropped and leaves only this count; escaping from the loop's own thread it
    // would end the process.
    escaped.fetch_add(1);
  }
}

}  // namespace

EventLoop& EventLoop::World() {
  // Never deleted, so threads still running while the process ends can go on using it.
  static EventLoop* const loop = new EventLoop();
  return *loop;
}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(mu_);
    // Set before the wake: the own thread checks it under mu_ ahead of its next turn and returns.
    // Because of the join, that thread must not destroy the loop itself.
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
#if !defined(_WIN32)
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_.load() >= 0) ::close(wakeFd_.load());
#endif
}

bool EventLoop::OpenLocked([[maybe_unused]] std::string* error) {
  if (open_) return true;
#if !defined(_WIN32)
  if (epollFd_ < 0) epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (wakeFd_.load() < 0) wakeFd_.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (epollFd_ < 0 || wakeFd_.load() < 0) {
    if (error != nullptr) *error = std::string("event loop: ") + std::strerror(errno);
    return false;
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kWakeKey;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_.load(), &e) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = std::string("event loop: ") + std::strerror(errno);
    return false;
  }
#endif
  open_ = true;
  return true;
}

bool EventLoop::Open(std::string* error) {
  std::lock_guard lock(mu_);
  return OpenLocked(error);
}

bool EventLoop::Adopt(std::string* error) {
  std::unique_lock lock(mu_);
  if (!OpenLocked(error)) return false;
  if (adopted_ && loopThread_ != std::this_thread::get_id()) {
    if (error != nullptr) *error = "event loop: another thread runs it already";
    return false;
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      if (error != nullptr) *error = "event loop: its own thread cannot adopt it";
      return false;
    }
    // The own thread ends after its turn; what it had not run stays.
    handover_ = true;
    // Released for the join: the own thread needs mu_ to see handover_ and could not end while it
    // is held here.
    lock.unlock();
    Wake();
    thread_.join();
    lock.lock();
    handover_ = false;
  }
  loopThread_ = std::this_thread::get_id();
  adopted_ = true;
  return true;
}

void EventLoop::Release() {
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    if (!adopted_ || loopThread_ != std::this_thread::get_id()) return;
    adopted_ = false;
    loopThread_ = {};
    pending = !timers_.empty();
  }
  if (pending) EnsureThread(nullptr);
}

bool EventLoop::EnsureThread(std::string* error) {
  std::lock_guard lock(mu_);
  if (!OpenLocked(error)) return false;
  if (stop_) {
    if (error != nullptr) *error = "event loop: stopped";
    return false;
  }
  if (adopted_ || thread_.joinable()) return true;
  try {
    // The new thread blocks on mu_ in Own until this call returns, so loopThread_ is set before
    // its first turn.
    thread_ = std::thread([this] { Own(); });
  } catch (const std::system_error& e) {
    if (error != nullptr) *error = std::string("event loop: cannot start its thread: ") + e.what();
    return false;
  }
  loopThread_ = thread_.get_id();
  return true;
}

void EventLoop::Own() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_ || handover_) return;
    }
    RunOnce(-1);
  }
}

bool EventLoop::OnLoopThread() const {
  std::lock_guard lock(mu_);
  return loopThread_ == std::this_thread::get_id();
}

EventLoop::TimerId EventLoop::AddTimer(Clock::time_point at, std::function<void()> fn,
                                       std::string* error) {
  // A loop nobody runs would keep the timer for ever: a thread comes first.
  if (!EnsureThread(error)) return 0;
  bool wake = false;
  TimerId id = 0;
  {
    std::lock_guard lock(mu_);
    try {
      id = nextId_++;
      const auto key = std::make_pair(at, id);
      // Only a new earliest timer shortens the wait under way: with one due in 50 ms, adding one
      // at 80 ms lets the loop sleep on, adding one at 20 ms wakes it. Equal times are ordered by
      // id.
      wake = timers_.empty() || key < timers_.begin()->first;
      timers_.emplace(key, std::move(fn));
      try {
        deadlines_.emplace(id, at);
      } catch (...) {
        // Both maps must hold the same ids, since Cancel finds a timer's key through deadlines_.
        timers_.erase(key);
        throw;
      }
    } catch (const std::bad_alloc&) {
      if (error != nullptr) *error = "event loop: out of memory";
      return 0;
    }
    // The loop thread adding for itself is not waiting.
    wake = wake && loopThread_ != std::this_thread::get_id();
  }
  if (wake) Wake();
  return id;
}

EventLoop::TimerId EventLoop::Post(std::function<void()> fn, std::string* error) {
  return AddTimer(Clock::now(), std::move(fn), error);
}

// A timer that RunDue has already taken is in neither map, so this neither stops it nor waits for
// it.
void EventLoop::Cancel(TimerId id) {
  if (id == 0) return;
  std::lock_guard lock(mu_);
  const auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return;
  timers_.erase({it->second, id});
  deadlines_.erase(it);
}

void EventLoop::CancelAndWait(TimerId id) {
  if (id == 0) return;
  std::unique_lock lock(mu_);
  if (const auto it = deadlines_.find(id); it != deadlines_.end()) {
    timers_.erase({it->second, id});
    deadlines_.erase(it);
  }
  // The loop's thread would wait for itself here, as running_ is cleared only after the callback
  // returns.
  if (loopThread_ == std::this_thread::get_id()) return;
  doneCv_.wait(lock, [&] { return running_ != id; });
}

std::size_t EventLoop::PendingTimers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

// With 2.4 ms to the first timer, left is 2 and the wait 3; a maxWaitMs of 1 cuts it to 1, and an
// overdue timer gives 0. A negative maxWaitMs sets no bound. Longer waits are cut to an hour,
// after which the loop finds nothing due and measures again.
int EventLoop::WaitMsLocked(int maxWaitMs) const {
  if (timers_.empty()) return maxWaitMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        timers_.begin()->first.first - Clock::now())
                        .count();
  // Rounded up: a wait that ends early only turns the loop once more.
  const long long ms = left <= 0 ? 0 : left + 1;
  if (maxWaitMs >= 0 && ms > maxWaitMs) return maxWaitMs;
  return static_cast<int>(ms > 3600000 ? 3600000 : ms);
}

void EventLoop::RunDue() {
  // Only what is due when the turn starts: work that a timer posts runs on
  // the next turn, so that the descriptors are served between.
  const auto now = Clock::now();
  std::unique_lock lock(mu_);
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    const auto first = timers_.begin();
    const TimerId id = first->first.second;
    std::function<void()> fn = std::move(first->second);
    timers_.erase(first);
    deadlines_.erase(id);
    // Set under the same hold of mu_ that removes the timer, so CancelAndWait cannot find it gone
    // from the maps but not yet marked as running.
    running_ = id;
    lock.unlock();
    Guarded(fn, escaped_);
    // The function (and what it holds) goes before a waiter is told.
    fn = nullptr;
    lock.lock();
    running_ = 0;
    doneCv_.notify_all();
  }
}

#if defined(_WIN32)

int EventLoop::Watch(int, std::uint32_t, FdHandler) { return ENOSYS; }
int EventLoop::Modify(int, std::uint32_t) { return ENOSYS; }
void EventLoop::Unwatch(int) {}

void EventLoop::RunOnce(int maxWaitMs) {
  {
    std::unique_lock lock(mu_);
    const int wait = WaitMsLocked(maxWaitMs);
    const auto woke = [&] { return woken_ || stop_; };
    if (wait < 0) {
      wakeCv_.wait(lock, woke);
    } else {
      wakeCv_.wait_for(lock, std::chrono::milliseconds(wait), woke);
    }
    // Cleared under mu_, like the test above; a Wake that came before the wait left it set, so
    // that wait ended at once.
    woken_ = false;
  }
  RunDue();
}

void EventLoop::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  wakeCv_.notify_all();
}

#else

int EventLoop::Watch(int fd, std::uint32_t events, FdHandler handler) {
  {
    std::lock_guard lock(mu_);
    std::string error;
    if (!OpenLocked(&error)) return errno != 0 ? errno : EBADF;
  }
  Source source;
  try {
    source.generation = nextGeneration_++;
    source.handler = std::make_shared<FdHandler>(std::move(handler));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  epoll_event e{};
  e.events = events;
  // The generation tells a stale readiness of a closed descriptor from one
  // of a new descriptor with the same number in the same turn.
  e.data.u64 = (static_cast<std::uint64_t>(source.generation) << 32) |
               static_cast<std::uint32_t>(fd);
  // A descriptor that is already watched fails here with EEXIST and keeps its old handler.
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) return errno;
  try {
    sources_[fd] = std::move(source);
  } catch (const std::bad_alloc&) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    return ENOMEM;
  }
  return 0;
}

int EventLoop::Modify(int fd, std::uint32_t events) {
  const auto it = sources_.find(fd);
  if (it == sources_.end()) return ENOENT;
  epoll_event e{};
  e.events = events;
  // The same key as in Watch, because MOD replaces the stored data too: generation 3 and
  // descriptor 7 give 12884901895. With another key RunOnce would skip the readiness as stale.
  e.data.u64 = (static_cast<std::uint64_t>(it->second.generation) << 32) |
               static_cast<std::uint32_t>(fd);
  return ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &e) == 0 ? 0 : errno;
}

void EventLoop::Unwatch(int fd) {
  if (sources_.erase(fd) != 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::RunOnce(int maxWaitMs) {
  int wait = 0;
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    wait = WaitMsLocked(maxWaitMs);
  }
  epoll_event events[64];
  // Takes at most 64 at a time; the rest wait for a later turn. A failed wait, such as one
  // interrupted by a signal, gives -1: no handler runs, but due timers still do.
  const int n = ::epoll_wait(epollFd_, events, 64, wait);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t key = events[i].data.u64;
    if (key == kWakeKey) {
      std::uint64_t count = 0;
      // Reading resets the counter; otherwise the descriptor would stay readable and each later
      // wait would end at once. Several wakes collapse into one.
      [[maybe_unused]] const auto r = ::read(wakeFd_.load(), &count, sizeof count);
      continue;
    }
    const int fd = static_cast<int>(key & 0xffffffffu);
    const auto it = sources_.find(fd);
    if (it == sources_.end() || it->second.generation != (key >> 32)) continue;
    // Held here: the handler may unwatch its own descriptor.
    const std::shared_ptr<FdHandler> handler = it->second.handler;
    const std::uint32_t ready = events[i].events;
    Guarded([&] { (*handler)(ready); }, escaped_);
  }
  RunDue();
}

void EventLoop::Wake() {
  const int fd = wakeFd_.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // The count stays until it is read, so a wake sent just before the wait begins still ends it.
  [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

#endif

}  // namespace qel::sim
