#include "sim/protocol/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

void PutLe64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t GetLe64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

}  // namespace

int SealBytes(std::span<const std::uint8_t> bytes) {
  const int fd = ::memfd_create("qelsim-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, kAllSeals) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadSealed(int fd, std::size_t size, std::size_t limit, Bytes* out) {
  out->clear();
  if (fd < 0 || size > limit) return false;
  // Sealed, so that the sender can neither change the bytes while they are
  // read nor make the file shorter under the reader.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kAllSeals) != kAllSeals) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) != size)
    return false;
  out->resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out->clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SendMessage(int fd, std::span<const std::uint8_t> bytes, int passFd) {
  return SendMessageWithin(fd, bytes, kForever, passFd) == Sent::Whole;
}

Sent SendMessageWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs, int passFd) {
  if (passFd < 0 && bytes.size() > kMaxInline) {
    const int sealed = SealBytes(bytes);
    if (sealed < 0) return Sent::Failed;
    std::uint8_t marker[kMarkerSize];
    marker[0] = kSealedMarker;
    PutLe64(marker + 1, bytes.size());
    const Sent sent = SendMessageWithin(fd, {marker, sizeof marker}, timeoutMs, sealed);
    ::close(sealed);
    return sent;
  }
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
  // One byte more than the limit shows a datagram that is too long; a
  // datagram is never longer than kMaxInline (a longer message comes
  // sealed). The datagram lands in a buffer of the thread's, kept between
  // calls and never cleared, and only its bytes are copied out (a buffer of
  // the limit's size made and zero-filled per message cost more than the
  // message).
  const std::size_t room = std::min(limit, kMaxInline) + 1;
  thread_local std::unique_ptr<std::uint8_t[]> scratch;
  thread_local std::size_t scratchSize = 0;
  if (scratchSize < room) {
    scratch.reset(new std::uint8_t[room]);
    scratchSize = room;
  }
  out->clear();
  iovec iov{scratch.get(), room};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = -1;
  bool resetSeen = false;
  // A reply waited for (a time limit given) is hardly ever there yet: the
  // wait comes first, which saves a receive that finds nothing.
  if (timeoutMs > 0 && !WaitReady(fd, POLLIN, timeoutMs, start)) {
    out->clear();
    return Received::TimedOut;
  }
  // Without a time limit the receive itself waits (on a blocking socket):
  // one system call per message for a reader that waits for each, where a
  // receive that finds nothing, a poll and the receive took three.
  const int flags = MSG_CMSG_CLOEXEC | (timeoutMs < 0 ? 0 : MSG_DONTWAIT);
  for (;;) {
    n = ::recvmsg(fd, &msg, flags);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // A peer that closed with unread data of ours leaves a reset, reported
    // once and before what it had sent (a refusal, say): read on.
    if (errno == ECONNRESET && !resetSeen) {
      resetSeen = true;
      continue;
    }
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
  int sealed = -1;
  CloseDescriptors(msg, passedFd != nullptr ? passedFd : &sealed);
  if (passedFd == nullptr) {
    const std::size_t length = static_cast<std::size_t>(n);
    const bool marker = length == kMarkerSize && scratch[0] == kSealedMarker &&
                        (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (marker || sealed >= 0) {
      // A marker without its file, or a file without a marker, breaks the
      // protocol as a datagram that is too long does.
      const std::uint64_t size = marker ? GetLe64(scratch.get() + 1) : 0;
      const bool read = marker && sealed >= 0 && size <= limit &&
                        ReadSealed(sealed, static_cast<std::size_t>(size), limit, out);
      if (sealed >= 0) ::close(sealed);
      if (!read) {
        out->clear();
        return Received::Oversized;
      }
      return Received::Whole;
    }
  }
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
