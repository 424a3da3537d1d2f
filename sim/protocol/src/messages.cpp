#include "sim/protocol/messages.h"

#include <cstring>
#include <limits>

namespace qel::sim::protocol {

Bytes Encode(const Message& message) { return Message::to_msgpack(message); }

namespace {

// Builds the document like the library's own reader, but refuses nesting
// deeper than any message has: the reader recurses once per level, and a
// datagram of nested arrays must not exhaust the stack.
class BoundedReader {
 public:
  static constexpr int kMaxDepth = 4;
  using Dom = nlohmann::detail::json_sax_dom_parser<Message>;
  explicit BoundedReader(Message& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Message::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Message::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Message::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Message::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_object(n); }
  bool key(std::string& v) { return dom_.key(v); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  Dom dom_;
  int depth_ = 0;
};

}  // namespace

Message Decode(std::span<const std::uint8_t> bytes, std::size_t limit) {
  if (bytes.empty()) throw ProtocolError("empty message");
  if (bytes.size() > limit) throw ProtocolError("message longer than its limit");
  Message m;
  BoundedReader reader(m);
  bool ok = false;
  try {
    ok = Message::sax_parse(bytes.begin(), bytes.end(), &reader, Message::input_format_t::msgpack,
                            true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok || m.is_discarded()) throw ProtocolError("malformed message");
  if (!m.is_object()) throw ProtocolError("message is not a map");
  return m;
}

Op DecodeRequest(std::span<const std::uint8_t> bytes, Message* message) {
  Message m = Decode(bytes, kMaxRequest);
  const std::uint32_t code = U32(m, std::string(kOpKey).c_str());
  if (code >= kOps.size()) throw ProtocolError("unknown request");
  const OpInfo& info = kOps[code];
  if (bytes.size() < info.minLength) throw ProtocolError("request shorter than its minimum");
  *message = std::move(m);
  return info.op;
}

namespace {

template <std::size_t I>
AnyRequest DecodeAs(Message& m) {
  using Request = typename std::tuple_element_t<I, Calls>::Request;
  return AnyRequest(std::in_place_index<I>, FromMessage<Request>(std::move(m)));
}

template <std::size_t... I>
constexpr auto MakeDecoders(std::index_sequence<I...>) {
  return std::array<AnyRequest (*)(Message&), sizeof...(I)>{&DecodeAs<I>...};
}

constexpr auto kDecoders = MakeDecoders(std::make_index_sequence<kCallCount>{});

}  // namespace

AnyRequest DecodeCall(std::span<const std::uint8_t> bytes) {
  Message m;
  const Op op = DecodeRequest(bytes, &m);
  return kDecoders[static_cast<std::size_t>(op)](m);
}

namespace {

const Message& FieldAt(const Message& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end()) throw ProtocolError(std::string("missing field ") + key);
  return *it;
}

}  // namespace

std::uint64_t U64(const Message& m, const char* key) {
  const Message& f = FieldAt(m, key);
  if (!f.is_number_unsigned()) throw ProtocolError(std::string("field ") + key + " is not unsigned");
  return f.get<std::uint64_t>();
}

std::uint32_t U32(const Message& m, const char* key) {
  const std::uint64_t v = U64(m, key);
  if (v > std::numeric_limits<std::uint32_t>::max())
    throw ProtocolError(std::string("field ") + key + " exceeds 32 bits");
  return static_cast<std::uint32_t>(v);
}

bool Flag(const Message& m, const char* key) {
  const Message& f = FieldAt(m, key);
  if (!f.is_boolean()) throw ProtocolError(std::string("field ") + key + " is not a flag");
  return f.get<bool>();
}

Bytes Binary(const Message& m, const char* key, std::size_t maxSize) {
  const Message& f = FieldAt(m, key);
  if (!f.is_binary()) throw ProtocolError(std::string("field ") + key + " is not binary");
  const auto& b = f.get_binary();
  if (b.size() > maxSize) throw ProtocolError(std::string("field ") + key + " too long");
  return Bytes(b.begin(), b.end());
}

Bytes TakeBinary(Message& m, const char* key, std::size_t maxSize) {
  const auto it = m.find(key);
  if (it == m.end()) throw ProtocolError(std::string("missing field ") + key);
  if (!it->is_binary()) throw ProtocolError(std::string("field ") + key + " is not binary");
  Bytes& b = it->get_binary();
  if (b.size() > maxSize) throw ProtocolError(std::string("field ") + key + " too long");
  return std::move(b);
}

std::string Text(const Message& m, const char* key, std::size_t maxSize) {
  const Message& f = FieldAt(m, key);
  if (!f.is_string()) throw ProtocolError(std::string("field ") + key + " is not text");
  const auto& s = f.get_ref<const std::string&>();
  if (s.size() > maxSize) throw ProtocolError(std::string("field ") + key + " too long");
  return s;
}

std::array<std::uint8_t, 16> Guid16(const Message& m, const char* key) {
  const Bytes b = Binary(m, key, 16);
  if (b.size() != 16) throw ProtocolError(std::string("field ") + key + " is not a GUID");
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), b.data(), 16);
  return out;
}

}  // namespace qel::sim::protocol
