#include "connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "sim/protocol/socket.h"
#include "sim/trace.h"
#include "sim/world.h"

namespace qel::sim::service {

using protocol::Message;
using protocol::Op;

Connection::Connection(Service& service, int fd, pid_t pid)
    : service_(service), fd_(fd), pid_(pid) {}

Connection::~Connection() {
  ::close(fd_);
  if (eventFd_ >= 0) ::close(eventFd_);
}

void Connection::Start() {
  std::thread([self = shared_from_this()] { self->Serve(); }).detach();
}

void Connection::Detach() {
  // Ends the reader's wait; the reader then cleans up.
  ::shutdown(fd_, SHUT_RDWR);
}

std::vector<std::uint64_t> Connection::Handles() const {
  std::lock_guard lock(mu_);
  return {handles_.begin(), handles_.end()};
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

bool Connection::Hello(const Message& request, int eventFd, Message* reply) {
  if (eventFd < 0) throw protocol::ProtocolError("hello without an event socket");
  const std::uint32_t version = protocol::U32(request, "version");
  *reply = {{"ret", version == protocol::kVersion ? 0u : static_cast<unsigned>(ERROR_NOT_SUPPORTED)},
            {"version", protocol::kVersion},
            {"pid", static_cast<std::uint64_t>(::getpid())}};
  if (version != protocol::kVersion) {
    ::close(eventFd);
    return false;
  }
  // The program's host: every request of it acts on that host.
  if (request.contains("host")) {
    host_ = protocol::Text(request, "host", 64);
    if (!World::Instance().HasHost(host_)) {
      *reply = {{"ret", static_cast<unsigned>(ERROR_NOT_FOUND)},
                {"version", protocol::kVersion},
                {"pid", static_cast<std::uint64_t>(::getpid())},
                // The hello's reply is small: a long list of hosts is cut.
                {"error", World::Instance().UnknownHostError(host_).substr(0, 160)}};
      ::close(eventFd);
      return false;
    }
  }
  eventFd_ = eventFd;
  // A program that stops reading its events is detached after this long.
  timeval timeout{2, 0};
  ::setsockopt(eventFd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  protocol::SizeBuffers(eventFd_);
  sender_ = std::thread([this] { SendEvents(); });
  return true;
}

void Connection::Serve() {
  // Every trace record written for this connection names its program.
  Trace::SetCallerProcess(static_cast<std::uint64_t>(pid_));
  protocol::Bytes bytes;
  bool greeted = false;
  for (;;) {
    int passed = -1;
    const auto received =
        protocol::ReceiveMessage(fd_, protocol::kMaxRequest, &bytes, greeted ? nullptr : &passed);
    if (received != protocol::Received::Whole) break;  // gone, failed or oversized
    Message reply;
    try {
      Message request;
      const Op op = protocol::DecodeRequest(bytes, &request);
      if (!greeted) {
        if (op != Op::Hello) throw protocol::ProtocolError("first request is not a hello");
        greeted = Hello(request, passed, &reply);
        passed = -1;
        protocol::SendMessage(fd_, protocol::Encode(reply));
        if (!greeted) break;
        continue;
      }
      if (op == Op::Hello) throw protocol::ProtocolError("second hello");
      reply = Dispatch(op, request);
      protocol::Bytes encoded = protocol::Encode(reply);
      if (encoded.size() > protocol::Info(op).maxReply) {
        encoded = protocol::Encode(Message{{"ret", static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY)}});
      }
      if (!protocol::SendMessage(fd_, encoded)) break;
      if (op == Op::Stop) service_.Stop();
    } catch (const std::exception& e) {
      // A request that breaks the protocol ends this connection only.
      if (passed >= 0) ::close(passed);
      std::fprintf(stderr, "qelsimd: program %d: %s; connection ended\n", static_cast<int>(pid_),
                   e.what());
      break;
    }
  }
  CleanUp();
}

void Connection::CleanUp() {
  std::optional<World::HostScope> scope;
  if (!host_.empty()) scope.emplace(host_);
  // What the program left open is closed as if it had closed it: its
  // callbacks have ended once each close returns.
  for (const std::uint64_t handle : Handles()) {
    WlanCloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), nullptr);
  }
  std::vector<std::uint64_t> sets;
  {
    std::lock_guard lock(mu_);
    sets.assign(sets_.begin(), sets_.end());
    handles_.clear();
    sets_.clear();
  }
  for (const std::uint64_t set : sets) {
    SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(set)));
  }
  {
    std::lock_guard lock(queueMu_);
    sending_ = false;
  }
  queueCv_.notify_all();
  if (sender_.joinable()) sender_.join();
  service_.Ended(this);
}

void Connection::QueueEvent(std::uint64_t handle, const void* notification) {
  const auto* n = static_cast<const WLAN_NOTIFICATION_DATA*>(notification);
  const std::size_t size = n->pData != nullptr ? n->dwDataSize : 0;
  if (size > protocol::kMaxEventData) {
    std::fprintf(stderr, "qelsimd: notification of %zu bytes not sent to program %d\n", size,
                 static_cast<int>(pid_));
    return;
  }
  const Message event = {
      {"handle", handle},
      {"source", n->NotificationSource},
      {"code", n->NotificationCode},
      {"interface", protocol::Bin({reinterpret_cast<const std::uint8_t*>(&n->InterfaceGuid),
                                   sizeof n->InterfaceGuid})},
      {"data", protocol::Bin({static_cast<const std::uint8_t*>(n->pData), size})}};
  protocol::Bytes bytes = protocol::Encode(event);
  bool overflow = false;
  {
    std::lock_guard lock(queueMu_);
    if (!sending_) return;
    if (events_.size() >= kMaxQueuedEvents) {
      overflow = true;
    } else {
      events_.push_back(std::move(bytes));
    }
  }
  if (overflow) {
    std::fprintf(stderr, "qelsimd: program %d does not read its notifications; detached\n",
                 static_cast<int>(pid_));
    Detach();
    return;
  }
  queueCv_.notify_one();
}

void Connection::SendEvents() {
  std::unique_lock lock(queueMu_);
  for (;;) {
    queueCv_.wait(lock, [&] { return !sending_ || !events_.empty(); });
    if (events_.empty()) return;  // ended, and nothing more to send
    protocol::Bytes bytes = std::move(events_.front());
    events_.pop_front();
    lock.unlock();
    const bool sent = protocol::SendMessage(eventFd_, bytes);
    lock.lock();
    if (!sent) {
      // Gone, or stuck for longer than the send timeout.
      events_.clear();
      sending_ = false;
      lock.unlock();
      Detach();
      return;
    }
    if (!sending_ && events_.empty()) return;
  }
}

}  // namespace qel::sim::service
