#include "sim/protocol/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace qel::sim::protocol {

namespace {

void CloseDescriptors(msghdr& msg, int* keep) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (keep != nullptr && *keep < 0) {
        *keep = fd;
      } else {
        ::close(fd);
      }
    }
  }
}

// Waits until `fd` is ready for `events` or the time is up; false when the
// time is up (or, with a timeout of 0, when it is not ready now).
bool WaitReady(int fd, short events, int timeoutMs,
               std::chrono::steady_clock::time_point start) {
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      left = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the send or receive reports the failure
  }
}

}  // namespace

bool SendMessage(int fd, std::span<const std::uint8_t> bytes, int passFd) {
  return SendMessageWithin(fd, bytes, kForever, passFd) == Sent::Whole;
}

Sent SendMessageWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs, int passFd) {
  const auto start = std::chrono::steady_clock::now();
  iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
  }
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n) == bytes.size() ? Sent::Whole : Sent::Failed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Sent::Failed;
    if (timeoutMs == 0 || !WaitReady(fd, POLLOUT, timeoutMs, start)) return Sent::TimedOut;
  }
}

Received ReceiveMessage(int fd, std::size_t limit, Bytes* out, int* passedFd, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  if (passedFd != nullptr) *passedFd = -1;
  // One byte more than the limit shows a datagram that is too long. The
  // datagram lands in a buffer of the thread's, kept between calls and never
  // cleared, and only its bytes are copied out (a buffer of the limit's size
  // made and zero-filled per message cost more than the message).
  thread_local std::unique_ptr<std::uint8_t[]> scratch;
  thread_local std::size_t scratchSize = 0;
  if (scratchSize < limit + 1) {
    scratch.reset(new std::uint8_t[limit + 1]);
    scratchSize = limit + 1;
  }
  out->clear();
  iovec iov{scratch.get(), limit + 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = -1;
  // A reply waited for (a time limit given) is hardly ever there yet: the
  // wait comes first, which saves a receive that finds nothing.
  if (timeoutMs > 0 && !WaitReady(fd, POLLIN, timeoutMs, start)) {
    out->clear();
    return Received::TimedOut;
  }
  for (;;) {
    n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (timeoutMs == 0 || !WaitReady(fd, POLLIN, timeoutMs, start)) {
      out->clear();
      return Received::TimedOut;
    }
  }
  if (n < 0) {
    out->clear();
    return Received::Failed;
  }
  CloseDescriptors(msg, passedFd);
  if (n == 0) {
    out->clear();
    if (passedFd != nullptr && *passedFd >= 0) {
      ::close(*passedFd);
      *passedFd = -1;
    }
    return Received::Closed;
  }
  if (static_cast<std::size_t>(n) > limit || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    out->clear();
    if (passedFd != nullptr && *passedFd >= 0) {
      ::close(*passedFd);
      *passedFd = -1;
    }
    return Received::Oversized;
  }
  out->assign(scratch.get(), scratch.get() + n);
  return Received::Whole;
}

void SizeBuffers(int fd) {
  const int size = static_cast<int>(kSocketBuffer + kEnvelope);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

std::optional<PeerCredentials> PeerOf(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid};
}

}  // namespace qel::sim::protocol
