// The adapter's received frames: event 72 data built from a frame, and the
// timer of the world's loop that reports a scenario's frames as they fall due.
#include "sim/frames.h"

#include <algorithm>

#include "sim/adapter.h"
#include "sim/bytes.h"
#include "sim/event_loop.h"

namespace qel::sim {

std::vector<std::uint8_t> ReceivedFrame::EventData() const {
  if (rawData) return *rawData;
  std::vector<std::uint8_t> data = header;
  AppendBytes(data, frame);
  return data;
}

FrameSource::FrameSource(Adapter& adapter) : adapter_(adapter) {}

FrameSource::~FrameSource() {
  std::uint64_t timer = 0;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    timer = timer_;
    timer_ = 0;
  }
  cv_.notify_all();
  // Outside the lock: a timer that runs now takes it.
  EventLoop::World().CancelAndWait(timer);
  // A timer that ran meanwhile may have armed the next; none runs now.
  std::lock_guard lock(mu_);
  EventLoop::World().Cancel(timer_);
}

bool FrameSource::Receive(const ReceivedFrame& frame) {
  return adapter_.EmitEvent(kFrameReceivedEvent, frame.EventData(), frame.address);
}

bool FrameSource::SetSchedule(std::vector<FrameSchedule> schedule) {
  const bool enabled = adapter_.EventEnabled(kFrameReceivedEvent);
  bool started = true;
  {
    std::lock_guard lock(mu_);
    pending_.clear();
    for (FrameSchedule& s : schedule) pending_.push_back({std::move(s), 0});
    start_.reset();
    reported_ = 0;
    lost_ = 0;
    ++generation_;
    EventLoop::World().Cancel(timer_);
    timer_ = 0;
    if (enabled) started = StartLocked();
  }
  cv_.notify_all();
  return started;
}

bool FrameSource::OnEventMaskWritten() {
  if (!adapter_.EventEnabled(kFrameReceivedEvent)) return true;
  bool started = true;
  {
    std::lock_guard lock(mu_);
    if (start_ || pending_.empty()) return true;
    started = StartLocked();
  }
  cv_.notify_all();
  return started;
}

bool FrameSource::StartLocked() {
  if (pending_.empty() || stop_) return true;
  start_ = Clock::now();
  if (ArmLocked()) return true;
  // No timer: the clock has not started, so the next write of the mask
  // starts it again.
  start_.reset();
  return false;
}

bool FrameSource::ArmLocked() {
  std::optional<Clock::time_point> next;
  for (const Pending& p : pending_) {
    const auto due = NextDue(p);
    if (due && (!next || *due < *next)) next = due;
  }
  if (!next || stop_) return true;
  const std::uint64_t generation = generation_;
  timer_ = EventLoop::World().AddTimer(*next, [this, generation] { Fire(generation); }, nullptr);
  return timer_ != 0;
}

bool FrameSource::Started() const {
  std::lock_guard lock(mu_);
  return start_.has_value();
}

std::uint64_t FrameSource::Reported() const {
  std::lock_guard lock(mu_);
  return reported_;
}

std::uint64_t FrameSource::Lost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

std::optional<FrameSource::Clock::time_point> FrameSource::NextDue(const Pending& p) const {
  if (!start_ || (p.schedule.count >= 0 && p.sent >= p.schedule.count)) return std::nullopt;
  // A schedule without end needs a pause between its frames.
  const long interval =
      p.schedule.count < 0 ? std::max(p.schedule.intervalMs, 1L) : p.schedule.intervalMs;
  return *start_ + std::chrono::milliseconds(p.schedule.afterMs) +
         std::chrono::milliseconds(interval) * p.sent;
}

bool FrameSource::AllFiniteDueLocked() const {
  return std::all_of(pending_.begin(), pending_.end(), [](const Pending& p) {
    return p.schedule.count < 0 || p.sent >= p.schedule.count;
  });
}

bool FrameSource::WaitUntilDue(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return !emitting_ && AllFiniteDueLocked(); });
}

void FrameSource::Fire(std::uint64_t generation) {
  std::unique_lock lock(mu_);
  if (stop_ || generation != generation_) return;
  timer_ = 0;
  // Every frame due by now, in the order they fell due.
  std::vector<std::pair<Clock::time_point, ReceivedFrame>> due;
  const auto now = Clock::now();
  for (Pending& p : pending_) {
    for (auto at = NextDue(p); at && *at <= now; at = NextDue(p)) {
      due.emplace_back(*at, p.schedule.frame);
      ++p.sent;
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  emitting_ = true;
  lock.unlock();
  std::uint64_t reported = 0;
  for (const auto& [at, frame] : due) {
    if (Receive(frame)) ++reported;
  }
  lock.lock();
  emitting_ = false;
  reported_ += reported;
  lost_ += due.size() - reported;
  // A new schedule meanwhile armed its own timer.
  if (!stop_ && generation == generation_ && timer_ == 0 && !ArmLocked()) {
    // The loop runs (this is its thread): only memory can be missing. The
    // clock stops; the next write of the mask starts it again.
    start_.reset();
  }
  cv_.notify_all();
}

}  // namespace qel::sim
