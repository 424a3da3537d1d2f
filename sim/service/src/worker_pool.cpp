/*
 * Hands jobs from submitters to worker threads through one queue; the queue and the stop flag
 * share a mutex, and a worker leaves only when the flag is set and the queue is empty.
 */
#include "worker_pool.h"

#include <system_error>

namespace qel::sim::service {

WorkerPool::~WorkerPool() { StopAndJoin(); }

bool WorkerPool::Start(std::size_t count, std::string* error) {
  try {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error& e) {
    *error = std::string("cannot start a worker thread: ") + e.what();
    StopAndJoin();
    return false;
  }
  return true;
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::StopAndJoin() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs without the lock, so other workers can take jobs meanwhile and the job itself
    // may call Submit without deadlock.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace qel::sim::service
