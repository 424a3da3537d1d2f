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

// A request of call C as the client sends it: its fields and its op.
template <class C>
Bytes EncodeRequest(const typename C::Request& request) {
  Message m = ToMessage(request);
  m[std::string(kOpKey)] = static_cast<unsigned>(C::kOp);
  return Encode(m);
}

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
