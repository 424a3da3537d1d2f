#include "connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <optional>

#include "platform/posix/errors.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "registrations.h"
#include "sim/adapter.h"
#include "sim/frames.h"
#include "sim/event_loop.h"
#include "sim/protocol/socket.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "slow_lane.h"
#include "warn.h"
#include "world_calls.h"

namespace qel::sim::service {

using protocol::Message;
using protocol::Op;
using protocol::Sent;

namespace {

std::chrono::milliseconds Ms(int ms) { return std::chrono::milliseconds(ms); }

// The requests that may take long (a status or map of many hosts).
bool Slow(Op op) { return op == Op::Status || op == Op::Medium; }

}  // namespace

Connection::Connection(Service& service, std::uint64_t id, int fd, pid_t pid)
    : service_(service), id_(id), fd_(fd), pid_(pid) {}

Connection::~Connection() { CloseSockets(); }

void Connection::CloseSockets() {
  if (fd_ >= 0) ::close(fd_);
  if (eventFd_ >= 0) ::close(eventFd_);
  fd_ = -1;
  eventFd_ = -1;
}

bool Connection::Begin() {
  // The handlers hold no reference: the service holds the connection until
  // its clean-up, and Detach unwatches both sockets first.
  requestEvents_ = EPOLLIN;
  if (service_.Loop().Watch(fd_, requestEvents_, [this](std::uint32_t e) { OnRequestSocket(e); }) != 0)
    return false;
  ArmDeadline(accepted_ + Ms(service_.GetLimits().helloMs));
  return true;
}

std::string Connection::Host() const {
  std::lock_guard lock(mu_);
  return host_;
}

void Connection::WatchRequest(std::uint32_t events) {
  if (events == requestEvents_ || fd_ < 0) return;
  requestEvents_ = events;
  if (const int rc = service_.Loop().Modify(fd_, events); rc != 0) {
    Warn("program %d: cannot watch its socket: %s; connection ended", static_cast<int>(pid_),
         std::strerror(rc));
    Detach("");
  }
}

void Connection::WatchEvents(std::uint32_t events) {
  if (eventFd_ < 0) return;
  if (const int rc = service_.Loop().Modify(eventFd_, events); rc != 0) {
    Warn("program %d: cannot watch its event socket: %s; connection ended",
         static_cast<int>(pid_), std::strerror(rc));
    Detach("");
  }
}

void Connection::ArmDeadline(Clock::time_point at) {
  if (closing_ || (deadlineTimer_ != 0 && deadlineAt_ <= at)) return;
  EventLoop& loop = service_.Loop();
  loop.Cancel(deadlineTimer_);
  std::weak_ptr<Connection> weak = weak_from_this();
  deadlineTimer_ = loop.AddTimer(at, [weak] {
    if (auto self = weak.lock()) self->OnDeadline();
  }, nullptr);
  deadlineAt_ = at;
  // Without a timer the limit cannot be kept: the connection goes now.
  if (deadlineTimer_ == 0) Detach("no timer for its time limits; connection closed");
}

void Connection::OnDeadline() {
  deadlineTimer_ = 0;
  CheckDeadlines(Clock::now());
  if (const auto next = NextDeadline()) ArmDeadline(*next);
}

void Connection::OnRequestSocket(std::uint32_t events) {
  if (closing_) return;
  if ((events & EPOLLOUT) != 0 && pendingReply_) SendReply();
  if (closing_) return;
  if ((events & EPOLLIN) != 0 && !busy_ && !pendingReply_) {
    Receive();
  } else if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
    // Gone while a request runs or a reply waits: nobody reads the answer.
    Detach("");
  }
}

namespace {

// One receive buffer for the loop thread (and one per other thread that
// receives), kept between requests.
protocol::Bytes& ReceiveBuffer() {
  thread_local protocol::Bytes buffer;
  return buffer;
}

}  // namespace

void Connection::Receive() {
  protocol::Bytes& bytes = ReceiveBuffer();
  int passed = -1;
  const auto received = protocol::ReceiveMessage(fd_, protocol::kMaxRequest, &bytes,
                                                 greeted_ ? nullptr : &passed, 0);
  if (received == protocol::Received::TimedOut) return;  // nothing there after all
  if (received != protocol::Received::Whole) {
    if (received == protocol::Received::Oversized)
      Warn("program %d: request longer than %zu bytes; connection ended", static_cast<int>(pid_),
           protocol::kMaxRequest);
    Detach("");
    return;
  }
  try {
    protocol::AnyRequest request = protocol::DecodeCall(bytes);
    const Op op = protocol::OpOf(request);
    if (!greeted_) {
      if (op != Op::Hello) throw protocol::ProtocolError("first request is not a hello");
      Greet(std::get<static_cast<std::size_t>(Op::Hello)>(request), passed);
      return;
    }
    if (op == Op::Hello) throw protocol::ProtocolError("second hello");
    if (Slow(op) && service_.Lane().Running()) {
      SubmitSlow(op, std::move(request));
      return;
    }
    // Answered here, on the loop thread, as it arrives.
    Replied(Answer(op, request), op == Op::Stop);
  } catch (const protocol::ProtocolError& e) {
    // A request that breaks the protocol ends this connection only.
    if (passed >= 0) ::close(passed);
    Warn("program %d: %s; connection ended", static_cast<int>(pid_), e.what());
    Detach("");
  }
}

void Connection::Greet(const protocol::HelloCall::Request& request, int passedFd) {
  if (passedFd < 0) throw protocol::ProtocolError("hello without an event socket");
  if (request.version != protocol::kVersion) {
    ::close(passedFd);
    Service::SendRefusal(fd_, Refusal::Version,
                         "the simulated service speaks protocol version " +
                             std::to_string(protocol::kVersion) + ", this program " +
                             std::to_string(request.version) +
                             " (a program and its service come from one build)");
    Detach("");
    return;
  }
  // The program's host: every request of it acts on that host.
  if (request.host) {
    {
      std::lock_guard lock(mu_);
      host_ = *request.host;
    }
    if (!World::Instance().HasHost(host_)) {
      ::close(passedFd);
      Service::SendRefusal(fd_, Refusal::UnknownHost, World::Instance().UnknownHostError(host_));
      Detach("");
      return;
    }
  }
  {
    std::optional<World::HostScope> scope;
    if (!host_.empty()) scope.emplace(host_);
    WlanService& wlan = World::Instance().Service();
    std::lock_guard lock(queueMu_);
    hostIndex_ = wlan.CurrentHost();
    seenWorldDrops_ = wlan.DroppedFramesOn(hostIndex_);
  }
  protocol::HelloCall::Reply reply;
  reply.ret = 0;
  reply.version = protocol::kVersion;
  reply.pid = static_cast<std::uint64_t>(::getpid());
  // The event socket is the service's from now on; it is only ever used
  // with MSG_DONTWAIT and the loop's own time limits, so nothing the program
  // does to its flags or timeouts can make the service wait.
  eventFd_ = passedFd;
  protocol::SizeBuffers(eventFd_);
  greeted_ = true;
  service_.Loop().Cancel(deadlineTimer_);
  deadlineTimer_ = 0;
  if (const int rc = service_.Loop().Watch(eventFd_, 0, [this](std::uint32_t e) { OnEventSocket(e); });
      rc != 0) {
    ::close(eventFd_);
    eventFd_ = -1;
    Warn("program %d: cannot watch its event socket: %s; connection ended",
         static_cast<int>(pid_), std::strerror(rc));
    Detach("");
    return;
  }
  pendingReply_ = protocol::ToBytes(reply);
  pendingSince_ = Clock::now();
  SendReply();
}

void Connection::SubmitSlow(Op op, protocol::AnyRequest request) {
  busy_ = true;
  // No more requests until this one is answered; hang ups still come.
  WatchRequest(0);
  if (closing_) {
    busy_ = false;
    return;
  }
  auto self = shared_from_this();
  const bool submitted = service_.Lane().Submit(pid_, [self, op, request] {
    protocol::Bytes reply = self->Answer(op, request);
    auto shared = std::make_shared<protocol::Bytes>(std::move(reply));
    // Back on the loop thread; a loop out of memory is waited out.
    while (self->service_.Loop().Post([self, shared, op] {
             self->Replied(std::move(*shared), op == Op::Stop);
           }, nullptr) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  if (!submitted) {
    busy_ = false;
    WatchRequest(EPOLLIN);
    Replied(Answer(op, request), false);
  }
}

protocol::Bytes Connection::Answer(Op op, const protocol::AnyRequest& request) {
  // Every trace record written for this request names its program.
  Trace::SetCallerProcess(static_cast<std::uint64_t>(pid_));
  protocol::Bytes encoded;
  try {
    encoded = Dispatch(request);
  } catch (const protocol::ProtocolError& e) {
    Warn("program %d: %s; connection ended", static_cast<int>(pid_), e.what());
    Trace::SetCallerProcess(0);
    return {};  // an empty reply detaches
  } catch (const std::exception& e) {
    // The world could not do it (a thread or memory it could not get): the
    // program gets an error, the service goes on.
    Warn("program %d: %s failed: %s", static_cast<int>(pid_), protocol::CallName(op), e.what());
    encoded = protocol::ToBytes(protocol::Result{static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY)});
  }
  Trace::SetCallerProcess(0);
  if (encoded.size() > protocol::Info(op).maxReply) {
    encoded = protocol::ToBytes(protocol::Result{static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY)});
  }
  return encoded;
}

void Connection::Replied(protocol::Bytes reply, bool stopAfter) {
  const bool wasBusy = busy_;
  busy_ = false;
  if (closing_) {
    // Detached while the slow request ran: the clean-up was left for now.
    if (wasBusy) ScheduleCleanUp();
    return;
  }
  if (reply.empty()) {
    Detach("");
    return;
  }
  stopAfterReply_ = stopAfter;
  pendingReply_ = std::move(reply);
  pendingSince_ = Clock::now();
  SendReply();
}

void Connection::SendReply() {
  switch (protocol::SendMessageWithin(fd_, *pendingReply_, 0)) {
    case protocol::Sent::Whole:
      pendingReply_.reset();
      WatchRequest(EPOLLIN);
      if (stopAfterReply_) service_.Stop();
      return;
    case protocol::Sent::TimedOut:
      // The program's socket is full: the loop waits for room, under the
      // send time limit.
      WatchRequest(EPOLLOUT);
      ArmDeadline(pendingSince_ + Ms(service_.GetLimits().sendMs));
      return;
    case protocol::Sent::Failed:
      Detach("");
      return;
  }
}

void Connection::OnEventSocket(std::uint32_t events) {
  if (closing_) return;
  if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
    Detach("");
    return;
  }
  if ((events & EPOLLOUT) != 0) FlushEvents();
}

void Connection::FlushEvents() {
  if (closing_ || eventFd_ < 0) return;
  enum class End { Sent, Stalled, Failed } end = End::Sent;
  bool overrun = false;
  {
    std::lock_guard lock(queueMu_);
    overrun = overrun_;
    while (!overrun && (lost_ > 0 || !events_.empty())) {
      // The program is told how many frames it lost before the next event:
      // the notice takes no room in the queue, so it always gets it.
      const bool notice = lost_ > 0;
      Sent sent = Sent::Whole;
      if (notice) {
        sent = protocol::SendMessageWithin(
            eventFd_, protocol::ToBytes(protocol::LostNotice{lost_}), 0);
      } else {
        const QueuedEvent& e = events_.front();
        protocol::Notification event;
        event.handle = e.handle;
        event.source = e.source;
        event.code = e.code;
        std::memcpy(event.interfaceGuid.data(), &e.interfaceGuid, sizeof e.interfaceGuid);
        int pass = -1;
        if (e.body->size <= protocol::kMaxInlineEventData) {
          event.data = e.body->data;
        } else if (e.body->sealed >= 0) {
          // Every program that gets this notification reads the one file.
          event.dataSize = static_cast<std::uint64_t>(e.body->size);
          pass = e.body->sealed;
        } else {
          Warn("program %d: a notification of %zu bytes cannot be passed (no memory file)",
               static_cast<int>(pid_), e.body->size);
          sent = Sent::Failed;
        }
        if (sent == Sent::Whole)
          sent = protocol::SendMessageWithin(eventFd_, protocol::ToBytes(event), 0, pass);
      }
      if (sent != Sent::Whole) {
        end = sent == Sent::TimedOut ? End::Stalled : End::Failed;
        break;
      }
      eventStallSince_.reset();
      if (notice) {
        lost_ = 0;
      } else {
        ReleaseLocked(events_.front());
        events_.pop_front();
      }
    }
  // While the loop waits for room, new events need no further wake-up.
    flushPosted_ = end == End::Stalled;
  }
  if (overrun) {
    Detach("lets too many notifications wait that cannot be dropped; detached");
    return;
  }
  if (end == End::Failed) {
    Detach("");
    return;
  }
  if (end == End::Stalled) {
    // The stall time limit runs from the first send that found no room and
    // restarts with every event the program takes.
    if (!eventStallSince_) {
      eventStallSince_ = Clock::now();
      stallUnread_ = UnreadEventBytes();
      ArmDeadline(*eventStallSince_ + Ms(service_.GetLimits().stallMs));
    }
    if (!eventWatchWritable_) WatchEvents(EPOLLOUT);
    eventWatchWritable_ = true;
    return;
  }
  if (eventWatchWritable_) WatchEvents(0);
  eventWatchWritable_ = false;
}

void Connection::CheckDeadlines(Clock::time_point now) {
  if (closing_) return;
  const Limits& limits = service_.GetLimits();
  if (!greeted_ && now - accepted_ >= Ms(limits.helloMs)) {
    Service::SendRefusal(fd_, Refusal::Evicted,
                         "the simulated service closed this connection: no hello within " +
                             std::to_string(limits.helloMs) + " ms");
    Detach("no hello in time; connection closed");
  } else if (pendingReply_ && now - pendingSince_ >= Ms(limits.sendMs)) {
    Detach("does not read its replies; detached");
  } else if (eventStallSince_ && now - *eventStallSince_ >= Ms(limits.stallMs)) {
    // A program that took events since is reading, however slowly: the
    // stall starts again (it loses its oldest events, not its connection).
    const long unread = UnreadEventBytes();
    if (unread >= 0 && unread < stallUnread_) {
      eventStallSince_ = now;
      stallUnread_ = unread;
      FlushEvents();
    } else {
      Warn("program %d left %ld bytes of notifications unread for %d ms", static_cast<int>(pid_),
           unread, limits.stallMs);
      Detach("does not read its notifications; detached");
    }
  }
}

long Connection::UnreadEventBytes() const {
  int bytes = 0;
  if (eventFd_ < 0 || ::ioctl(eventFd_, SIOCOUTQ, &bytes) != 0) return -1;
  return bytes;
}

std::optional<Connection::Clock::time_point> Connection::NextDeadline() const {
  if (closing_) return std::nullopt;
  const Limits& limits = service_.GetLimits();
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (!greeted_) consider(accepted_ + Ms(limits.helloMs));
  if (pendingReply_) consider(pendingSince_ + Ms(limits.sendMs));
  if (eventStallSince_) consider(*eventStallSince_ + Ms(limits.stallMs));
  return next;
}

void Connection::Evict() {
  if (closing_ || greeted_) return;
  // A hello already waiting is answered instead: a program that said hello
  // in time keeps its connection however many others flood the service.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    Receive();
    if (closing_ || greeted_) return;
  }
  Service::SendRefusal(fd_, Refusal::Evicted,
                       "the simulated service closed this connection before its hello: " +
                           std::to_string(Service::kMaxGreeting) +
                           " other connections were waiting for theirs (a flood of connections?)");
  Detach("");
}

void Connection::Detach(const char* why) {
  if (closing_) return;
  closing_ = true;
  if (why != nullptr && *why != '\0') Warn("program %d: %s", static_cast<int>(pid_), why);
  service_.Unlist(id_);
  service_.Loop().Cancel(deadlineTimer_);
  deadlineTimer_ = 0;
  // Shut down from the service's side: the program sees its connection end
  // at once, whatever it does with its own descriptors.
  for (const int fd : {fd_, eventFd_}) {
    if (fd < 0) continue;
    service_.Loop().Unwatch(fd);
    ::shutdown(fd, SHUT_RDWR);
  }
  CloseSockets();
  pendingReply_.reset();
  eventStallSince_.reset();
  {
    std::lock_guard lock(queueMu_);
    queueClosed_ = true;
    for (const QueuedEvent& e : events_) ReleaseLocked(e);
    events_.clear();
    lost_ = 0;
  }
  if (!busy_) ScheduleCleanUp();
}

void Connection::ScheduleCleanUp() {
  // On the loop's next turn, not inside whatever detached the connection.
  auto self = shared_from_this();
  if (service_.Loop().Post([self] {
        self->CleanUp();
        self->service_.Erase(self->id_);
      }, nullptr) == 0) {
    // Out of memory: the world is cleaned now; the connection's object stays
    // listed among all connections until the service ends.
    CleanUp();
  }
}

void Connection::CleanUp() {
  // What the program left open goes from the world whatever its fault rules
  // say about the program's own calls: a clean-up that could fail would
  // leave registrations behind whose program is gone.
  Trace::SetCallerProcess(static_cast<std::uint64_t>(pid_));
  // What the program left is on its host.
  std::optional<World::HostScope> scope;
  if (!host_.empty()) scope.emplace(host_);
  World& world = World::Instance();
  std::vector<std::uint64_t> handles;
  std::vector<std::uint64_t> sets;
  std::vector<std::uint64_t> numbers;
  std::optional<std::pair<GUID, std::uint64_t>> discovery;
  {
    std::lock_guard lock(mu_);
    handles.assign(handles_.begin(), handles_.end());
    sets.assign(sets_.begin(), sets_.end());
    for (const auto& [handle, number] : registrations_) numbers.push_back(number);
    handles_.clear();
    sets_.clear();
    Release(&ProgramBudget::handles, handles.size());
    Release(&ProgramBudget::deviceSets, sets.size());
    registrations_.clear();
    discovery.swap(discovery_);
  }
  for (const std::uint64_t handle : handles) {
    // Returns once no callback of the handle runs.
    DropEndedHandle(handle);
  }
  for (const std::uint64_t number : numbers) Registrations::Instance().Remove(number);
  for (const std::uint64_t set : sets) {
    DestroyEndedSet(set);
  }
  // A discovery the program started and did not see end is ended now, so
  // that the adapter is free for the next program.
  if (discovery) {
    if (auto adapter = world.FindAdapterShared(discovery->first);
        adapter && adapter->DiscoveryRunning() && adapter->DiscoveryCount() == discovery->second) {
      adapter->CompleteDiscovery();
      Warn("program %d ended while its discovery ran; the discovery was ended",
           static_cast<int>(pid_));
    }
  }
  Trace::SetCallerProcess(0);
}

std::vector<std::uint64_t> Connection::Handles() const {
  std::lock_guard lock(mu_);
  std::vector<std::uint64_t> out;
  for (const std::uint64_t h : handles_) {
    if (out.size() >= kMaxListedHandles) break;
    out.push_back(h);
  }
  return out;
}

std::size_t Connection::HandleCount() const {
  std::lock_guard lock(mu_);
  return handles_.size();
}

std::size_t Connection::DeviceSets() const {
  std::lock_guard lock(mu_);
  return sets_.size();
}

bool Connection::Owns(std::uint64_t handle) const {
  std::lock_guard lock(mu_);
  return handles_.count(handle) != 0;
}

bool Connection::Reserve(std::atomic<std::size_t> ProgramBudget::*held, std::size_t own,
                         std::size_t limit) {
  if (!program_) return own < limit;
  std::atomic<std::size_t>& count = (*program_).*held;
  std::size_t now = count.load();
  do {
    if (now >= limit) return false;
  } while (!count.compare_exchange_weak(now, now + 1));
  return true;
}

void Connection::Release(std::atomic<std::size_t> ProgramBudget::*held, std::size_t count) {
  if (program_ && count != 0) ((*program_).*held).fetch_sub(count);
}

bool Connection::OwnsSet(std::uint64_t set) const {
  std::lock_guard lock(mu_);
  return sets_.count(set) != 0;
}

namespace {

// What one queued event costs beyond its data: the entry, the body and its
// control block, the deque's share.
constexpr std::size_t kEntryOverhead = 160;

bool IsFrame(const WLAN_NOTIFICATION_DATA& n) {
  // A driver event message (sim/driver adapter.h) names its type in the
  // big-endian word at 12; frames are the only kind that a flood brings.
  if (n.NotificationSource != WLAN_NOTIFICATION_SOURCE_IHV || n.pData == nullptr ||
      n.dwDataSize < Adapter::kEventHeaderSize)
    return false;
  const auto* b = static_cast<const std::uint8_t*>(n.pData);
  const std::uint32_t type = static_cast<std::uint32_t>(b[12]) << 24 |
                             static_cast<std::uint32_t>(b[13]) << 16 |
                             static_cast<std::uint32_t>(b[14]) << 8 | b[15];
  return type == kFrameReceivedEvent;
}

}  // namespace

void Connection::ReleaseLocked(const QueuedEvent& event) {
  if (event.frame) {
    std::lock_guard lock(service_.BudgetMutex());
    if (program_) {
      program_->frameBytes -= event.cost;
      --program_->frames;
    }
    service_.FrameBytesTotal() -= event.cost;
  } else {
    --waitingOthers_;
    waitingOtherBytes_ -= event.cost;
  }
}

bool Connection::DropOldestFrameLocked() {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (!it->frame) continue;
    ReleaseLocked(*it);
    events_.erase(it);
    ++lost_;
    return true;
  }
  return false;
}

void Connection::QueueEvent(std::uint64_t handle, const void* notification) {
  const auto* n = static_cast<const WLAN_NOTIFICATION_DATA*>(notification);
  const std::size_t size = n->pData != nullptr ? n->dwDataSize : 0;
  if (size > protocol::kMaxEventData) {
    // Beyond what the world can raise (calls.h): a fault of the model.
    Warn("notification of %zu bytes not sent to program %d", size, static_cast<int>(pid_));
    return;
  }
  QueuedEvent event;
  event.handle = handle;
  event.source = n->NotificationSource;
  event.code = n->NotificationCode;
  event.interfaceGuid = n->InterfaceGuid;
  event.frame = IsFrame(*n);
  // A large body is kept once in its sealed file: it costs each queue only
  // its entry.
  event.cost = kEntryOverhead + (size <= protocol::kMaxInlineEventData ? size : 0);
  bool post = false;
  {
    std::lock_guard lock(queueMu_);
    if (queueClosed_ || overrun_) return;
    std::array<std::uint8_t, 16> guid{};
    std::memcpy(guid.data(), &n->InterfaceGuid, guid.size());
    const auto over = [&] {
      std::lock_guard budget(service_.BudgetMutex());
      return (program_ && (program_->frameBytes + event.cost > Service::kMaxProgramFrameBytes ||
                           program_->frames + 1 > Service::kMaxProgramFrames)) ||
             service_.FrameBytesTotal() + event.cost > Service::kMaxFrameBytesTotal;
    };
    bool keep = true;
    if (event.frame) {
      // Frames the world dropped before any program's queue (its own queue
      // of notifications full) were lost for this program as well.
      if (const std::uint64_t drops = World::Instance().Service().DroppedFramesOn(hostIndex_);
          drops > seenWorldDrops_) {
        lost_ += drops - seenWorldDrops_;
        seenWorldDrops_ = drops;
      }
      // Fairness: a program that reads slowly loses its own oldest frames
      // (and is told so), never another program's events, and is not
      // detached while it reads.
      while (over()) {
        if (!DropOldestFrameLocked()) {
          keep = false;  // none of its own to give up: this one is lost
          ++lost_;
          break;
        }
      }
    }
    if (keep) {
      event.body = service_.ShareBody(event.source, event.code, guid,
                                      {static_cast<const std::uint8_t*>(n->pData), size});
      if (event.frame) {
        std::lock_guard budget(service_.BudgetMutex());
        if (program_) {
          program_->frameBytes += event.cost;
          ++program_->frames;
        }
        service_.FrameBytesTotal() += event.cost;
      } else {
        ++waitingOthers_;
        waitingOtherBytes_ += event.cost;
        // Never dropped: bounded by what programs do, so a connection past
        // this bound does not read them and is detached (its calls then
        // fail with 1062), never left without them.
        if (waitingOthers_ > kMaxWaitingOthers || waitingOtherBytes_ > kMaxWaitingOtherBytes)
          overrun_ = true;
      }
      events_.push_back(std::move(event));
    }
    if (!flushPosted_ || overrun_) {
      flushPosted_ = true;
      post = true;
    }
  }
  if (post) {
    // The world delivers on the loop thread: the event goes out now.
    if (service_.Loop().OnLoopThread()) {
      FlushEvents();
      return;
    }
    auto self = shared_from_this();
    service_.Loop().Post([self] { self->FlushEvents(); }, nullptr);
  }
}

}  // namespace qel::sim::service
