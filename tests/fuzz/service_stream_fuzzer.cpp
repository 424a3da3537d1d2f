// The service's TCP framing: arbitrary bytes, in chunks of arbitrary sizes,
// through the frame reader of either end (FrameReader), as the service's
// link and the client's transport read a stream. Beyond "no crash" it checks
// that the reader never wants more than one frame, never accepts a frame
// beyond its kind's bound, gives back exactly the bytes it was fed (headers
// and bodies in order), and that each request frame the service would take
// goes through the frame's typed decoding (DecodeCall) as a protocol error
// at worst; an event frame with data splits within its bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "sim/protocol/messages.h"
#include "sim/protocol/stream_socket.h"

namespace proto = qel::sim::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte: which end reads, and the chunk size of the stream.
  const bool toService = (data[0] & 1) != 0;
  const std::size_t chunk = 1 + (data[0] >> 1);
  data += 1;
  size -= 1;
  proto::FrameReader reader(toService);
  std::size_t fed = 0;
  proto::Bytes echoed;
  while (fed < size) {
    const std::size_t wanted = reader.Wanted();
    if (wanted == 0) break;  // the stream was refused
    if (wanted > proto::kFrameHeader + proto::FrameLimit(proto::FrameKind::EventWithData, false))
      std::abort();
    const std::size_t n = std::min({wanted, chunk, size - fed});
    std::memcpy(reader.Room(), data + fed, n);
    fed += n;
    const auto state = reader.Received(n);
    if (state == proto::FrameReader::State::Invalid) {
      if (reader.Problem().empty()) std::abort();
      break;
    }
    if (state != proto::FrameReader::State::Whole) continue;
    const proto::FrameKind kind = reader.Kind();
    const proto::Bytes body = reader.Take();
    if (body.empty() || body.size() > proto::FrameLimit(kind, toService)) std::abort();
    if (toService && kind != proto::FrameKind::Call) std::abort();
    const proto::Bytes frame = proto::EncodeFrame(kind, body);
    echoed.insert(echoed.end(), frame.begin(), frame.end());
    if (kind == proto::FrameKind::Call && toService) {
      try {
        (void)proto::DecodeCall(body);
      } catch (const proto::ProtocolError&) {
      }
    } else if (kind == proto::FrameKind::EventWithData) {
      proto::Bytes message, extra;
      if (proto::SplitEventWithData(body, &message, &extra) &&
          (message.empty() || message.size() > proto::kMaxEvent ||
           message.size() + extra.size() + 4 != body.size()))
        std::abort();
    }
  }
  // Every whole frame is the bytes it came as.
  if (echoed.size() > fed ||
      (!echoed.empty() && std::memcmp(echoed.data(), data, echoed.size()) != 0))
    std::abort();
  return 0;
}
