// The threads that do the world's work for the service's connections: a
// request's call into the world and a connection's clean-up can wait (for a
// callback in progress, a lock of the world), so they run here and never on
// the event loop. A fixed number of threads, all started before the service
// accepts programs; jobs run in the order they came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::sim::service {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `count` threads; false with `*error` when the system refuses one
  // (the service then does not start).
  bool Start(std::size_t count, std::string* error);
  void Submit(std::function<void()> job);
  // Runs the jobs left, then ends and joins every thread.
  void StopAndJoin();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qel::sim::service
