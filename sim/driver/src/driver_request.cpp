/*
 * Turns the raw bytes of a driver request into a DriverRequest. The first two words pick one of
 * three layouts: a variable query, a variable set, or a numbered command; a block that fits none
 * gives nullopt. The two variable layouts share DecodeVariableBuffer for the name, the optional
 * bsscfg index and the payload, while commands carry their code and value in the header. Two small
 * helpers give the header size and the needed-length offset that belong to a framing.
 */
#include "sim/driver_request.h"

#include <cstring>

#include "sim/bytes.h"

namespace qel::sim {

std::size_t HeaderSize(Framing framing) {
  switch (framing) {
    case Framing::Query: return wire::kQueryHeader;
    case Framing::Set: return wire::kSetHeader;
    case Framing::Command:
    case Framing::CommandQuery: return wire::kCommandHeader;
  }
  return wire::kCommandHeader;
}

std::size_t NeededLengthOffset(Framing framing) {
  return framing == Framing::Query ? 12 : 8;
}

namespace {

// Splits a variable buffer: name, NUL, then for "bsscfg:" names the index,
// then the rest.
bool DecodeVariableBuffer(std::span<const std::uint8_t> buf, DriverRequest* req) {
  const auto* begin = buf.data();
  const void* nul = buf.empty() ? nullptr : std::memchr(begin, 0, buf.size());
  if (nul == nullptr) return false;
  const auto nameLen = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - begin);
  std::string name(reinterpret_cast<const char*>(begin), nameLen);
  std::size_t rest = nameLen + 1;
  constexpr std::size_t kPrefixLen = sizeof(wire::kBsscfgPrefix) - 1;
  // For "bsscfg:chanspec", NUL, 01 00 00 00, the name becomes "chanspec", bsscfg becomes 1 and the
  // payload starts at byte 20.
  if (name.compare(0, kPrefixLen, wire::kBsscfgPrefix) == 0) {
    name.erase(0, kPrefixLen);
    // rest is at most buf.size(), since the NUL was found inside buf, so the subtraction cannot
    // wrap.
    if (buf.size() - rest < 4) return false;
    req->bsscfg = ReadLe32(buf, rest);
    rest += 4;
  }
  if (name.empty()) return false;
  req->name = std::move(name);
  req->payload.assign(buf.begin() + static_cast<std::ptrdiff_t>(rest), buf.end());
  return true;
}

}  // namespace

std::optional<DriverRequest> DecodeDriverRequest(std::span<const std::uint8_t> block) {
  if (block.size() < wire::kSetHeader) return std::nullopt;
  const std::uint32_t first = ReadLe32(block, 0);
  const std::uint32_t second = ReadLe32(block, 4);
  DriverRequest req;

  if (first == wire::kGetWord && second == wire::kQueryMark) {
    if (block.size() < wire::kQueryHeader) return std::nullopt;
    const std::uint32_t length = ReadLe32(block, 8);
    if (ReadLe32(block, 12) != wire::kMagic) return std::nullopt;
    // The lower bound keeps the subtraction below from wrapping; block bytes past length are
    // ignored.
    if (length < wire::kQueryHeader || length > block.size()) return std::nullopt;
    req.framing = Framing::Query;
    if (!DecodeVariableBuffer(block.subspan(wire::kQueryHeader, length - wire::kQueryHeader), &req))
      return std::nullopt;
    return req;
  }
  if (first == wire::kSetWord && second == wire::kMagic) {
    if (ReadLe32(block, 8) != wire::kSetMark) return std::nullopt;
    req.framing = Framing::Set;
    if (!DecodeVariableBuffer(block.subspan(wire::kSetHeader), &req)) return std::nullopt;
    return req;
  }
  // The get word also opens a variable query; a zero second word marks a command instead.
  if ((first == wire::kSetWord || first == wire::kGetWord) && second == 0) {
    if (block.size() < wire::kCommandHeader) return std::nullopt;
    if (ReadLe32(block, 8) != wire::kMagic || ReadLe32(block, 12) != wire::kCommandHeaderWord ||
        ReadLe32(block, 24) != 0) {
      return std::nullopt;
    }
    req.framing = first == wire::kSetWord ? Framing::Command : Framing::CommandQuery;
    req.code = ReadLe32(block, 16);
    req.value = ReadLe32(block, 20);
    req.payload.assign(block.begin() + wire::kCommandHeader, block.end());
    return req;
  }
  return std::nullopt;
}

}  // namespace qel::sim
