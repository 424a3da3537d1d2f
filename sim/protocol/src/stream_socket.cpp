/*
 * Packs messages into length-prefixed frames for a byte stream and takes them apart again at the
 * receiving end. EncodeFrame builds a frame, and EncodeEventWithData builds the body of one that
 * carries data beside its message. To receive, a caller asks Wanted for a byte count, puts at most
 * that many bytes at Room, reports them to Received, and calls Take once the state is Whole.
 */
#include "sim/protocol/stream_socket.h"

#include <cstring>

namespace qel::sim::protocol {

// The length counts the body alone and goes out low byte first: a 300-byte body gives 2C 01 00 00,
// then the kind byte.
Bytes EncodeFrame(FrameKind kind, std::span<const std::uint8_t> body) {
  Bytes frame(kFrameHeader + body.size());
  const auto length = static_cast<std::uint32_t>(body.size());
  frame[0] = static_cast<std::uint8_t>(length);
  frame[1] = static_cast<std::uint8_t>(length >> 8);
  frame[2] = static_cast<std::uint8_t>(length >> 16);
  frame[3] = static_cast<std::uint8_t>(length >> 24);
  frame[4] = static_cast<std::uint8_t>(kind);
  if (!body.empty()) std::memcpy(frame.data() + kFrameHeader, body.data(), body.size());
  return frame;
}

// Zero means that the kind may not travel in this direction: toward the service only Call may.
std::size_t FrameLimit(FrameKind kind, bool toService) {
  if (toService) return kind == FrameKind::Call ? kMaxRequest : 0;
  switch (kind) {
    case FrameKind::Call: return kMaxReply;
    case FrameKind::Event: return kMaxEvent;
    case FrameKind::EventWithData: return 4 + kMaxEvent + kMaxEventData;
  }
  return 0;
}

Bytes EncodeEventWithData(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> data) {
  Bytes body(4 + message.size() + data.size());
  const auto length = static_cast<std::uint32_t>(message.size());
  for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  if (!message.empty()) std::memcpy(body.data() + 4, message.data(), message.size());
  if (!data.empty()) std::memcpy(body.data() + 4 + message.size(), data.data(), data.size());
  return body;
}

bool SplitEventWithData(const Bytes& body, Bytes* message, Bytes* data) {
  if (body.size() < 4) return false;
  const std::size_t length = static_cast<std::size_t>(body[0]) | static_cast<std::size_t>(body[1]) << 8 |
                             static_cast<std::size_t>(body[2]) << 16 |
                             static_cast<std::size_t>(body[3]) << 24;
  // The size check above keeps body.size() - 4 from wrapping. A 10-byte body with length 4 splits
  // into 4 message bytes and 2 data bytes; with length 7 it is refused and both outputs stay
  // untouched.
  if (length == 0 || length > kMaxEvent || length > body.size() - 4) return false;
  message->assign(body.begin() + 4, body.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  data->assign(body.begin() + 4 + static_cast<std::ptrdiff_t>(length), body.end());
  return true;
}

// Zero after a problem, and also once the body is whole, until Take makes room for the next
// header.
std::size_t FrameReader::Wanted() const {
  if (!problem_.empty()) return 0;
  return inBody_ ? body_.size() - bodyHave_ : kFrameHeader - headerHave_;
}

std::uint8_t* FrameReader::Room() {
  return inBody_ ? body_.data() + bodyHave_ : header_ + headerHave_;
}

FrameReader::State FrameReader::Received(std::size_t n) {
  // Take does not reset problem_, so a reader that met a bad frame stays Invalid.
  if (!problem_.empty()) return State::Invalid;
  if (!inBody_) {
    headerHave_ += n;
    if (headerHave_ < kFrameHeader) return State::Partial;
    const std::uint32_t length = static_cast<std::uint32_t>(header_[0]) |
                                 static_cast<std::uint32_t>(header_[1]) << 8 |
                                 static_cast<std::uint32_t>(header_[2]) << 16 |
                                 static_cast<std::uint32_t>(header_[3]) << 24;
    const std::uint8_t kind = header_[4];
    if (kind < static_cast<std::uint8_t>(FrameKind::Call) ||
        kind > static_cast<std::uint8_t>(FrameKind::EventWithData)) {
      problem_ = "a frame of unknown kind " + std::to_string(kind);
      return State::Invalid;
    }
    kind_ = static_cast<FrameKind>(kind);
    const std::size_t limit = FrameLimit(kind_, toService_);
    if (limit == 0) {
      problem_ = "an event frame sent to the service";
      return State::Invalid;
    }
    // Checked before anything is allocated for the body.
    if (length == 0 || length > limit) {
      problem_ = "a frame of " + std::to_string(length) + " bytes (at most " +
                 std::to_string(limit) + ")";
      return State::Invalid;
    }
    // The length is at least 1 here, so Wanted asks for body bytes next and Whole is reached only
    // by a later call.
    body_.assign(length, 0);
    bodyHave_ = 0;
    inBody_ = true;
    return State::Partial;
  }
  bodyHave_ += n;
  return bodyHave_ == body_.size() ? State::Whole : State::Partial;
}

Bytes FrameReader::Take() {
  Bytes body = std::move(body_);
  body_.clear();
  bodyHave_ = 0;
  headerHave_ = 0;
  inBody_ = false;
  return body;
}

}  // namespace qel::sim::protocol
