// One message per datagram over a Unix SOCK_SEQPACKET socket, both ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>

#include "sim/protocol/messages.h"

namespace qel::sim::protocol {

enum class Received {
  Whole,      // one whole message is in the buffer
  Closed,     // the peer closed the connection
  Failed,     // the socket failed (or a receive timeout passed)
  Oversized,  // the datagram was longer than the limit: a protocol error
  TimedOut,   // nothing came within the time limit (or, with 0, nothing waits)
};

// How long a send or receive may wait: kForever (-1) waits as long as it
// takes, 0 not at all, else this many milliseconds. Every wait of the
// functions below is a poll() on the caller's descriptor with the remaining
// time, and every call passes MSG_DONTWAIT, so neither depends on the
// descriptor's O_NONBLOCK or SO_*TIMEO flags (which the other end of a
// passed socket could change).
inline constexpr int kForever = -1;

enum class Sent {
  Whole,     // the message is in the peer's socket
  Failed,    // the peer is gone or the socket failed
  TimedOut,  // no room within the time limit (with 0: no room now)
};

// Sends one message, optionally passing a file descriptor with it; never
// raises SIGPIPE.
Sent SendMessageWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs,
                       int passFd = -1);
// The same, waiting as long as it takes: true when sent.
bool SendMessage(int fd, std::span<const std::uint8_t> bytes, int passFd = -1);

// Receives one datagram of at most `limit` bytes into `*out`. A descriptor
// passed along is stored in `*passedFd` when the caller asks for one and
// closed otherwise (as is every further one).
Received ReceiveMessage(int fd, std::size_t limit, Bytes* out, int* passedFd = nullptr,
                        int timeoutMs = kForever);

// Socket buffers large enough for the largest message.
void SizeBuffers(int fd);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
// The credentials the kernel recorded for the other end of `fd`.
std::optional<PeerCredentials> PeerOf(int fd);

}  // namespace qel::sim::protocol
