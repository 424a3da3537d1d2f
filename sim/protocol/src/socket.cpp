#include "sim/protocol/socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

bool SendMessage(int fd, std::span<const std::uint8_t> bytes, int passFd, bool dontWait) {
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
  const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, flags);
    if (n >= 0) return static_cast<std::size_t>(n) == bytes.size();
    if (errno != EINTR) return false;
  }
}

Received ReceiveMessage(int fd, std::size_t limit, Bytes* out, int* passedFd) {
  if (passedFd != nullptr) *passedFd = -1;
  // One byte more than the limit shows a datagram that is too long.
  out->resize(limit + 1);
  iovec iov{out->data(), out->size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = -1;
  for (;;) {
    n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n >= 0 || errno != EINTR) break;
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
  out->resize(static_cast<std::size_t>(n));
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
