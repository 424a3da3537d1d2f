// Frames the adapter receives over the air and reports to the host with
// driver event 72: frames a test hands in, and a scenario's schedule of
// frames that arrive after the host switched the event on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/peer.h"

namespace qel::sim {

class Adapter;

inline constexpr std::uint32_t kFrameReceivedEvent = 72;
// The event-specific header in front of the frame in event 72's data.
inline constexpr std::size_t kFrameEventHeaderSize = 40;
inline constexpr std::size_t kMaxFrameBytes = 8192;

// One received frame as the driver reports it.
struct ReceivedFrame {
  MacAddress address{};  // the address the event carries (the frame's sender)
  // The event's data as it is, when given: header and frame are then unused.
  // Lets a test or scenario send data no longer than the header, or none.
  std::optional<std::vector<std::uint8_t>> rawData;
  std::vector<std::uint8_t> header = std::vector<std::uint8_t>(kFrameEventHeaderSize, 0);
  std::vector<std::uint8_t> frame;  // the 802.11 frame, from its frame control field

  // The event's data: rawData, or header then frame.
  std::vector<std::uint8_t> EventData() const;
};

// When a frame of a scenario arrives: afterMs after the host first switched
// event 72 on, then every intervalMs, count times (-1: without end).
struct FrameSchedule {
  ReceivedFrame frame;
  long afterMs = 0;
  long count = 1;
  long intervalMs = 0;
};

// The received frames of one adapter. Frames go out through the adapter's
// EmitEvent, so the driver reports them only while bit 72 of its event mask
// is set; a frame that falls due while the bit is clear is lost, as the
// driver drops events the host did not ask for.
class FrameSource {
 public:
  explicit FrameSource(Adapter& adapter);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // A frame received now. Returns whether the driver reported it (bit 72 set).
  bool Receive(const ReceivedFrame& frame);

  // Replaces the schedule. Its clock starts when the host first switches
  // event 72 on (at once when it is on already). The frames fall due on a
  // timer of the world's loop; false when the loop cannot have one (the
  // schedule is kept, its clock not started: the next write of the mask
  // starts it).
  bool SetSchedule(std::vector<FrameSchedule> schedule);

  // The adapter calls this after every write of "event_msgs" by the host;
  // false when the clock should start and no timer could be had.
  bool OnEventMaskWritten();

  bool Started() const;
  // Scheduled frames that fell due so far: reported, and lost with the bit clear.
  std::uint64_t Reported() const;
  std::uint64_t Lost() const;
  // Waits until every scheduled frame with an end has fallen due and been
  // reported (or lost), or the timeout passed; true when none is left
  // (frames of schedules without end are not waited for).
  bool WaitUntilDue(std::chrono::milliseconds timeout);

 private:
  struct Pending {
    FrameSchedule schedule;
    long sent = 0;
  };
  using Clock = std::chrono::steady_clock;

  // When the next frame of `p` falls due; nullopt when it has none left.
  std::optional<Clock::time_point> NextDue(const Pending& p) const;
  bool AllFiniteDueLocked() const;
  bool StartLocked();
  // Arms the timer for the next frame due (none: no timer).
  bool ArmLocked();
  // On the loop: reports every frame due by now, then arms for the next.
  void Fire(std::uint64_t generation);

  Adapter& adapter_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pending> pending_;
  std::optional<Clock::time_point> start_;
  std::uint64_t reported_ = 0;
  std::uint64_t lost_ = 0;
  bool emitting_ = false;  // due frames are being reported without the lock
  bool stop_ = false;
  // The world loop's timer for the next frame (0: none), and the schedule's
  // generation it was armed for (a new schedule makes older timers stale).
  std::uint64_t timer_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace qel::sim
