// One program's connection to the service. Its sockets are served by the
// world's event loop (never blocking: a send or receive that cannot go on
// now waits for readiness, under a time limit kept as a timer of the loop);
// its requests are answered one at a time on the loop thread as they arrive
// (Dispatch; the status and medium requests on the slow lane), its events
// queued (bounded in count and bytes) and sent by the loop as the program
// reads them, and everything it opened is closed on the loop when it ends or
// is detached.
//
// Threads: the loop thread owns the sockets and the connection's state
// (On*, Detach, deadlines, Answer, CleanUp) and delivers the world's
// notifications (QueueEvent); the slow lane's thread runs Answer for a
// status or medium request while the connection reads nothing else. The
// handle and set lists and the host are under mu_ (the status reads them on
// the slow lane), the event queue under queueMu_.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/wintypes.h"
#include "sim/protocol/messages.h"
#include "sim/service/service.h"

namespace qel::sim::service {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // Notifications waiting for this connection beyond which it is detached
  // (it then gets 1062 for every call): those that are not frames are never
  // dropped, and come only from what programs do (at most one discovery
  // result per running discovery), so a program that lets this many of them
  // wait does not read its notifications.
  static constexpr std::size_t kMaxWaitingOthers = 256;
  static constexpr std::size_t kMaxWaitingOtherBytes = 4 * 1024 * 1024;

  // What one program (all its connections together) may hold open at
  // once; beyond it the open fails with ERROR_NOT_ENOUGH_MEMORY (as the
  // embedded world answers an allocation that fails).
  static constexpr std::size_t kMaxHandles = 64;
  static constexpr std::size_t kMaxDeviceSets = 64;
  // The status lists at most this many handle values per program (and
  // always their count).
  static constexpr std::size_t kMaxListedHandles = 16;

  Connection(Service& service, std::uint64_t id, int fd, pid_t pid);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::uint64_t Id() const { return id_; }
  pid_t Pid() const { return pid_; }
  // The program's host ("": the world's first); set by its hello.
  std::string Host() const;
  // How the program reached the service ("unix" or "tcp"); set before Begin.
  void SetTransport(const char* transport) { transport_ = transport; }
  const char* Transport() const { return transport_; }

  // --- loop thread ---
  // Watches the request socket; false when the loop cannot.
  bool Begin();
  void OnRequestSocket(std::uint32_t events);
  void OnEventSocket(std::uint32_t events);
  // Detaches the connection when one of its time limits has passed.
  void CheckDeadlines(Clock::time_point now);
  // The earliest time limit running, if any.
  std::optional<Clock::time_point> NextDeadline() const;
  bool Greeting() const { return !greeted_ && !closing_; }
  Clock::time_point Accepted() const { return accepted_; }
  // Ends the connection from the service's side: the sockets are shut down
  // and closed, the queue dropped, and the clean-up run on the loop's next
  // turn (or, while a slow request runs, once it has ended).
  // `why` is warned about unless empty.
  void Detach(const char* why);
  void FlushEvents();
  // Closes a connection that has not said hello, telling its program why
  // (others waited for their hello and this one was the oldest).
  void Evict();

  // --- any thread ---
  std::vector<std::uint64_t> Handles() const;
  std::size_t HandleCount() const;
  std::size_t DeviceSets() const;
  // A notification for one of this program's handles, from the world's
  // notification thread: queued, never waits for the program. A frame is
  // dropped (this connection's oldest first, counted in a "lost" notice)
  // when the program's or the service's frame budget is spent; any other
  // notification is always queued.
  void QueueEvent(std::uint64_t handle, const void* notification);
  // The program (process) the connection belongs to; its budget is shared
  // by all its connections.
  void SetProgram(std::shared_ptr<ProgramBudget> program) { program_ = std::move(program); }

 private:
  void Receive();
  void Greet(const protocol::HelloCall::Request& request, int passedFd);
  // A status or medium request, to the slow lane.
  void SubmitSlow(protocol::Op op, protocol::AnyRequest request);
  void Replied(protocol::Bytes reply, bool stopAfter);
  // The time limit's timer for `at` unless an earlier one is armed.
  void ArmDeadline(Clock::time_point at);
  void OnDeadline();
  void ScheduleCleanUp();
  // The watch of a socket: `events` from now on (0: hang ups only).
  void WatchRequest(std::uint32_t events);
  void WatchEvents(std::uint32_t events);
  void SendReply();
  void CloseSockets();
  void CleanUp();
  long UnreadEventBytes() const;

  // --- loop thread, or the slow lane ---
  protocol::Bytes Answer(protocol::Op op, const protocol::AnyRequest& request);
  protocol::Bytes Dispatch(const protocol::AnyRequest& request);
  bool Owns(std::uint64_t handle) const;
  bool OwnsSet(std::uint64_t set) const;

  // One handler per declared call (sim/protocol/calls.h), each calling the
  // world's own answer (sim/call_backend.h) with copies of the caller's
  // values, which travel back in the reply.
  protocol::WlanOpenHandleCall::Reply Handle(const protocol::WlanOpenHandleCall::Request& r);
  protocol::WlanCloseHandleCall::Reply Handle(const protocol::WlanCloseHandleCall::Request& r);
  protocol::WlanRegisterNotificationCall::Reply Handle(
      const protocol::WlanRegisterNotificationCall::Request& r);
  protocol::WlanIhvControlCall::Reply Handle(const protocol::WlanIhvControlCall::Request& r);
  protocol::WlanEnumInterfacesCall::Reply Handle(const protocol::WlanEnumInterfacesCall::Request& r);
  protocol::GetAdaptersAddressesCall::Reply Handle(
      const protocol::GetAdaptersAddressesCall::Request& r);
  protocol::SetupDiGetClassDevsWCall::Reply Handle(
      const protocol::SetupDiGetClassDevsWCall::Request& r);
  protocol::SetupDiEnumDeviceInfoCall::Reply Handle(
      const protocol::SetupDiEnumDeviceInfoCall::Request& r);
  protocol::SetupDiGetDevicePropertyWCall::Reply Handle(
      const protocol::SetupDiGetDevicePropertyWCall::Request& r);
  protocol::SetupDiDestroyDeviceInfoListCall::Reply Handle(
      const protocol::SetupDiDestroyDeviceInfoListCall::Request& r);
  protocol::NeverReturnsCall::Reply Handle(const protocol::NeverReturnsCall::Request& r);
  // Control of the medium between hosts (medium_control.cpp).
  protocol::MediumCall::Reply Handle(const protocol::MediumCall::Request& r);

  Service& service_;
  const std::uint64_t id_;
  int fd_;
  int eventFd_ = -1;
  const pid_t pid_;
  const char* transport_ = "unix";
  // The host the program lives on (its hello's "host"); written once by the
  // hello, before any request of the program runs (under mu_: the status of
  // another program reads it on the slow lane).
  std::string host_;

  // Loop thread.
  Clock::time_point accepted_ = Clock::now();
  bool greeted_ = false;
  bool busy_ = false;     // a request is on the slow lane
  bool closing_ = false;  // detached; the clean-up runs or is due
  bool stopAfterReply_ = false;
  std::optional<protocol::Bytes> pendingReply_;
  Clock::time_point pendingSince_{};
  std::optional<Clock::time_point> eventStallSince_;
  // Bytes the program had not read yet when the stall began or was last
  // checked: the kernel wakes the loop only once much room is free, so a
  // program that reads is told from one that does not by this count.
  long stallUnread_ = 0;
  bool eventWatchWritable_ = false;
  std::uint32_t requestEvents_ = 0;  // the request socket's watch
  // The loop's timer of the earliest time limit (0: none) and its time.
  std::uint64_t deadlineTimer_ = 0;
  Clock::time_point deadlineAt_{};

  // Handles, sets and registrations (their numbers in the service's table).
  mutable std::mutex mu_;
  std::set<std::uint64_t> handles_;
  std::set<std::uint64_t> sets_;
  std::map<std::uint64_t, std::uint64_t> registrations_;  // handle -> number
  // The discovery this program started (adapter and its discovery count),
  // ended when the program ends before it does.
  std::optional<std::pair<GUID, std::uint64_t>> discovery_;

  // The events waiting for the program, oldest first.
  struct QueuedEvent {
    std::uint64_t handle = 0;
    DWORD source = 0;
    DWORD code = 0;
    GUID interfaceGuid{};
    std::shared_ptr<const EventBody> body;
    bool frame = false;
    std::size_t cost = 0;  // what it counts against the budgets
  };
  bool DropOldestFrameLocked();
  // Takes one of the program's `limit` places in `held` (this connection's
  // own count when it has no program); false when all are taken. Released
  // with Release once what was opened is closed, or the open failed.
  bool Reserve(std::atomic<std::size_t> ProgramBudget::*held, std::size_t own,
               std::size_t limit);
  void Release(std::atomic<std::size_t> ProgramBudget::*held, std::size_t count);
  void ReleaseLocked(const QueuedEvent& event);
  std::mutex queueMu_;
  std::deque<QueuedEvent> events_;
  std::size_t waitingOthers_ = 0;
  std::size_t waitingOtherBytes_ = 0;
  bool overrun_ = false;  // too many notifications that cannot be dropped
  // The program's host in the world, and the frames the world had dropped
  // there (its own queue full) when this connection last looked: each one
  // was lost for this program too, and it is told so.
  std::size_t hostIndex_ = static_cast<std::size_t>(-1);
  std::uint64_t seenWorldDrops_ = 0;
  std::shared_ptr<ProgramBudget> program_;
  std::uint64_t lost_ = 0;
  bool flushPosted_ = false;
  bool queueClosed_ = false;
};

}  // namespace qel::sim::service
