// The one kind of request that may take long is answered off the loop: the
// status and the medium requests (a status or a map of 1,024 hosts takes
// milliseconds, where every other request takes microseconds and is answered
// on the loop thread where it arrives). One thread, started with the
// service, serves them in turn per program (round robin over the programs
// that wait, each program's own in order), so that a program looping such
// requests on many connections delays another program's by at most one of
// its own, and every other request not at all.
//
// When the thread cannot be started (at the process limit) the service
// still runs and answers these requests on the loop thread as well.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qel::sim::service {

class SlowLane {
 public:
  SlowLane() = default;
  ~SlowLane();
  SlowLane(const SlowLane&) = delete;
  SlowLane& operator=(const SlowLane&) = delete;

  // Starts the thread; false with `*error` when the system refuses it.
  bool Start(std::string* error);
  bool Running() const;
  // Runs `job` on the lane's thread in the turn of program `pid`. False when
  // the lane does not run (the caller answers inline).
  bool Submit(pid_t pid, std::function<void()> job);
  // Runs the jobs left, then ends and joins the thread.
  void StopAndJoin();

 private:
  void Work();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<pid_t, std::deque<std::function<void()>>> jobs_;
  std::deque<pid_t> turns_;  // programs with jobs, in the order they are served
  bool stopping_ = false;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace qel::sim::service
