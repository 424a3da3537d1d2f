/*
 * Carries frames to and from the service over two TCP connections to one address. Connect opens
 * the request stream, on which Send and ReceiveReply work; OpenEvents then opens a second stream,
 * sends a hello on it and takes the answer, after which ReceiveEvent can read events there. All
 * traffic goes through SendFrame and ReadFrame, which keep the time limits and map socket errors
 * to Sent and Received values. The object owns both descriptors until it is destroyed.
 */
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

#include "sim/protocol/stream_socket.h"

namespace qel::sim::client {

using protocol::FrameKind;
using protocol::FrameReader;

namespace {

// A connection to `address` within `timeoutMs`, or -1 with `*error`.
int ConnectTo(const TcpAddress& address, int timeoutMs, std::string* error) {
  sockaddr_storage target{};
  socklen_t length = 0;
  // The host must be a numeric address, as ParseTcpAddress yields it; a colon occurs only in the
  // IPv6 form.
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
  // Non-blocking at first, so that connect returns at once and the poll below can hold it to
  // timeoutMs.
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
      // Becoming writable only says that the attempt has ended. SO_ERROR tells whether it
      // succeeded, and its value goes into errno for the message below.
      int so = 0;
      socklen_t soLength = sizeof so;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &soLength);
      rc = so == 0 ? 0 : -1;
      errno = so;
    } else {
      // A poll that runs out sets no error of its own, so the message needs one put here.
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
  // Sends small frames at once instead of holding them until earlier data is acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends a frame on `fd` within `timeoutMs`.
protocol::Sent SendFrame(int fd, std::span<const std::uint8_t> bytes, int timeoutMs) {
  const protocol::Bytes frame = protocol::EncodeFrame(protocol::FrameKind::Call, bytes);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  // send may take only part of the frame, so the loop goes on from the first unsent byte. After
  // TimedOut or Failed a part may already be on its way, and a new frame would then land in the
  // middle of the old one.
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent,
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
    pollfd p{fd, POLLOUT, 0};
    // Time is checked only when the socket takes no more, so a limit of 0 still sends what fits.
    // Left-over time is cut to whole milliseconds: 0.6 ms counts as none. A poll broken by a
    // signal just leads to another try.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) return protocol::Sent::TimedOut;
  }
  return protocol::Sent::Whole;
}

// Reads one frame from `fd` with `reader` within `timeoutMs` (-1: no
// limit). A frame begun and not ended in time leaves the stream unusable,
// as a lost service does.
protocol::Received ReadFrame(int fd, protocol::FrameReader& reader, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      // Once time is up, poll still looks without waiting, so bytes that have already arrived are
      // read rather than reported as a timeout.
      wait = left <= 0 ? 0 : static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return protocol::Received::TimedOut;
    // The descriptor is blocking, so MSG_DONTWAIT is what keeps a wake-up without data from
    // hanging here past the limit; it gives EAGAIN and the loop waits again.
    const ssize_t n = ::recv(fd, reader.Room(), reader.Wanted(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n == 0) return protocol::Received::Closed;
    if (n < 0) return protocol::Received::Failed;
    // The reader keeps its place between rounds, so a frame may arrive in many pieces. The loop
    // ends when the reader calls it whole or invalid.
    const auto state = reader.Received(static_cast<std::size_t>(n));
    if (state == protocol::FrameReader::State::Invalid) return protocol::Received::Oversized;
    if (state == protocol::FrameReader::State::Whole) return protocol::Received::Whole;
  }
}

}  // namespace

std::unique_ptr<TcpTransport> TcpTransport::Connect(const std::vector<TcpAddress>& addresses,
                                                    int timeoutMs, std::string* error) {
  for (const TcpAddress& address : addresses) {
    // Each address gets the full time: two silent ones at 500 ms can take a second. The error
    // keeps the last failure, even if a later address answers, and stays untouched for an empty
    // list.
    const int fd = ConnectTo(address, timeoutMs, error);
    if (fd < 0) continue;
    std::unique_ptr<TcpTransport> transport(new TcpTransport());
    transport->fd_ = fd;
    transport->address_ = address;
    return transport;
  }
  return nullptr;
}

TcpTransport::~TcpTransport() {
  if (fd_ >= 0) ::close(fd_);
  if (eventFd_ >= 0) ::close(eventFd_);
}

protocol::Received TcpTransport::OpenEvents(std::span<const std::uint8_t> hello, int timeoutMs,
                                            protocol::Bytes* reply) {
  std::string error;
  // Call this once per transport, since the new descriptor replaces the member unseen. If a later
  // step fails it stays in eventFd_ and the destructor closes it.
  eventFd_ = ConnectTo(address_, timeoutMs, &error);
  if (eventFd_ < 0) return protocol::Received::Failed;
  const auto sent = SendFrame(eventFd_, hello, timeoutMs);
  if (sent != protocol::Sent::Whole)
    return sent == protocol::Sent::TimedOut ? protocol::Received::TimedOut
                                            : protocol::Received::Failed;
  // This reader and the one in ReceiveEvent live for a single frame. That works only as long as
  // Wanted() asks for nothing beyond the current frame, because extra bytes would vanish with the
  // reader.
  protocol::FrameReader reader(false);
  const auto received = ReadFrame(eventFd_, reader, timeoutMs);
  if (received != protocol::Received::Whole) return received;
  // Oversized also stands for a frame of an unexpected kind, here and in the two receive methods.
  if (reader.Kind() != protocol::FrameKind::Call) return protocol::Received::Oversized;
  *reply = reader.Take();
  return protocol::Received::Whole;
}

void TcpTransport::Shutdown() {
  // Shutting down wakes a thread waiting in ReadFrame, such as ReceiveEvent with no time limit,
  // yet keeps the descriptor numbers reserved. Closing is left to the destructor, which must not
  // run while another thread still uses the object.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (eventFd_ >= 0) ::shutdown(eventFd_, SHUT_RDWR);
}

protocol::Sent TcpTransport::Send(std::span<const std::uint8_t> bytes, int timeoutMs) {
  return SendFrame(fd_, bytes, timeoutMs);
}

protocol::Received TcpTransport::ReceiveReply(std::size_t limit, protocol::Bytes* out,
                                              int timeoutMs) {
  const auto received = ReadFrame(fd_, replies_, timeoutMs);
  if (received != protocol::Received::Whole) return received;
  // Only replies come on the request stream.
  if (replies_.Kind() != protocol::FrameKind::Call) return protocol::Received::Oversized;
  *out = replies_.Take();
  // The limit is tested after the frame has been taken off the stream, so out holds the body even
  // when Oversized is returned.
  if (out->size() > limit) return protocol::Received::Oversized;
  return protocol::Received::Whole;
}

protocol::Received TcpTransport::ReceiveEvent(protocol::Bytes* out, protocol::Bytes* data,
                                              bool* withData) {
  *withData = false;
  // Without a successful connect in OpenEvents there is no event stream, and it reads as closed.
  if (eventFd_ < 0) return protocol::Received::Closed;
  protocol::FrameReader reader(false);
  const auto received = ReadFrame(eventFd_, reader, -1);
  if (received != protocol::Received::Whole) return received;
  const protocol::FrameKind kind = reader.Kind();
  protocol::Bytes body = reader.Take();
  if (kind == protocol::FrameKind::Event) {
    *out = std::move(body);
    return protocol::Received::Whole;
  }
  // The split is tried only for this kind. If the body does not divide, the result is Oversized
  // and withData stays false.
  if (kind == protocol::FrameKind::EventWithData && protocol::SplitEventWithData(body, out, data)) {
    *withData = true;
    return protocol::Received::Whole;
  }
  return protocol::Received::Oversized;
}

}  // namespace qel::sim::client
