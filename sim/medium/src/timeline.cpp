// The timeline: timed moves, connects and disconnects, applied on a thread
// of the medium as a user's commands would be.
#include <algorithm>
#include <cstdio>

#include "sim/medium.h"
#include "sim/say.h"

namespace qel::sim {

std::string Medium::SetTimeline(std::vector<TimelineEvent> events) {
  if (events.size() > medium_limits::kMaxTimelineEvents) return "timeline: too many events";
  StopTimeline();
  std::stable_sort(events.begin(), events.end(),
                   [](const TimelineEvent& a, const TimelineEvent& b) { return a.atMs < b.atMs; });
  std::lock_guard lock(timelineMu_);
  timeline_ = std::move(events);
  timelineNext_ = 0;
  timelineStop_ = false;
  if (!timeline_.empty()) timelineThread_ = std::thread([this] { RunTimeline(); });
  return "";
}

void Medium::StopTimeline() {
  {
    std::lock_guard lock(timelineMu_);
    timelineStop_ = true;
  }
  timelineCv_.notify_all();
  if (timelineThread_.joinable() && timelineThread_.get_id() != std::this_thread::get_id())
    timelineThread_.join();
}

bool Medium::WaitForTimeline(std::chrono::milliseconds timeout) {
  std::unique_lock lock(timelineMu_);
  return timelineCv_.wait_for(lock, timeout, [&] {
    return timelineStop_ || timelineNext_ >= timeline_.size();
  });
}

void Medium::RunTimeline() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(timelineMu_);
  while (!timelineStop_ && timelineNext_ < timeline_.size()) {
    const TimelineEvent event = timeline_[timelineNext_];
    const auto due = start + std::chrono::milliseconds(event.atMs);
    if (std::chrono::steady_clock::now() < due) {
      timelineCv_.wait_until(lock, due);
      continue;  // stopped, or due now
    }
    lock.unlock();
    std::string error;
    switch (event.kind) {
      case TimelineEvent::Kind::Move:
        error = Move(event.host, event.position.x, event.position.y);
        break;
      case TimelineEvent::Kind::Connect:
        error = Connect(event.group);
        break;
      case TimelineEvent::Kind::Disconnect:
        error = Disconnect(event.group.a, event.group.b);
        break;
    }
    if (!error.empty())
      Say("timeline at " + std::to_string(event.atMs) + " ms: " + error);
    lock.lock();
    ++timelineNext_;
    timelineCv_.notify_all();
  }
}

}  // namespace qel::sim
