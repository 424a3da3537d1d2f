// The adapter's received frames: event 72 data built from a frame, and the
// thread that reports a scenario's frames as they fall due.
#include "sim/frames.h"

#include <algorithm>

#include "sim/adapter.h"
#include "sim/bytes.h"

namespace qel::sim {

std::vector<std::uint8_t> ReceivedFrame::EventData() const {
  if (rawData) return *rawData;
  std::vector<std::uint8_t> data = header;
  AppendBytes(data, frame);
  return data;
}

FrameSource::FrameSource(Adapter& adapter) : adapter_(adapter) {}

FrameSource::~FrameSource() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FrameSource::Receive(const ReceivedFrame& frame) {
  return adapter_.EmitEvent(kFrameReceivedEvent, frame.EventData(), frame.address);
}

void FrameSource::SetSchedule(std::vector<FrameSchedule> schedule) {
  const bool enabled = adapter_.EventEnabled(kFrameReceivedEvent);
  {
    std::lock_guard lock(mu_);
    pending_.clear();
    for (FrameSchedule& s : schedule) pending_.push_back({std::move(s), 0});
    start_.reset();
    reported_ = 0;
    lost_ = 0;
    if (enabled) StartLocked();
  }
  cv_.notify_all();
}

void FrameSource::OnEventMaskWritten() {
  if (!adapter_.EventEnabled(kFrameReceivedEvent)) return;
  {
    std::lock_guard lock(mu_);
    if (start_ || pending_.empty()) return;
    StartLocked();
  }
  cv_.notify_all();
}

void FrameSource::StartLocked() {
  if (pending_.empty()) return;
  start_ = Clock::now();
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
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

void FrameSource::Run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    std::optional<Clock::time_point> next;
    for (const Pending& p : pending_) {
      const auto due = NextDue(p);
      if (due && (!next || *due < *next)) next = due;
    }
    if (!next) {
      cv_.wait(lock);
      continue;
    }
    if (Clock::now() < *next) {
      cv_.wait_until(lock, *next);
      continue;  // re-check: stopped, or a new schedule meanwhile
    }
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
    cv_.notify_all();
  }
}

}  // namespace qel::sim
