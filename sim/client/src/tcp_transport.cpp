#include "sim/client/tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "sim/protocol/stream_socket.h"

namespace qel::sim::client {

using protocol::FrameKind;
using protocol::FrameReader;

namespace {

// A connection to `address` within `timeoutMs`, or -1 with `*error`.
int ConnectTo(const TcpAddress& address, int timeoutMs, std::string* error) {
  sockaddr_storage target{};
  socklen_t length = 0;
  if (address.host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&target);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(address.port));
    ::inet_pton(AF_INET6, address.host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&target);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(address.port));
    ::inet_pton(AF_INET, address.host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, timeoutMs);
    if (rc == 1) {
      int so = 0;
      socklen_t soLength = sizeof so;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &soLength);
      rc = so == 0 ? 0 : -1;
      errno = so;
    } else {
      if (rc == 0) errno = ETIMEDOUT;
      rc = -1;
    }
  }
  if (rc != 0) {
    *error = "nothing answers on " + FormatTcpAddress(address) + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  // Blocking from now on for the reader; every send waits by poll.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

std::unique_ptr<TcpTransport> TcpTransport::Connect(const std::vector<TcpAddress>& addresses,
                                                    int timeoutMs, std::string* error) {
  for (const TcpAddress& address : addresses) {
    const int fd = ConnectTo(address, timeoutMs, error);
    if (fd < 0) continue;
    std::unique_ptr<TcpTransport> transport(new TcpTransport());
    transport->fd_ = fd;
    transport->address_ = address;
    try {
      transport->reader_ = std::thread([t = transport.get()] { t->Read(); });
    } catch (const std::system_error&) {
      *error = "no thread for the TCP transport's reader";
      return nullptr;
    }
    return transport;
  }
  return nullptr;
}

TcpTransport::~TcpTransport() {
  Shutdown();
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

void TcpTransport::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

protocol::Sent TcpTransport::Send(std::span<const std::uint8_t> bytes, int timeoutMs) {
  const protocol::Bytes frame = protocol::EncodeFrame(FrameKind::Call, bytes);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return protocol::Sent::Failed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd_, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) return protocol::Sent::TimedOut;
  }
  return protocol::Sent::Whole;
}

protocol::Received TcpTransport::ReceiveReply(std::size_t limit, protocol::Bytes* out,
                                              int timeoutMs) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return reply_.has_value() || ended_; }))
    return protocol::Received::TimedOut;
  if (!reply_) return protocol::Received::Closed;
  *out = std::move(*reply_);
  reply_.reset();
  if (out->size() > limit) return protocol::Received::Oversized;
  return protocol::Received::Whole;
}

protocol::Received TcpTransport::ReceiveEvent(protocol::Bytes* out, protocol::Bytes* data,
                                              bool* withData) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !events_.empty() || lost_ != 0 || ended_; });
  *withData = false;
  if (lost_ != 0) {
    protocol::LostNotice notice;
    notice.lost = lost_;
    lost_ = 0;
    *out = protocol::Encode(protocol::ToMessage(notice));
    return protocol::Received::Whole;
  }
  if (events_.empty()) return protocol::Received::Closed;
  Event& event = events_.front();
  queuedBytes_ -= event.message.size() + event.data.size();
  *out = std::move(event.message);
  *data = std::move(event.data);
  *withData = event.withData;
  events_.pop_front();
  return protocol::Received::Whole;
}

void TcpTransport::Read() {
  FrameReader reader(false);
  for (;;) {
    const ssize_t n = ::recv(fd_, reader.Room(), reader.Wanted(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto state = reader.Received(static_cast<std::size_t>(n));
    if (state == FrameReader::State::Invalid) break;
    if (state != FrameReader::State::Whole) continue;
    const FrameKind kind = reader.Kind();
    protocol::Bytes body = reader.Take();
    std::lock_guard lock(mu_);
    if (kind == FrameKind::Call) {
      // A reply nobody asked for breaks the protocol.
      if (reply_) break;
      reply_ = std::move(body);
    } else {
      Event event;
      if (kind == FrameKind::EventWithData) {
        if (!protocol::SplitEventWithData(body, &event.message, &event.data)) break;
        event.withData = true;
      } else {
        event.message = std::move(body);
      }
      const std::size_t size = event.message.size() + event.data.size();
      while (!events_.empty() &&
             (events_.size() >= kMaxQueuedEvents || queuedBytes_ + size > kMaxQueuedBytes)) {
        queuedBytes_ -= events_.front().message.size() + events_.front().data.size();
        events_.pop_front();
        ++lost_;
      }
      queuedBytes_ += size;
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

}  // namespace qel::sim::client
