// The service's one event loop: readiness of many descriptors through
// epoll, tasks handed over from other threads, and a wake-up that a signal
// handler may use. Everything a connection does on its sockets runs on the
// thread that calls RunOnce; other threads only Post.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace qel::sim::service {

class EventLoop {
 public:
  EventLoop() = default;
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Creates the epoll instance and the wake-up descriptor.
  bool Open(std::string* error);

  // Starts or changes the watch of `fd`, reported with `key` (never 0). Hang
  // ups and errors are always reported.
  void Watch(int fd, std::uint64_t key, bool readable, bool writable);
  void Unwatch(int fd);

  // Runs `task` on the loop's thread at its next turn; any thread.
  void Post(std::function<void()> task);
  // Ends the current wait; async-signal-safe.
  void Wake();

  // Waits at most `timeoutMs` (-1: until something happens), then reports
  // each ready descriptor and runs the posted tasks.
  void RunOnce(int timeoutMs, const std::function<void(std::uint64_t key, std::uint32_t events)>& ready);

 private:
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace qel::sim::service
