// The shared service's request decoding: arbitrary datagrams through
// DecodeRequest, the frame's typed read of the declared fields (DecodeCall)
// and the field reads. Beyond "no crash" it checks that a refused message is
// refused as a protocol error only, and that an accepted one is at least its
// kind's minimum length and decodes the same after encoding again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sim/protocol/messages.h"

namespace proto = qel::sim::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  proto::Message request;
  proto::Op op{};
  try {
    op = proto::DecodeRequest(std::span<const std::uint8_t>(data, size), &request);
  } catch (const proto::ProtocolError&) {
    return 0;
  }
  if (size < proto::Info(op).minLength) std::abort();
  // The frame's typed read of the declared fields: refuses only as a
  // protocol error, and names the same call when it accepts.
  try {
    const proto::AnyRequest typed = proto::DecodeCall(std::span<const std::uint8_t>(data, size));
    if (proto::OpOf(typed) != op) std::abort();
  } catch (const proto::ProtocolError&) {
  }
  for (const auto& [key, value] : request.items()) {
    (void)value;
    const std::string name = key;
    try { (void)proto::U64(request, name.c_str()); } catch (const proto::ProtocolError&) {}
    try { (void)proto::U32(request, name.c_str()); } catch (const proto::ProtocolError&) {}
    try { (void)proto::Flag(request, name.c_str()); } catch (const proto::ProtocolError&) {}
    try { (void)proto::Binary(request, name.c_str(), proto::kMaxPayload); } catch (const proto::ProtocolError&) {}
    try { (void)proto::Text(request, name.c_str(), proto::kMaxText); } catch (const proto::ProtocolError&) {}
    try { (void)proto::Guid16(request, name.c_str()); } catch (const proto::ProtocolError&) {}
  }
  const proto::Bytes again = proto::Encode(request);
  proto::Message decoded;
  try {
    if (proto::DecodeRequest(again, &decoded) != op || decoded != request) std::abort();
  } catch (const proto::ProtocolError&) {
    // Encoding may choose shorter forms than the input's; a message that is
    // then below its kind's minimum is the only acceptable refusal.
    if (again.size() >= proto::Info(op).minLength) std::abort();
  }
  return 0;
}
