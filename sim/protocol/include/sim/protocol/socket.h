// One message per datagram over a Unix SOCK_SEQPACKET socket, both ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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
// raises SIGPIPE. A message longer than kMaxInline (and passing no
// descriptor) goes in a sealed memory file: the datagram is then a marker
// (kSealedMarker and the length, 8 bytes little-endian) with the file passed
// along, and ReceiveMessage reads it back as if it had come whole.
Sent SendMessageWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs,
                       int passFd = -1);
// The same, waiting as long as it takes: true when sent.
bool SendMessage(int fd, std::span<const std::uint8_t> bytes, int passFd = -1);

// Receives one message of at most `limit` bytes into `*out`. A descriptor
// passed along is stored in `*passedFd` when the caller asks for one and
// closed otherwise (as is every further one). Without `passedFd`, a marker
// datagram's sealed file is checked (ReadSealed) and read in its place; a
// marker whose file fails a check is Oversized, a protocol error.
Received ReceiveMessage(int fd, std::size_t limit, Bytes* out, int* passedFd = nullptr,
                        int timeoutMs = kForever);

// The first byte of a datagram whose message is in a passed memory file (a
// byte MessagePack never uses).
inline constexpr std::uint8_t kSealedMarker = 0xC1;
inline constexpr std::size_t kMarkerSize = 9;

// A memory file holding `bytes`, sealed against any change (shrinking,
// growing, writing, further seals): the receiver can read it without a copy
// made first and without the sender changing it meanwhile. -1 when the
// system refuses one.
int SealBytes(std::span<const std::uint8_t> bytes);
// Reads the sealed memory file `fd` of `size` bytes into `*out`, after the
// checks that make it safe: a regular file with all four seals, exactly
// `size` bytes long, and `size` at most `limit` (checked before anything is
// allocated or read). False when a check fails; `fd` stays the caller's.
bool ReadSealed(int fd, std::size_t size, std::size_t limit, Bytes* out);

// Socket buffers large enough for the largest message.
void SizeBuffers(int fd);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
// The credentials the kernel recorded for the other end of `fd`.
std::optional<PeerCredentials> PeerOf(int fd);

}  // namespace qel::sim::protocol
