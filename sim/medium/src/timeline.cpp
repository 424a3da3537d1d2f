// The timeline: timed moves, connects and disconnects, applied on a timer
// of the world's loop as a user's commands would be.
#include <algorithm>

#include "sim/event_loop.h"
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
  timelineStart_ = std::chrono::steady_clock::now();
  ++timelineGeneration_;
  if (!ArmTimelineLocked()) {
    // Nothing of it runs: the caller is told, the medium has no timeline.
    timeline_.clear();
    timelineCv_.notify_all();
    return "timeline: the world's loop has no timer for it (no thread could be started)";
  }
  return "";
}

bool Medium::ArmTimelineLocked() {
  timelineTimer_ = 0;
  if (timelineStop_ || timelineNext_ >= timeline_.size()) return true;
  const auto due = timelineStart_ + std::chrono::milliseconds(timeline_[timelineNext_].atMs);
  const std::uint64_t generation = timelineGeneration_;
  timelineTimer_ = EventLoop::World().AddTimer(
      due, [this, generation] { FireTimeline(generation); }, nullptr);
  return timelineTimer_ != 0;
}

void Medium::StopTimeline() {
  std::uint64_t timer = 0;
  {
    std::lock_guard lock(timelineMu_);
    timelineStop_ = true;
    ++timelineGeneration_;
    timer = timelineTimer_;
    timelineTimer_ = 0;
  }
  timelineCv_.notify_all();
  // Outside the lock: a timer that runs now takes it (and finds itself stale).
  EventLoop::World().CancelAndWait(timer);
}

bool Medium::WaitForTimeline(std::chrono::milliseconds timeout) {
  std::unique_lock lock(timelineMu_);
  return timelineCv_.wait_for(lock, timeout, [&] {
    return timelineStop_ || timelineNext_ >= timeline_.size();
  });
}

void Medium::FireTimeline(std::uint64_t generation) {
  std::unique_lock lock(timelineMu_);
  while (!timelineStop_ && generation == timelineGeneration_ &&
         timelineNext_ < timeline_.size()) {
    const TimelineEvent event = timeline_[timelineNext_];
    if (std::chrono::steady_clock::now() < timelineStart_ + std::chrono::milliseconds(event.atMs))
      break;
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
    // Never blocks: a full standard error loses the line, not the timeline.
    if (!error.empty()) Say("timeline at " + std::to_string(event.atMs) + " ms: " + error);
    lock.lock();
    if (generation != timelineGeneration_) break;
    ++timelineNext_;
    timelineCv_.notify_all();
  }
  if (generation != timelineGeneration_ || timelineStop_) return;
  if (!ArmTimelineLocked()) {
    // Only memory can be missing on the loop's own thread: the rest of the
    // timeline is dropped and said so.
    Say("timeline: no timer for the events after " + std::to_string(timelineNext_) +
        "; they are dropped");
    timeline_.resize(timelineNext_);
    timelineCv_.notify_all();
  }
}

}  // namespace qel::sim
