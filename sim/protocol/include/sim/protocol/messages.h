// The messages between a program and the shared simulated service: the one
// declaration both ends include. Every request is named once here; the
// service's trace and fault rules take their call names from this table.
//
// A message is one MessagePack document (a map) sent as one datagram of a
// SOCK_SEQPACKET Unix socket, so message boundaries are the socket's. Binary
// payloads travel as MessagePack binary. Every message is bounded: a request
// by kMaxRequest, a reply by the limit the request names ("max"), an event by
// kMaxEvent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/protocol/calls.h"

namespace qel::sim::protocol {

// A message that breaks the protocol: the connection that sent it ends.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Message = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

Bytes Encode(const Message& message);
// Decodes one message of at most `limit` bytes: a map, or ProtocolError.
Message Decode(std::span<const std::uint8_t> bytes, std::size_t limit);
// Decodes a request: bounded by kMaxRequest, its op known and its length at
// least the op's minimum. Returns the op; `*message` the whole request.
// (DecodeCall below also reads its declared fields.)
Op DecodeRequest(std::span<const std::uint8_t> bytes, Message* message);

// Typed reads of a decoded message; each throws ProtocolError when the field
// is missing, has another type or lies outside its bounds.
std::uint64_t U64(const Message& m, const char* key);
std::uint32_t U32(const Message& m, const char* key);
bool Flag(const Message& m, const char* key);
Bytes Binary(const Message& m, const char* key, std::size_t maxSize);
// The same, moving the bytes out of the message.
Bytes TakeBinary(Message& m, const char* key, std::size_t maxSize);
std::string Text(const Message& m, const char* key, std::size_t maxSize);
// A 16-byte GUID in binary form.
std::array<std::uint8_t, 16> Guid16(const Message& m, const char* key);

// The message as binary for the wire.
inline nlohmann::json Bin(std::span<const std::uint8_t> bytes) {
  return nlohmann::json::binary(Bytes(bytes.begin(), bytes.end()));
}

// ---------------------------------------------------------------------------
// The codec of the declared messages (calls.h): one writer and one reader per
// field type, driven by each struct's Fields().

namespace detail {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// Writing takes the struct as an lvalue (copying its buffers) or as an
// rvalue (moving them into the message); reading takes the message as a
// constant (copying) or as an rvalue (moving its binaries out): a driver
// request's buffers are not copied more often than the wire needs.
template <class R>
void PutFields(Message& m, R&& s);
template <class M, class S>
void GetFields(M& m, S* s);

template <class R>
Message ValueOf(R&& v) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Bytes>) {
    return Message::binary(Bytes(std::forward<R>(v)));
  } else if constexpr (std::is_same_v<T, Guid>) {
    return Message::binary(Bytes(v.begin(), v.end()));
  } else if constexpr (IsList<T>::value) {
    Message list = Message::array();
    for (auto& item : v) {
      Message entry = Message::object();
      if constexpr (std::is_rvalue_reference_v<R&&>) {
        PutFields(entry, std::move(item));
      } else {
        PutFields(entry, item);
      }
      list.push_back(std::move(entry));
    }
    return list;
  } else {
    return Message(v);
  }
}

template <class M, class T>
void Read(M& m, const std::string& key, std::size_t max, T* out) {
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    *out = U32(m, key.c_str());
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    *out = U64(m, key.c_str());
  } else if constexpr (std::is_same_v<T, bool>) {
    *out = Flag(m, key.c_str());
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if constexpr (std::is_const_v<M>) {
      *out = Binary(m, key.c_str(), max);
    } else {
      *out = TakeBinary(m, key.c_str(), max);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    *out = Text(m, key.c_str(), max);
  } else if constexpr (std::is_same_v<T, Guid>) {
    *out = Guid16(m, key.c_str());
  } else {
    static_assert(IsList<T>::value, "a field is a number, flag, binary, text, GUID or list");
    const auto it = m.find(key);
    if (it == m.end()) throw ProtocolError("missing field " + key);
    if (!it->is_array() || it->size() > max) throw ProtocolError("field " + key + " is no list");
    out->clear();
    out->reserve(it->size());
    for (M& entry : *it) {
      if (!entry.is_object()) throw ProtocolError("entry of " + key + " is not a map");
      GetFields(entry, &out->emplace_back());
    }
  }
}

template <class R, class S, class T>
void Put(Message& m, R&& s, const Field<S, T>& f) {
  auto&& v = std::forward<R>(s).*(f.member);
  if constexpr (IsOptional<T>::value) {
    if (v) m[std::string(f.key)] = ValueOf(*std::forward<decltype(v)>(v));
  } else {
    m[std::string(f.key)] = ValueOf(std::forward<decltype(v)>(v));
  }
}
template <class R, class S, class P>
void Put(Message& m, R&& s, const Inline<S, P>& f) {
  PutFields(m, std::forward<R>(s).*(f.member));
}

template <class M, class S, class T>
void Get(M& m, S* s, const Field<S, T>& f) {
  T& v = s->*(f.member);
  const std::string key(f.key);
  if constexpr (IsOptional<T>::value) {
    bool wanted = false;
    switch (f.presence) {
      case Presence::Required: break;
      case Presence::Optional: wanted = m.contains(key); break;
      case Presence::WhenFlag: wanted = s->*(f.flag); break;
      case Presence::OnSuccess:
        if constexpr (std::is_base_of_v<Result, S>) wanted = s->ret == 0;
        break;
    }
    v.reset();
    if (wanted) Read(m, key, f.max, &v.emplace());
  } else {
    Read(m, key, f.max, &v);
  }
}
template <class M, class S, class P>
void Get(M& m, S* s, const Inline<S, P>& f) {
  GetFields(m, &(s->*(f.member)));
}

template <class R>
void PutFields(Message& m, R&& s) {
  using S = std::remove_cvref_t<R>;
  if constexpr (std::is_base_of_v<Result, S>) m[std::string(kResultKey)] = s.ret;
  std::apply([&](const auto&... f) { (Put(m, std::forward<R>(s), f), ...); }, S::Fields());
}

template <class M, class S>
void GetFields(M& m, S* s) {
  // The result first: fields there on success depend on it.
  if constexpr (std::is_base_of_v<Result, S>) s->ret = U32(m, std::string(kResultKey).c_str());
  std::apply([&](const auto&... f) { (Get(m, s, f), ...); }, S::Fields());
}

}  // namespace detail

// A declared struct (a request, a reply, a notification) as a map, and back;
// the read throws ProtocolError for a missing required field or a value of
// another type or beyond its bound. A reply's read also checks its result.
template <class R>
Message ToMessage(R&& s) {
  Message m = Message::object();
  detail::PutFields(m, std::forward<R>(s));
  return m;
}
template <class S>
S FromMessage(const Message& m) {
  S s{};
  detail::GetFields(m, &s);
  return s;
}
// The same, moving the message's binaries into the struct.
template <class S>
S FromMessage(Message&& m) {
  S s{};
  detail::GetFields(m, &s);
  return s;
}

// ---------------------------------------------------------------------------
// The declared structs written straight to MessagePack bytes, without a map
// of the JSON library in between: the same bytes as Encode(ToMessage(s))
// (keys in the map's sorted order, every value in its shortest form, as the
// library writes them), at a fraction of the allocations. A test checks the
// two byte for byte for every declared struct.

namespace detail {

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void Unsigned(std::uint64_t v) {
    if (v < 128) {
      Put(static_cast<std::uint8_t>(v));
    } else if (v <= 0xff) {
      Put(0xcc);
      Put(static_cast<std::uint8_t>(v));
    } else if (v <= 0xffff) {
      Put(0xcd);
      Big(v, 2);
    } else if (v <= 0xffffffffu) {
      Put(0xce);
      Big(v, 4);
    } else {
      Put(0xcf);
      Big(v, 8);
    }
  }
  void Flag(bool v) { Put(v ? 0xc3 : 0xc2); }
  void Text(std::string_view v) {
    const std::size_t n = v.size();
    if (n <= 31) {
      Put(static_cast<std::uint8_t>(0xa0 | n));
    } else {
      Header(n, 0xd9, 0xda, 0xdb);
    }
    Raw(reinterpret_cast<const std::uint8_t*>(v.data()), n);
  }
  void Binary(const std::uint8_t* data, std::size_t n) {
    Header(n, 0xc4, 0xc5, 0xc6);
    Raw(data, n);
  }
  void ArrayHeader(std::size_t n) {
    if (n <= 15) {
      Put(static_cast<std::uint8_t>(0x90 | n));
    } else {
      Header16Or32(n, 0xdc, 0xdd);
    }
  }
  void MapHeader(std::size_t n) {
    if (n <= 15) {
      Put(static_cast<std::uint8_t>(0x80 | n));
    } else {
      Header16Or32(n, 0xde, 0xdf);
    }
  }

 private:
  void Put(std::uint8_t b) { out_.push_back(b); }
  void Big(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) Put(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Raw(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, data, n);
  }
  // A length after an 8-, 16- or 32-bit tag.
  void Header(std::size_t n, std::uint8_t t8, std::uint8_t t16, std::uint8_t t32) {
    if (n <= 0xff) {
      Put(t8);
      Put(static_cast<std::uint8_t>(n));
    } else {
      Header16Or32(n, t16, t32);
    }
  }
  void Header16Or32(std::size_t n, std::uint8_t t16, std::uint8_t t32) {
    if (n <= 0xffff) {
      Put(t16);
      Big(n, 2);
    } else {
      Put(t32);
      Big(n, 4);
    }
  }
  Bytes& out_;
};

// Room made at once for a message written, so that most are written without
// growing their buffer.
inline constexpr std::size_t kTypicalMessage = 512;

// One entry of a map being written: its key and how its value is written.
struct WireEntry {
  std::string_view key;
  const void* value = nullptr;
  void (*write)(Writer&, const void*) = nullptr;
};

// How many entries a struct's map can have at most (its result, its fields
// and those of its parts).
template <class S>
constexpr std::size_t MaxEntries();
template <class S, class T>
constexpr std::size_t EntriesOf(const Field<S, T>&) {
  return 1;
}
template <class S, class P>
constexpr std::size_t EntriesOf(const Inline<S, P>&) {
  return MaxEntries<P>();
}
template <class S>
constexpr std::size_t MaxEntries() {
  std::size_t n = std::is_base_of_v<Result, S> ? 1 : 0;
  std::apply([&](const auto&... f) { ((n += EntriesOf(f)), ...); }, S::Fields());
  return n;
}

template <class S>
void WriteMap(Writer& w, const S& s, std::string_view extraKey = {}, std::uint64_t extra = 0);

template <class T>
void WriteValue(Writer& w, const void* p) {
  const T& v = *static_cast<const T*>(p);
  if constexpr (std::is_same_v<T, bool>) {
    w.Flag(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    w.Unsigned(v);
  } else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, Guid>) {
    w.Binary(v.data(), v.size());
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.Text(v);
  } else {
    static_assert(IsList<T>::value, "a field is a number, flag, binary, text, GUID or list");
    w.ArrayHeader(v.size());
    for (const auto& item : v) WriteMap(w, item);
  }
}

template <class Entries>
void Add(Entries& entries, std::size_t& n, std::string_view key, const void* value,
         void (*write)(Writer&, const void*)) {
  entries[n++] = WireEntry{key, value, write};
}

template <class Entries, class S>
void Gather(Entries& entries, std::size_t& n, const S& s);

template <class Entries, class S, class T>
void GatherField(Entries& entries, std::size_t& n, const S& s, const Field<S, T>& f) {
  const T& v = s.*(f.member);
  if constexpr (IsOptional<T>::value) {
    if (v) Add(entries, n, f.key, &*v, &WriteValue<typename T::value_type>);
  } else {
    Add(entries, n, f.key, &v, &WriteValue<T>);
  }
}
template <class Entries, class S, class P>
void GatherField(Entries& entries, std::size_t& n, const S& s, const Inline<S, P>& f) {
  Gather(entries, n, s.*(f.member));
}

template <class Entries, class S>
void Gather(Entries& entries, std::size_t& n, const S& s) {
  if constexpr (std::is_base_of_v<Result, S>)
    Add(entries, n, kResultKey, &s.ret, &WriteValue<std::uint32_t>);
  std::apply([&](const auto&... f) { (GatherField(entries, n, s, f), ...); }, S::Fields());
}

template <class S>
void WriteMap(Writer& w, const S& s, std::string_view extraKey, std::uint64_t extra) {
  std::array<WireEntry, MaxEntries<S>() + 1> entries{};
  std::size_t n = 0;
  if (!extraKey.empty()) Add(entries, n, extraKey, &extra, &WriteValue<std::uint64_t>);
  Gather(entries, n, s);
  // The map's order (keys sorted as strings); a key written twice keeps
  // its last value, as a map assigned twice does.
  for (std::size_t i = 1; i < n; ++i) {
    const WireEntry e = entries[i];
    std::size_t j = i;
    for (; j > 0 && e.key < entries[j - 1].key; --j) entries[j] = entries[j - 1];
    entries[j] = e;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && entries[i + 1].key == entries[i].key) continue;
    entries[kept++] = entries[i];
  }
  w.MapHeader(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    w.Text(entries[i].key);
    entries[i].write(w, entries[i].value);
  }
}

}  // namespace detail

// A declared struct as the bytes of its map: Encode(ToMessage(s)), byte for
// byte. With `out` the bytes go there (its earlier contents replaced).
template <class S>
void ToBytes(const S& s, Bytes* out) {
  out->clear();
  out->reserve(detail::kTypicalMessage);
  detail::Writer w(*out);
  detail::WriteMap(w, s);
}
template <class S>
Bytes ToBytes(const S& s) {
  Bytes out;
  ToBytes(s, &out);
  return out;
}

// A request of call C as the client sends it: its fields and its op.
template <class C>
Bytes EncodeRequest(const typename C::Request& request) {
  Bytes out;
  out.reserve(detail::kTypicalMessage);
  detail::Writer w(out);
  detail::WriteMap(w, request, kOpKey, static_cast<std::uint64_t>(C::kOp));
  return out;
}

// ---------------------------------------------------------------------------
// The declared structs read straight from MessagePack bytes, without a map of
// the JSON library in between: the same checks and the same result as
// FromMessage<S>(Decode(bytes, limit)) (a message that is no well-formed map
// within the limit, nested at most 4 deep and with nothing after it, is
// malformed; a later key replaces an earlier one; keys not declared are
// skipped), without building the map.

namespace detail {

// A key of a map and where its value starts, in the message's bytes.
struct KeyAt {
  std::string_view key;
  std::size_t at = 0;
};

// The message being read, and the keys of the maps being read (each map's
// keys a range of `keys`, a nested map's after its container's).
struct WireReader {
  std::span<const std::uint8_t> bytes;
  std::vector<KeyAt>* keys;
};

// Where the value at `at` ends; throws ProtocolError ("malformed message")
// for a value cut short, an unknown type, or containers nested deeper than 4
// (`depth` being the depth of a container found at `at`).
std::size_t SkipValue(std::span<const std::uint8_t> bytes, std::size_t at, int depth);
// The map at `at` (a container at `depth`): its keys appended to `keys`;
// returns where it ends. Throws as SkipValue, and "not a map" for another
// value.
std::size_t ScanMap(std::span<const std::uint8_t> bytes, std::size_t at, int depth,
                    std::vector<KeyAt>* keys);
// The value at `at` read as a field named `key`, with the messages of U64,
// Flag, Binary, Text and Guid16.
std::uint64_t UnsignedAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key);
bool FlagAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key);
Bytes BinaryAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key,
               std::size_t maxSize);
std::string TextAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key,
                   std::size_t maxSize);
// A list: its entry count (at most `max`) and where its first entry starts.
std::size_t ListAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view key,
                   std::size_t max, std::size_t* first);
// The keys of the thread's reads, kept between messages.
std::vector<KeyAt>& ThreadKeys();

// The value of `key` among keys [begin, end) (the last one of that key),
// or npos.
inline std::size_t FindKey(const WireReader& r, std::size_t begin, std::size_t end,
                           std::string_view key) {
  for (std::size_t i = end; i > begin; --i) {
    if ((*r.keys)[i - 1].key == key) return (*r.keys)[i - 1].at;
  }
  return static_cast<std::size_t>(-1);
}

template <class S>
void ReadMapFields(const WireReader& r, std::size_t begin, std::size_t end, int depth, S* s);

template <class T>
void ReadValue(const WireReader& r, std::size_t at, std::string_view key, std::size_t max,
               int depth, T* out) {
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    const std::uint64_t v = UnsignedAt(r.bytes, at, key);
    if (v > 0xFFFFFFFFull)
      throw ProtocolError("field " + std::string(key) + " exceeds 32 bits");
    *out = static_cast<std::uint32_t>(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    *out = UnsignedAt(r.bytes, at, key);
  } else if constexpr (std::is_same_v<T, bool>) {
    *out = FlagAt(r.bytes, at, key);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    *out = BinaryAt(r.bytes, at, key, max);
  } else if constexpr (std::is_same_v<T, std::string>) {
    *out = TextAt(r.bytes, at, key, max);
  } else if constexpr (std::is_same_v<T, Guid>) {
    const Bytes b = BinaryAt(r.bytes, at, key, 16);
    if (b.size() != 16) throw ProtocolError("field " + std::string(key) + " is not a GUID");
    std::copy(b.begin(), b.end(), out->begin());
  } else {
    static_assert(IsList<T>::value, "a field is a number, flag, binary, text, GUID or list");
    std::size_t next = 0;
    const std::size_t count = ListAt(r.bytes, at, key, max, &next);
    out->clear();
    out->reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (next >= r.bytes.size() ||
          ((r.bytes[next] & 0xf0) != 0x80 && r.bytes[next] != 0xde && r.bytes[next] != 0xdf))
        throw ProtocolError("entry of " + std::string(key) + " is not a map");
      const std::size_t begin = r.keys->size();
      const std::size_t after = ScanMap(r.bytes, next, depth + 2, r.keys);
      ReadMapFields(r, begin, r.keys->size(), depth + 2, &out->emplace_back());
      r.keys->resize(begin);
      next = after;
    }
  }
}

template <class S, class T>
void ReadField(const WireReader& r, std::size_t begin, std::size_t end, int depth, S* s,
               const Field<S, T>& f) {
  T& v = s->*(f.member);
  const std::size_t at = FindKey(r, begin, end, f.key);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  if constexpr (IsOptional<T>::value) {
    bool wanted = false;
    switch (f.presence) {
      case Presence::Required: break;
      case Presence::Optional: wanted = at != kNone; break;
      case Presence::WhenFlag: wanted = s->*(f.flag); break;
      case Presence::OnSuccess:
        if constexpr (std::is_base_of_v<Result, S>) wanted = s->ret == 0;
        break;
    }
    v.reset();
    if (!wanted) return;
    if (at == kNone) throw ProtocolError("missing field " + std::string(f.key));
    ReadValue(r, at, f.key, f.max, depth, &v.emplace());
  } else {
    if (at == kNone) throw ProtocolError("missing field " + std::string(f.key));
    ReadValue(r, at, f.key, f.max, depth, &v);
  }
}
template <class S, class P>
void ReadField(const WireReader& r, std::size_t begin, std::size_t end, int depth, S* s,
               const Inline<S, P>& f) {
  ReadMapFields(r, begin, end, depth, &(s->*(f.member)));
}

template <class S>
void ReadMapFields(const WireReader& r, std::size_t begin, std::size_t end, int depth, S* s) {
  // The result first: fields there on success depend on it.
  if constexpr (std::is_base_of_v<Result, S>) {
    const std::size_t at = FindKey(r, begin, end, kResultKey);
    if (at == static_cast<std::size_t>(-1))
      throw ProtocolError("missing field " + std::string(kResultKey));
    ReadValue(r, at, kResultKey, 0, depth, &s->ret);
  }
  std::apply([&](const auto&... f) { (ReadField(r, begin, end, depth, s, f), ...); },
             S::Fields());
}

// Checks the message as Decode does and scans its top map into the thread's
// keys (cleared first); returns how many keys it has.
std::size_t ScanMessage(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace detail

// A declared struct read from a message's bytes: FromMessage<S>(Decode(bytes,
// limit)), without the map between.
template <class S>
S FromBytes(std::span<const std::uint8_t> bytes, std::size_t limit) {
  const std::size_t count = detail::ScanMessage(bytes, limit);
  S s{};
  detail::ReadMapFields(detail::WireReader{bytes, &detail::ThreadKeys()}, 0, count, 1, &s);
  return s;
}

// Whether the message's top map has `key` (after FromBytes's checks).
bool HasKey(std::span<const std::uint8_t> bytes, std::size_t limit, std::string_view key);

namespace detail {
template <class Tuple>
struct RequestVariant;
template <class... C>
struct RequestVariant<std::tuple<C...>> {
  using type = std::variant<typename C::Request...>;
};
}  // namespace detail

// Any request, as the service's frame decoded it: the alternative's index is
// its Op.
using AnyRequest = detail::RequestVariant<Calls>::type;
inline Op OpOf(const AnyRequest& request) { return static_cast<Op>(request.index()); }

// The service's frame: a request bounded by kMaxRequest, its op known, at
// least its call's minimum length, with every required field there and in
// its bounds; else ProtocolError.
AnyRequest DecodeCall(std::span<const std::uint8_t> bytes);

}  // namespace qel::sim::protocol
