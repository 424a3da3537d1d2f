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
};

// Sends one message, optionally passing a file descriptor with it. False when
// the peer is gone or the socket failed; never raises SIGPIPE. With
// `dontWait` it fails instead of waiting for room.
bool SendMessage(int fd, std::span<const std::uint8_t> bytes, int passFd = -1,
                 bool dontWait = false);

// Receives one datagram of at most `limit` bytes into `*out`. A descriptor
// passed along is stored in `*passedFd` when the caller asks for one and
// closed otherwise (as is every further one).
Received ReceiveMessage(int fd, std::size_t limit, Bytes* out, int* passedFd = nullptr);

// Socket buffers large enough for the largest message.
void SizeBuffers(int fd);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
// The credentials the kernel recorded for the other end of `fd`.
std::optional<PeerCredentials> PeerOf(int fd);

}  // namespace qel::sim::protocol
