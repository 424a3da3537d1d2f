/*
 * Turns MessagePack bytes into checked values along two paths, throwing ProtocolError for input it
 * rejects. Decode builds a whole document in memory, and the accessors at the end read its fields
 * by name. DecodeCall builds none: one scan of the bytes checks their structure and lists the
 * top-level keys with the offsets of their values, then the request's fields are read straight
 * from the bytes. That list belongs to the thread and is refilled by each scan, so a reader over
 * it is good only until the thread's next scan.
 */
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
  // The outermost map is level 1, so three more levels fit inside it and a fifth nested container
  // is refused.
  static constexpr int kMaxDepth = 4;
  using Dom = nlohmann::detail::json_sax_dom_parser<Message>;
  // With false the library's builder reports a parse error by returning false instead of throwing.
  explicit BoundedReader(Message& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Message::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Message::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Message::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Message::binary_t& v) { return dom_.binary(v); }
  // The level is counted before the builder sees the container, and returning false stops the
  // parse. A refusal leaves depth_ raised, which does no harm because a reader serves one message.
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
    // The final true makes the parse strict: bytes left over after the document are an error.
    ok = Message::sax_parse(bytes.begin(), bytes.end(), &reader, Message::input_format_t::msgpack,
                            true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  // A refusal for depth can leave a partly built map in m, so the result of the parse must be
  // tested, not just the look of m.
  if (!ok || m.is_discarded()) throw ProtocolError("malformed message");
  if (!m.is_object()) throw ProtocolError("message is not a map");
  return m;
}

// Fills *message only after the last check, so a throw leaves the caller's message as it was. The
// operation code is an index into kOps and must be range-checked before the table is read.
Op DecodeRequest(std::span<const std::uint8_t> bytes, Message* message) {
  Message m = Decode(bytes, kMaxRequest);
  const std::uint32_t code = U32(m, std::string(kOpKey).c_str());
  if (code >= kOps.size()) throw ProtocolError("unknown request");
  const OpInfo& info = kOps[code];
  // The minimum applies to the encoded length of the whole request, not to any one field.
  if (bytes.size() < info.minLength) throw ProtocolError("request shorter than its minimum");
  *message = std::move(m);
  return info.op;
}

namespace detail {

namespace {

constexpr int kMaxDepth = 4;  // as BoundedReader

[[noreturn]] void Malformed() { throw ProtocolError("malformed message"); }

// The big-endian number of `n` bytes at `at`, which must be there.
std::uint64_t BigAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t n) {
  // Compares by subtraction because at + n could wrap around; the first test keeps the subtraction
  // itself from going below zero.
  if (at > bytes.size() || bytes.size() - at < n) Malformed();
  std::uint64_t v = 0;
  // The bytes 01 00 give 0x01, then (0x01 << 8) | 0x00 = 256.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes[at + i];
  return v;
}

// `n` bytes of payload at `at`: where they end.
std::size_t PayloadEnd(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t n) {
  // The full 64-bit length is compared with what is left before it is narrowed, so the cast below
  // loses nothing.
  if (at > bytes.size() || bytes.size() - at < n) Malformed();
  return at + static_cast<std::size_t>(n);
}

// A text's or binary's payload: its start and length, or false when the
// value at `at` is of another kind. `text` chooses which.
bool PayloadOf(std::span<const std::uint8_t> bytes, std::size_t at, bool text,
               std::size_t* start, std::size_t* length) {
  if (at >= bytes.size()) Malformed();
  const std::uint8_t t = bytes[at];
  std::uint64_t n = 0;
  std::size_t head = 1;
  if (text) {
    // Short texts keep their length in the low five bits: 0xa5 is a text of 5 bytes that starts
    // right after the type byte.
    if ((t & 0xe0) == 0xa0) {
      n = t & 0x1f;
    } else if (t == 0xd9 || t == 0xda || t == 0xdb) {
      const std::size_t size = t == 0xd9 ? 1 : t == 0xda ? 2 : 4;
      n = BigAt(bytes, at + 1, size);
      head += size;
    } else {
      return false;
    }
  } else {
    if (t == 0xc4 || t == 0xc5 || t == 0xc6) {
      const std::size_t size = t == 0xc4 ? 1 : t == 0xc5 ? 2 : 4;
      n = BigAt(bytes, at + 1, size);
      head += size;
    } else if (t == 0xc7 || t == 0xc8 || t == 0xc9) {
      // An extension: a binary with a type byte after its length.
      const std::size_t size = t == 0xc7 ? 1 : t == 0xc8 ? 2 : 4;
      n = BigAt(bytes, at + 1, size);
      // Skips the extension's type byte without looking at it: for 0xc7 the head is 1 + 1 + 1 = 3
      // bytes.
      head += size + 1;
    } else if (t >= 0xd4 && t <= 0xd8) {
      // Fixed-size extensions have no length field; the type gives a power of two, so 0xd6 means 1
      // << 2 = 4 bytes after the extension's type byte.
      n = std::uint64_t{1} << (t - 0xd4);
      head += 1;
    } else {
      return false;
    }
  }
  *start = at + head;
  *length = PayloadEnd(bytes, *start, n) - *start;
  return true;
}

}  // namespace

// Returns the offset just past the value at `at`, having checked that all of it, nested values
// included, lies within the bytes. `depth` is the level a container found here would have; plain
// values return before the depth test, so they may sit one level below the deepest container.
std::size_t SkipValue(std::span<const std::uint8_t> bytes, std::size_t at, int depth) {
  if (at >= bytes.size()) Malformed();
  const std::uint8_t t = bytes[at];
  std::size_t start = 0;
  std::size_t length = 0;
  // These values are complete in their type byte: small positive and negative integers, nil, false
  // and true.
  if (t <= 0x7f || t >= 0xe0 || t == 0xc0 || t == 0xc2 || t == 0xc3) return at + 1;
  if (PayloadOf(bytes, at, true, &start, &length) || PayloadOf(bytes, at, false, &start, &length))
    return start + length;
  std::uint64_t entries = 0;
  std::size_t next = at + 1;
  bool map = false;
  switch (t) {
    case 0xca: return PayloadEnd(bytes, at + 1, 4);
    case 0xcb: return PayloadEnd(bytes, at + 1, 8);
    case 0xcc: case 0xd0: return PayloadEnd(bytes, at + 1, 1);
    case 0xcd: case 0xd1: return PayloadEnd(bytes, at + 1, 2);
    case 0xce: case 0xd2: return PayloadEnd(bytes, at + 1, 4);
    case 0xcf: case 0xd3: return PayloadEnd(bytes, at + 1, 8);
    // The entry count is taken as sent. Nothing is allocated from it, and each entry needs at
    // least one byte, so a count that is too high runs into the end of the bytes and is malformed.
    case 0xdc: entries = BigAt(bytes, at + 1, 2); next += 2; break;
    case 0xdd: entries = BigAt(bytes, at + 1, 4); next += 4; break;
    case 0xde: entries = BigAt(bytes, at + 1, 2); next += 2; map = true; break;
    case 0xdf: entries = BigAt(bytes, at + 1, 4); next += 4; map = true; break;
    default:
      if ((t & 0xf0) == 0x90) {
        entries = t & 0x0f;
      } else if ((t & 0xf0) == 0x80) {
        entries = t & 0x0f;
        map = true;
      } else {
        Malformed();  // 0xc1, never used
      }
  }
  // Tested before the entries are walked, which bounds the recursion and refuses even an empty
  // container at level 5.
  if (depth > kMaxDepth) Malformed();
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (map) {
      // A key is a text.
      if (!PayloadOf(bytes, next, true, &start, &length)) Malformed();
      next = start + length;
    }
    next = SkipValue(bytes, next, depth + 1);
  }
  return next;
}

// Appends one entry per key of this map, in wire order and with duplicates kept, and returns the
// offset past the map. Keys of nested maps are checked but not listed. The listed keys are views
// into `bytes`, which must outlive them.
std::size_t ScanMap(std::span<const std::uint8_t> bytes, std::size_t at, int depth,
                    std::vector<KeyAt>* keys) {
  if (at >= bytes.size()) Malformed();
  const std::uint8_t t = bytes[at];
  std::uint64_t entries = 0;
  std::size_t next = at + 1;
  if ((t & 0xf0) == 0x80) {
    entries = t & 0x0f;
  } else if (t == 0xde) {
    entries = BigAt(bytes, at + 1, 2);
    next += 2;
  } else if (t == 0xdf) {
    entries = BigAt(bytes, at + 1, 4);
    next += 4;
  } else {
    // Walks the value first so that a broken one is reported as malformed rather than as not being
    // a map.
    SkipValue(bytes, at, depth);
    throw ProtocolError("message is not a map");
  }
  if (depth > kMaxDepth) Malformed();
  for (std::uint64_t i = 0; i < entries; ++i) {
    std::size_t start = 0;
    std::size_t length = 0;
    if (!PayloadOf(bytes, next, true, &start, &length)) Malformed();
    const std::string_view key(reinterpret_cast<const char*>(bytes.data() + start), length);
    next = start + length;
    keys->push_back({key, next});
    next = SkipValue(bytes, next, depth + 1);
  }
  return next;
}

// `at` must be an offset that a scan has already passed, since the type byte is read without a
// bounds check. Integers in a signed encoding (0xd0 to 0xd3) are refused even when their value is
// positive.
std::uint64_t UnsignedAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key) {
  const std::uint8_t t = bytes[at];
  if (t <= 0x7f) return t;
  // The type gives the width: 0xcd is 1 << 1 = 2 bytes, 0xcf is 1 << 3 = 8.
  if (t >= 0xcc && t <= 0xcf) return BigAt(bytes, at + 1, std::size_t{1} << (t - 0xcc));
  throw ProtocolError("field " + std::string(key) + " is not unsigned");
}

bool FlagAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key) {
  const std::uint8_t t = bytes[at];
  // Only the two boolean codes pass; an integer 0 or 1 is not taken as a flag.
  if (t != 0xc2 && t != 0xc3) throw ProtocolError("field " + std::string(key) + " is not a flag");
  return t == 0xc3;
}

Bytes BinaryAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key,
               std::size_t maxSize) {
  std::size_t start = 0;
  std::size_t length = 0;
  if (!PayloadOf(bytes, at, false, &start, &length))
    throw ProtocolError("field " + std::string(key) + " is not binary");
  // The bound is applied before the copy is made. An extension passes as binary too, without its
  // type byte.
  if (length > maxSize) throw ProtocolError("field " + std::string(key) + " too long");
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
}

std::string TextAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key,
                   std::size_t maxSize) {
  std::size_t start = 0;
  std::size_t length = 0;
  if (!PayloadOf(bytes, at, true, &start, &length))
    throw ProtocolError("field " + std::string(key) + " is not text");
  if (length > maxSize) throw ProtocolError("field " + std::string(key) + " too long");
  return std::string(reinterpret_cast<const char*>(bytes.data() + start), length);
}

// Returns the number of elements and sets *first to the offset of the first. For dc 00 03 at
// offset 10 that is 3 elements from offset 13. A list longer than `max` gets the same error as a
// value that is no list.
std::size_t ListAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key,
                   std::size_t max, std::size_t* first) {
  const std::uint8_t t = bytes[at];
  std::uint64_t n = 0;
  if ((t & 0xf0) == 0x90) {
    n = t & 0x0f;
    *first = at + 1;
  } else if (t == 0xdc || t == 0xdd) {
    const std::size_t size = t == 0xdc ? 2 : 4;
    n = BigAt(bytes, at + 1, size);
    *first = at + 1 + size;
  } else {
    throw ProtocolError("field " + std::string(key) + " is no list");
  }
  if (n > max) throw ProtocolError("field " + std::string(key) + " is no list");
  return static_cast<std::size_t>(n);
}

// One list per thread, whose storage is reused from message to message. Whoever holds the
// reference sees the next scan's keys replace the current ones.
std::vector<KeyAt>& ThreadKeys() {
  thread_local std::vector<KeyAt> keys;
  return keys;
}

// Checks the whole message and leaves its top-level keys in the thread's list, returning how many
// there are. It must run before any field is read by offset.
std::size_t ScanMessage(std::span<const std::uint8_t> bytes, std::size_t limit) {
  if (bytes.empty()) throw ProtocolError("empty message");
  if (bytes.size() > limit) throw ProtocolError("message longer than its limit");
  std::vector<KeyAt>& keys = ThreadKeys();
  keys.clear();
  // Nothing may follow the message, whatever it is.
  const std::uint8_t t = bytes[0];
  if ((t & 0xf0) != 0x80 && t != 0xde && t != 0xdf) {
    // ScanMap would also refuse this value, but without noticing bytes after it; here those make
    // the message malformed first.
    if (SkipValue(bytes, 0, 1) != bytes.size()) Malformed();
    throw ProtocolError("message is not a map");
  }
  if (ScanMap(bytes, 0, 1, &keys) != bytes.size()) Malformed();
  return keys.size();
}

}  // namespace detail

// Does a full scan, so it throws on a malformed message instead of returning false, and it
// replaces the key list that any earlier reader on this thread relies on.
bool HasKey(std::span<const std::uint8_t> bytes, std::size_t limit, std::string_view key) {
  const std::size_t count = detail::ScanMessage(bytes, limit);
  return detail::FindKey(detail::WireReader{bytes, &detail::ThreadKeys()}, 0, count, key) !=
         static_cast<std::size_t>(-1);
}

namespace {

template <std::size_t I>
AnyRequest DecodeAs(const detail::WireReader& r, std::size_t count) {
  AnyRequest request(std::in_place_index<I>);
  detail::ReadMapFields(r, 0, count, 1, &std::get<I>(request));
  return request;
}

template <std::size_t... I>
constexpr auto MakeDecoders(std::index_sequence<I...>) {
  return std::array<AnyRequest (*)(const detail::WireReader&, std::size_t), sizeof...(I)>{
      &DecodeAs<I>...};
}

constexpr auto kDecoders = MakeDecoders(std::make_index_sequence<kCallCount>{});

}  // namespace

AnyRequest DecodeCall(std::span<const std::uint8_t> bytes) {
  // Read straight from the bytes, with DecodeRequest's checks in its order.
  const std::size_t count = detail::ScanMessage(bytes, kMaxRequest);
  // The reader points at the thread's key list, so no other scan may run on this thread until the
  // request is built.
  const detail::WireReader r{bytes, &detail::ThreadKeys()};
  const std::size_t at = detail::FindKey(r, 0, count, kOpKey);
  if (at == static_cast<std::size_t>(-1))
    throw ProtocolError("missing field " + std::string(kOpKey));
  std::uint32_t code = 0;
  detail::ReadValue(r, at, kOpKey, 0, 1, &code);
  if (code >= kOps.size()) throw ProtocolError("unknown request");
  if (bytes.size() < kOps[code].minLength) throw ProtocolError("request shorter than its minimum");
  return kDecoders[code](r, count);
}

namespace {

// Returns a reference into `m`, good only while `m` lives unchanged.
const Message& FieldAt(const Message& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end()) throw ProtocolError(std::string("missing field ") + key);
  return *it;
}

}  // namespace

std::uint64_t U64(const Message& m, const char* key) {
  const Message& f = FieldAt(m, key);
  // The library keeps signed and unsigned integers apart, so a field set in memory from a plain
  // int fails here even when it is not negative.
  if (!f.is_number_unsigned()) throw ProtocolError(std::string("field ") + key + " is not unsigned");
  return f.get<std::uint64_t>();
}

std::uint32_t U32(const Message& m, const char* key) {
  const std::uint64_t v = U64(m, key);
  // Without this test 4294967296 would be narrowed to 0 and pass as a valid value.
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

// Moves the bytes out instead of copying them, for large fields. The key stays in `m` but its
// content is gone, so a field can be taken only once; a failed check leaves `m` untouched.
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
  // Taken by reference so that the length is checked before the text is copied.
  const auto& s = f.get_ref<const std::string&>();
  if (s.size() > maxSize) throw ProtocolError(std::string("field ") + key + " too long");
  return s;
}

std::array<std::uint8_t, 16> Guid16(const Message& m, const char* key) {
  // The bound of 16 refuses longer fields as too long; the next test catches shorter ones. The
  // bytes keep their wire order.
  const Bytes b = Binary(m, key, 16);
  if (b.size() != 16) throw ProtocolError(std::string("field ") + key + " is not a GUID");
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), b.data(), 16);
  return out;
}

}  // namespace qel::sim::protocol
