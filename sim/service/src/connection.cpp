#include "connection.h"

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "event_loop.h"
#include "platform/posix/errors.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "registrations.h"
#include "sim/protocol/socket.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "warn.h"
#include "world_calls.h"
#include "worker_pool.h"

namespace qel::sim::service {

using protocol::Message;
using protocol::Op;

namespace {

std::chrono::milliseconds Ms(int ms) { return std::chrono::milliseconds(ms); }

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

void Connection::Begin() { service_.Loop().Watch(fd_, RequestKey(), true, false); }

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

void Connection::Receive() {
  protocol::Bytes bytes;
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
    Submit(op, std::move(request));
  } catch (const protocol::ProtocolError& e) {
    // A request that breaks the protocol ends this connection only.
    if (passed >= 0) ::close(passed);
    Warn("program %d: %s; connection ended", static_cast<int>(pid_), e.what());
    Detach("");
  }
}

void Connection::Greet(const protocol::HelloCall::Request& request, int passedFd) {
  if (passedFd < 0) throw protocol::ProtocolError("hello without an event socket");
  protocol::HelloCall::Reply reply;
  reply.ret = request.version == protocol::kVersion ? 0u : static_cast<unsigned>(ERROR_NOT_SUPPORTED);
  reply.version = protocol::kVersion;
  reply.pid = static_cast<std::uint64_t>(::getpid());
  if (request.version != protocol::kVersion) {
    ::close(passedFd);
    protocol::SendMessageWithin(fd_, protocol::Encode(protocol::ToMessage(reply)), 0);
    Detach("");
    return;
  }
  // The program's host: every request of it acts on that host.
  if (request.host) {
    host_ = *request.host;
    if (!World::Instance().HasHost(host_)) {
      protocol::HelloCall::Reply refusal = reply;
      refusal.ret = static_cast<unsigned>(ERROR_NOT_FOUND);
      // The hello's reply is small: a long list of hosts is cut.
      refusal.error = World::Instance().UnknownHostError(host_).substr(0, 160);
      ::close(passedFd);
      protocol::SendMessageWithin(fd_, protocol::Encode(protocol::ToMessage(refusal)), 0);
      Detach("");
      return;
    }
  }
  // The event socket is the service's from now on; it is only ever used
  // with MSG_DONTWAIT and the loop's own time limits, so nothing the program
  // does to its flags or timeouts can make the service wait.
  eventFd_ = passedFd;
  protocol::SizeBuffers(eventFd_);
  greeted_ = true;
  service_.Loop().Watch(eventFd_, EventKey(), false, false);
  pendingReply_ = protocol::Encode(protocol::ToMessage(reply));
  pendingSince_ = Clock::now();
  SendReply();
}

void Connection::Submit(Op op, protocol::AnyRequest request) {
  busy_ = true;
  // No more requests until this one is answered; hang ups still come.
  service_.Loop().Watch(fd_, RequestKey(), false, false);
  auto self = shared_from_this();
  service_.Workers().Submit([self, op, request = std::move(request)] {
    protocol::Bytes reply = self->Answer(op, request);
    self->service_.Loop().Post([self, reply = std::move(reply), op]() mutable {
      self->Replied(std::move(reply), op == Op::Stop);
    });
  });
}

protocol::Bytes Connection::Answer(Op op, const protocol::AnyRequest& request) {
  // Every trace record written for this request names its program.
  Trace::SetCallerProcess(static_cast<std::uint64_t>(pid_));
  Message reply;
  try {
    reply = Dispatch(request);
  } catch (const protocol::ProtocolError& e) {
    Warn("program %d: %s; connection ended", static_cast<int>(pid_), e.what());
    Trace::SetCallerProcess(0);
    return {};  // an empty reply detaches
  } catch (const std::exception& e) {
    // The world could not do it (a thread or memory it could not get): the
    // program gets an error, the service goes on.
    Warn("program %d: %s failed: %s", static_cast<int>(pid_), protocol::CallName(op), e.what());
    reply = protocol::ToMessage(protocol::Result{static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY)});
  }
  Trace::SetCallerProcess(0);
  protocol::Bytes encoded = protocol::Encode(reply);
  if (encoded.size() > protocol::Info(op).maxReply) {
    encoded = protocol::Encode(
        protocol::ToMessage(protocol::Result{static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY)}));
  }
  return encoded;
}

void Connection::Replied(protocol::Bytes reply, bool stopAfter) {
  busy_ = false;
  if (closing_) {
    // Detached while the request ran: the clean-up was left for now.
    auto self = shared_from_this();
    service_.Workers().Submit([self] { self->CleanUp(); });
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
      service_.Loop().Watch(fd_, RequestKey(), true, false);
      if (stopAfterReply_) service_.Stop();
      return;
    case protocol::Sent::TimedOut:
      // The program's socket is full: the loop waits for room, under the
      // send time limit.
      service_.Loop().Watch(fd_, RequestKey(), false, true);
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
  {
    std::lock_guard lock(queueMu_);
    while (lost_ > 0 || !events_.empty()) {
      // The program is told how many events it lost before the next one.
      const bool notice = lost_ > 0;
      const protocol::Bytes bytes =
          notice ? protocol::Encode(protocol::ToMessage(protocol::LostNotice{lost_}))
                 : protocol::Bytes{};
      const auto sent = protocol::SendMessageWithin(eventFd_, notice ? bytes : events_.front(), 0);
      if (sent != protocol::Sent::Whole) {
        end = sent == protocol::Sent::TimedOut ? End::Stalled : End::Failed;
        break;
      }
      eventStallSince_.reset();
      if (notice) {
        lost_ = 0;
      } else {
        queuedBytes_ -= events_.front().size();
        service_.QueuedEventBytes() -= events_.front().size();
        events_.pop_front();
      }
    }
    // While the loop waits for room, new events need no further wake-up.
    flushPosted_ = end == End::Stalled;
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
    }
    if (!eventWatchWritable_) service_.Loop().Watch(eventFd_, EventKey(), false, true);
    eventWatchWritable_ = true;
    return;
  }
  if (eventWatchWritable_) service_.Loop().Watch(eventFd_, EventKey(), false, false);
  eventWatchWritable_ = false;
}

void Connection::CheckDeadlines(Clock::time_point now) {
  if (closing_) return;
  const Limits& limits = service_.GetLimits();
  if (!greeted_ && now - accepted_ >= Ms(limits.helloMs)) {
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

void Connection::Detach(const char* why) {
  if (closing_) return;
  closing_ = true;
  if (why != nullptr && *why != '\0') Warn("program %d: %s", static_cast<int>(pid_), why);
  service_.Unlist(id_);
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
    service_.QueuedEventBytes() -= queuedBytes_;
    queuedBytes_ = 0;
    events_.clear();
    lost_ = 0;
  }
  if (!busy_) {
    auto self = shared_from_this();
    service_.Workers().Submit([self] { self->CleanUp(); });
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
  auto self = shared_from_this();
  service_.Loop().Post([self] { self->service_.Erase(self->id_); });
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

bool Connection::OwnsSet(std::uint64_t set) const {
  std::lock_guard lock(mu_);
  return sets_.count(set) != 0;
}

void Connection::QueueEvent(std::uint64_t handle, const void* notification) {
  const auto* n = static_cast<const WLAN_NOTIFICATION_DATA*>(notification);
  const std::size_t size = n->pData != nullptr ? n->dwDataSize : 0;
  if (size > protocol::kMaxEventData) {
    Warn("notification of %zu bytes not sent to program %d", size, static_cast<int>(pid_));
    return;
  }
  protocol::Notification event;
  event.handle = handle;
  event.source = n->NotificationSource;
  event.code = n->NotificationCode;
  std::memcpy(event.interfaceGuid.data(), &n->InterfaceGuid, sizeof n->InterfaceGuid);
  if (size > 0) {
    const auto* data = static_cast<const std::uint8_t*>(n->pData);
    event.data.assign(data, data + size);
  }
  protocol::Bytes bytes = protocol::Encode(protocol::ToMessage(event));
  const std::size_t eventSize = bytes.size();
  bool post = false;
  {
    std::lock_guard lock(queueMu_);
    if (queueClosed_) return;
    auto& total = service_.QueuedEventBytes();
    if (total + eventSize > Service::kMaxQueuedEventBytesTotal) {
      // Every program's queues together are full: this event is lost for
      // this program, like one it read too slowly.
      ++lost_;
    } else {
      events_.push_back(std::move(bytes));
      queuedBytes_ += eventSize;
      total += eventSize;
      // Fairness: a program that reads slowly loses its own oldest events
      // (and is told so), never another program's, and is not detached
      // while it reads.
      while (events_.size() > kMaxQueuedEvents || queuedBytes_ > kMaxQueuedEventBytes) {
        queuedBytes_ -= events_.front().size();
        total -= events_.front().size();
        events_.pop_front();
        ++lost_;
      }
    }
    if (!flushPosted_) {
      flushPosted_ = true;
      post = true;
    }
  }
  if (post) {
    auto self = shared_from_this();
    service_.Loop().Post([self] { self->FlushEvents(); });
  }
}

}  // namespace qel::sim::service
