/*
 * Jobs wait per program in jobs_, while turns_ holds the order of service; one mutex guards both.
 * Submit fills them and wakes Work, which takes one job per turn. Nothing clears stopping_, so a
 * stopped lane takes no more jobs.
 */
#include "slow_lane.h"

#include <new>
#include <system_error>

namespace qel::sim::service {

SlowLane::~SlowLane() { StopAndJoin(); }

bool SlowLane::Start(std::string* error) {
  std::lock_guard lock(mu_);
  if (running_) return true;
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the thread of status and medium requests: ") + e.what();
    return false;
  }
  running_ = true;
  return true;
}

bool SlowLane::Running() const {
  std::lock_guard lock(mu_);
  return running_ && !stopping_;
}

bool SlowLane::Submit(pid_t pid, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (!running_ || stopping_) return false;
    try {
      auto& queue = jobs_[pid];
      // A program with jobs waiting already has its turn queued; a second job must not add
      // another.
      if (queue.empty()) turns_.push_back(pid);
      queue.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  cv_.notify_one();
  return true;
}

void SlowLane::StopAndJoin() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined without mu_, which Work needs to finish.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  running_ = false;
}

void SlowLane::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
    if (turns_.empty()) return;  // stopping, and nothing left to do
    // One job of the program whose turn it is; it goes to the back.
    const pid_t pid = turns_.front();
    turns_.pop_front();
    auto it = jobs_.find(pid);
    std::function<void()> job = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) {
      jobs_.erase(it);
    } else {
      // With a1, a2 and b1 waiting, the order is a1, b1, a2.
      turns_.push_back(pid);
    }
    lock.unlock();
    job();
    // Destroys what the job captured while mu_ is still free.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace qel::sim::service
