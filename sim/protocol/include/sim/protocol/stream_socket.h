// Messages over a byte stream (the service's TCP transport on the loopback
// address): each message travels as one frame, a header of five bytes (the
// body's length, four bytes little-endian, then its kind) and the body, the
// same MessagePack document a datagram of the Unix socket carries.
//
// A stream keeps no message boundaries and passes no descriptors, so the
// event socket of the Unix transport becomes a kind of frame: the service
// sends replies and events interleaved on one connection, and the program
// tells them apart by the kind. Every frame's length is checked against the
// bound of its kind before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/protocol/messages.h"

namespace qel::sim::protocol {

enum class FrameKind : std::uint8_t {
  Call = 1,   // a request (program to service) or its reply (service to program)
  Event = 2,  // a notification or an "events lost" notice (service to program)
  // A notification whose data is too large to go inline in its message
  // (its "data_size" field): the message's length (four bytes little-endian),
  // the message, then the data. On the Unix socket that data travels in a
  // sealed memory file; a stream carries it in the frame.
  EventWithData = 3,
};

// The body of an EventWithData frame, and its parts.
Bytes EncodeEventWithData(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> data);
// False when the body is not of that form (the message beyond kMaxEvent,
// the lengths wrong).
bool SplitEventWithData(const Bytes& body, Bytes* message, Bytes* data);

inline constexpr std::size_t kFrameHeader = 5;

// The header and body of one frame.
Bytes EncodeFrame(FrameKind kind, std::span<const std::uint8_t> body);

// The largest body a frame of `kind` may carry in the given direction, the
// bounds of the Unix socket: requests kMaxRequest, replies the largest
// reply of any call (kMaxReply; the caller checks its call's own), events
// kMaxEvent, and with their data kMaxEvent + kMaxEventData.
std::size_t FrameLimit(FrameKind kind, bool toService);

// Collects frames from the bytes of a stream as they arrive, never holding
// more than one frame's header and body. Feed() takes what was received;
// Next() gives each whole frame in turn.
class FrameReader {
 public:
  // `toService`: the reader of the service (only call frames allowed).
  explicit FrameReader(bool toService) : toService_(toService) {}

  enum class State { Partial, Whole, Invalid };
  // How many bytes the reader wants at most now (to fill the current frame;
  // never more than one frame).
  std::size_t Wanted() const;
  // Where the next received bytes go: room for Wanted() bytes.
  std::uint8_t* Room();
  // `n` bytes were written at Room(). Invalid once a header names an unknown
  // kind or a length beyond its kind's bound (the stream is then of no
  // further use); Whole when a frame is complete.
  State Received(std::size_t n);
  // After Whole: the frame, which the reader forgets (the next Received
  // begins the next frame).
  FrameKind Kind() const { return kind_; }
  Bytes Take();
  // Why the stream was Invalid.
  const std::string& Problem() const { return problem_; }

 private:
  bool toService_;
  std::uint8_t header_[kFrameHeader] = {};
  std::size_t headerHave_ = 0;
  FrameKind kind_ = FrameKind::Call;
  Bytes body_;
  std::size_t bodyHave_ = 0;
  bool inBody_ = false;
  std::string problem_;
};

}  // namespace qel::sim::protocol
