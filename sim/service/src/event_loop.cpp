/*
 * Waits on one epoll set that also holds an eventfd under key 0, through which Wake interrupts a
 * wait. Post queues a task under the mutex and then wakes; RunOnce reports the ready descriptors
 * first and runs the queued tasks after them. Open has to succeed before the other calls.
 */
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::sim::service {

EventLoop::~EventLoop() {
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool EventLoop::Open(std::string* error) {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd_ < 0 || wakeFd_ < 0) {
    *error = std::string("event loop: ") + std::strerror(errno);
    return false;
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = 0;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e) != 0) {
    *error = std::string("event loop: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void EventLoop::Watch(int fd, std::uint64_t key, bool readable, bool writable) {
  epoll_event e{};
  e.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
  e.data.u64 = key;
  // ENOENT means the descriptor is not in the set yet, so it is added instead.
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT)
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e);
}

void EventLoop::Unwatch(int fd) { ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  Wake();
}

void EventLoop::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

void EventLoop::RunOnce(int timeoutMs,
                        const std::function<void(std::uint64_t key, std::uint32_t events)>& ready) {
  epoll_event events[64];
  // A failed wait (-1, as on EINTR) skips the loop but still runs the tasks.
  const int n = ::epoll_wait(epollFd_, events, 64, timeoutMs);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == 0) {
      std::uint64_t count = 0;
      // Reading resets the counter to 0, however many wakes it summed up; left unread, it would
      // end the next wait at once.
      [[maybe_unused]] const auto r = ::read(wakeFd_, &count, sizeof count);
      continue;
    }
    ready(events[i].data.u64, events[i].events);
  }
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mu_);
    // Swapped out so that tasks run without the mutex: one may call Post, and its new task runs
    // next turn.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

}  // namespace qel::sim::service
