// The service's message decoding: every valid request passes the table of
// minimum lengths, and every broken message is refused as a protocol error;
// every declared call and notification encodes and decodes through its
// declaration, and the frame refuses what the declaration does not allow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"

namespace {

using qel::sim::protocol::Bytes;
using qel::sim::protocol::DecodeRequest;
using qel::sim::protocol::Encode;
using qel::sim::protocol::Message;
using qel::sim::protocol::Op;
using qel::sim::protocol::ProtocolError;

Message Bin(std::size_t n) { return Message::binary(Bytes(n, 0)); }

// The smallest valid request of each kind: required fields at their
// smallest values, optional ones left out.
Message Smallest(Op op) {
  Message m = {{"op", static_cast<unsigned>(op)}};
  switch (op) {
    case Op::Hello: m["version"] = 1; m["pid"] = 1; break;
    case Op::WlanOpenHandle:
      m.update({{"version", 0}, {"reserved", false}, {"negotiated", false}, {"handle", false}});
      break;
    case Op::WlanCloseHandle: m.update({{"handle", 0}, {"reserved", false}}); break;
    case Op::WlanRegisterNotification:
      m.update({{"handle", 0}, {"source", 0}, {"ignore_duplicate", false}, {"callback", false},
                {"reserved", false}, {"previous", false}});
      break;
    case Op::WlanIhvControl:
      m.update({{"handle", 0}, {"has_interface", false}, {"type", 0}, {"in_size", 0},
                {"has_in", false}, {"out_size", 0}, {"has_out", false}, {"shared", false},
                {"has_returned", false}, {"returned", 0}});
      break;
    case Op::WlanEnumInterfaces:
      m.update({{"handle", 0}, {"reserved", false}, {"has_list", false}});
      break;
    case Op::GetAdaptersAddresses:
      m.update({{"family", 0}, {"flags", 0}, {"reserved", false}, {"has_buffer", false},
                {"aligned", false}, {"has_size", false}, {"size", 0}});
      break;
    case Op::SetupDiGetClassDevsW:
      m.update({{"flags", 0}, {"has_class", false}, {"has_enumerator", false}});
      break;
    case Op::SetupDiEnumDeviceInfo:
      m.update({{"set", 0}, {"index", 0}, {"has_data", false}});
      break;
    case Op::SetupDiGetDevicePropertyW:
      m.update({{"set", 0}, {"has_key", false}, {"has_type", false}, {"has_buffer", false},
                {"buffer_size", 0}, {"has_required", false}, {"flags", 0}, {"has_data", false}});
      break;
    case Op::SetupDiDestroyDeviceInfoList: m["set"] = 0; break;
    case Op::NeverReturns: m.update({{"call", ""}, {"handle", 0}, {"note", ""}}); break;
    case Op::Status:
    case Op::Stop: break;
    case Op::Medium: m["request"] = ""; break;
  }
  return m;
}

TEST(ServiceProtocol, EveryValidRequestIsAtLeastItsTableMinimum) {
  for (const auto& info : qel::sim::protocol::kOps) {
    const Bytes bytes = Encode(Smallest(info.op));
    SCOPED_TRACE(std::string(info.name));
    EXPECT_GE(bytes.size(), info.minLength);
    Message decoded;
    EXPECT_EQ(DecodeRequest(bytes, &decoded), info.op);
  }
}

TEST(ServiceProtocol, BrokenMessagesAreProtocolErrors) {
  const Bytes control = Encode(Smallest(Op::WlanIhvControl));
  Bytes deep(2000, 0x91);  // arrays nested 2000 deep
  deep.push_back(0x00);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", Bytes(control.begin(), control.end() - 1)},
      {"trailing byte", [&] { Bytes b = control; b.push_back(0); return b; }()},
      {"oversized", Bytes(qel::sim::protocol::kMaxRequest + 1, 0x00)},
      {"nested", deep},
      {"not a map", Encode(Message::array({1, 2}))},
      {"unknown op", Encode(Message{{"op", 200}})},
      {"op as text", Encode(Message{{"op", "Status"}})},
      {"negative op", Encode(Message{{"op", -1}})},
      {"shorter than its minimum", Encode(Message{{"op", static_cast<unsigned>(Op::WlanIhvControl)}})},
      {"map header claiming more", Bytes{0xdf, 0xff, 0xff, 0xff, 0xff}},
      {"binary longer than the message", Bytes{0x81, 0xa2, 'o', 'p', 0xc6, 0x7f, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message decoded;
    EXPECT_THROW(DecodeRequest(c.bytes, &decoded), ProtocolError);
  }
}

TEST(ServiceProtocol, FieldReadsCheckTypeAndBounds) {
  const Message m = {{"big", 0x100000000ull},
                     {"neg", -1},
                     {"bin", Bin(17)},
                     {"text", std::string(20, 'x')},
                     {"flag", 1}};
  using namespace qel::sim::protocol;
  EXPECT_THROW(U32(m, "big"), ProtocolError);
  EXPECT_EQ(U64(m, "big"), 0x100000000ull);
  EXPECT_THROW(U64(m, "neg"), ProtocolError);
  EXPECT_THROW(U64(m, "missing"), ProtocolError);
  EXPECT_THROW(Binary(m, "bin", 16), ProtocolError);
  EXPECT_EQ(Binary(m, "bin", 17).size(), 17u);
  EXPECT_THROW(Guid16(m, "bin"), ProtocolError);
  EXPECT_THROW(Text(m, "text", 19), ProtocolError);
  EXPECT_THROW(Flag(m, "flag"), ProtocolError);
  EXPECT_THROW(Binary(m, "text", 100), ProtocolError);
}

// Messages larger than a datagram travel in a sealed memory file: they
// arrive whole, and a file that fails a check is refused before it is read.
TEST(ServiceProtocol, LargeMessagesArriveWholeAndUnsafeFilesAreRefused) {
  namespace protocol = qel::sim::protocol;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  // A message of 1 MiB and one just over the datagram size pass whole.
  for (const std::size_t size : {protocol::kMaxInline + 1, std::size_t{1} << 20}) {
    Bytes big(size);
    for (std::size_t i = 0; i < size; ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(protocol::SendMessageWithin(pair[0], big, 1000), protocol::Sent::Whole);
    Bytes got;
    EXPECT_EQ(protocol::ReceiveMessage(pair[1], size, &got, nullptr, 1000), protocol::Received::Whole);
    EXPECT_EQ(got, big);
  }
  // Files that fail a check: the marker's length is refused as a datagram
  // too long would be.
  const Bytes body(100, 0xab);
  struct Case {
    const char* name;
    int seals;            // seals added (-1: all four, by SealBytes)
    std::uint64_t stated;  // the length the marker states
    std::size_t limit;     // the receiver's limit
    bool passFile;
  };
  const int allButWrite = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  const Case cases[] = {
      {"sealed, its length", -1, 100, 1000, true},
      {"not sealed", 0, 100, 1000, true},
      {"writable", allButWrite, 100, 1000, true},
      {"length stated longer", -1, 101, 1000, true},
      {"length stated shorter", -1, 99, 1000, true},
      {"beyond the limit", -1, 100, 99, true},
      {"marker without a file", -1, 100, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    if (c.seals < 0) {
      fd = protocol::SealBytes(body);
    } else {
      fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
      ASSERT_EQ(::write(fd, body.data(), body.size()), 100);
      if (c.seals != 0) {
        ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, c.seals), 0);
      }
    }
    ASSERT_GE(fd, 0);
    std::uint8_t marker[protocol::kMarkerSize] = {protocol::kSealedMarker};
    for (int i = 0; i < 8; ++i) marker[1 + i] = static_cast<std::uint8_t>(c.stated >> (8 * i));
    ASSERT_EQ(protocol::SendMessageWithin(pair[0], {marker, sizeof marker}, 1000, c.passFile ? fd : -1),
              protocol::Sent::Whole);
    ::close(fd);
    Bytes got;
    const auto received = protocol::ReceiveMessage(pair[1], c.limit, &got, nullptr, 1000);
    const bool good = c.seals < 0 && c.stated == 100 && c.limit >= 100 && c.passFile;
    EXPECT_EQ(received, good ? protocol::Received::Whole : protocol::Received::Oversized);
    EXPECT_EQ(got, good ? body : Bytes{});
  }
  // A file passed with an ordinary message, unasked, breaks the protocol.
  const int stray = protocol::SealBytes(body);
  const Bytes small = Encode(Message{{"ret", 0u}});
  ASSERT_EQ(protocol::SendMessageWithin(pair[0], small, 1000, stray), protocol::Sent::Whole);
  ::close(stray);
  Bytes got;
  EXPECT_EQ(protocol::ReceiveMessage(pair[1], 1000, &got, nullptr, 1000), protocol::Received::Oversized);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The declaration (calls.h) as the one source of both ends: every declared
// call's request and reply, driven by the declaration itself.

namespace declared {

using namespace qel::sim::protocol;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptionalValue {
  using type = T;
};
template <class T>
struct IsOptionalValue<std::optional<T>> {
  using type = T;
};

template <class S>
void FillFields(S* s);

// A value of every field type other than its default, within its bounds.
template <class T>
void FillValue(T* v) {
  if constexpr (IsOptional<T>::value) {
    FillValue(&v->emplace());
  } else if constexpr (std::is_same_v<T, bool>) {
    *v = true;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    *v = 0xFFFFFFFFu;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    *v = 0x100000001ull;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    *v = {1, 2, 3};
  } else if constexpr (std::is_same_v<T, std::string>) {
    *v = "abc";
  } else if constexpr (std::is_same_v<T, Guid>) {
    for (std::size_t i = 0; i < v->size(); ++i) (*v)[i] = static_cast<std::uint8_t>(i + 1);
  } else {
    static_assert(IsList<T>::value);
    v->resize(2);
    for (auto& item : *v) FillFields(&item);
  }
}

template <class S, class T>
void FillOne(S* s, const Field<S, T>& f) {
  FillValue(&(s->*(f.member)));
}
template <class S, class P>
void FillOne(S* s, const Inline<S, P>& f) {
  FillFields(&(s->*(f.member)));
}
template <class S>
void FillFields(S* s) {
  if constexpr (std::is_base_of_v<Result, S>) s->ret = 0;
  std::apply([&](const auto&... f) { (FillOne(s, f), ...); }, S::Fields());
}

struct Key {
  std::string key;
  Presence presence;
  bool text;  // the value is a text (another type is a number)
};

template <class S>
void KeysOf(std::vector<Key>* keys);
template <class S, class T>
void KeyOf(std::vector<Key>* keys, const Field<S, T>& f) {
  using V = typename IsOptionalValue<T>::type;
  keys->push_back({std::string(f.key), f.presence, std::is_same_v<V, std::string>});
}
template <class S, class P>
void KeyOf(std::vector<Key>* keys, const Inline<S, P>&) {
  KeysOf<P>(keys);
}
template <class S>
void KeysOf(std::vector<Key>* keys) {
  std::apply([&](const auto&... f) { (KeyOf(keys, f), ...); }, S::Fields());
}

// A request of call C, with its op, as a map to change before encoding.
template <class C>
Message WithOp(const typename C::Request& r) {
  Message m = ToMessage(r);
  m[std::string(kOpKey)] = static_cast<unsigned>(C::kOp);
  return m;
}

std::string Refusal(const Bytes& bytes) {
  try {
    (void)DecodeCall(bytes);
  } catch (const ProtocolError& e) {
    return e.what();
  }
  return "";
}

template <std::size_t I>
void CheckRequest() {
  using C = std::tuple_element_t<I, Calls>;
  SCOPED_TRACE(C::kName);
  // The request with every field at its default: required fields at their
  // smallest values, the others left out. Its encoding is the declared
  // minimum, exactly.
  const typename C::Request smallest{};
  const Bytes shortest = EncodeRequest<C>(smallest);
  EXPECT_EQ(shortest.size(), MinLength<C>());
  EXPECT_EQ(shortest.size(), Info(C::kOp).minLength);
  const AnyRequest back = DecodeCall(shortest);
  ASSERT_EQ(back.index(), I);
  EXPECT_EQ(ToMessage(std::get<I>(back)), ToMessage(smallest));

  // Every field there (flags set, so that fields that follow a flag come
  // too), at values other than the defaults: the same request comes back.
  typename C::Request full{};
  FillFields(&full);
  const Bytes encoded = EncodeRequest<C>(full);
  const AnyRequest decoded = DecodeCall(encoded);
  ASSERT_EQ(decoded.index(), I);
  EXPECT_EQ(ToMessage(std::get<I>(decoded)), ToMessage(full));

  std::vector<Key> keys;
  KeysOf<typename C::Request>(&keys);
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    if (k.presence == Presence::Required || k.presence == Presence::WhenFlag) {
      // Missing: refused by the frame, whether the message is then below
      // its minimum or not.
      Message m = WithOp<C>(full);
      m.erase(k.key);
      EXPECT_NE(Refusal(Encode(m)), "");
    }
    // Of another type: refused.
    Message m = WithOp<C>(full);
    m[k.key] = k.text ? Message(5) : Message("x");
    EXPECT_NE(Refusal(Encode(m)), "");
  }
  // Every required field missing but the op: shorter than the minimum, and
  // refused as such before any field is read.
  if (MinLength<C>() > Encode(Message{{std::string(kOpKey), static_cast<unsigned>(C::kOp)}}).size()) {
    EXPECT_EQ(Refusal(Encode(Message{{std::string(kOpKey), static_cast<unsigned>(C::kOp)}})),
              "request shorter than its minimum");
  }
}

template <std::size_t I>
void CheckReply() {
  using C = std::tuple_element_t<I, Calls>;
  using Reply = typename C::Reply;
  SCOPED_TRACE(C::kName);
  Reply full{};
  FillFields(&full);
  const Message m = ToMessage(full);
  EXPECT_EQ(ToMessage(FromMessage<Reply>(m)), m);
  // Moving the buffers both ways gives the same as copying them.
  Reply moved = full;
  EXPECT_EQ(ToMessage(std::move(moved)), m);
  EXPECT_EQ(ToMessage(FromMessage<Reply>(Message(m))), m);
  // Without its result a reply is none.
  Message noResult = m;
  noResult.erase(std::string(kResultKey));
  EXPECT_THROW(FromMessage<Reply>(noResult), ProtocolError);

  std::vector<Key> keys;
  KeysOf<Reply>(&keys);
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    Message missing = m;
    missing.erase(k.key);
    if (k.presence == Presence::Required || k.presence == Presence::OnSuccess) {
      // A success without it is refused; a failure needs no more than its
      // result.
      EXPECT_THROW(FromMessage<Reply>(missing), ProtocolError);
      missing[std::string(kResultKey)] = 5u;
      if (k.presence == Presence::OnSuccess) {
        EXPECT_NO_THROW(FromMessage<Reply>(missing));
      }
    } else {
      EXPECT_NO_THROW(FromMessage<Reply>(missing));
    }
  }
}

template <std::size_t... I>
void CheckAll(std::index_sequence<I...>) {
  (CheckRequest<I>(), ...);
  (CheckReply<I>(), ...);
}

TEST(DeclaredProtocol, EveryCallRoundTripsAndTheFrameRefusesWhatItsDeclarationDoesNotAllow) {
  CheckAll(std::make_index_sequence<kCallCount>{});
}

// Values at the edges of MessagePack's forms: every number width, text and
// binary lengths on both sides of each length header's size, lists below
// and above a fixarray. Variant `k` takes the k-th of each, so that the
// fields of one struct differ from each other.
constexpr std::uint64_t kEdgeNumbers[] = {0,       1,          127,         128,
                                          255,     256,        65535,       65536,
                                          0xFFFFFFFFull, 0x100000000ull, ~0ull};
constexpr std::size_t kEdgeLengths[] = {0, 1, 31, 32, 255, 256, 65535, 65536};
constexpr std::size_t kEdgeEntries[] = {0, 1, 15, 16};

template <class S>
void FillEdges(S* s, std::size_t& k);

template <class T>
void EdgeValue(T* v, std::size_t& k) {
  const std::size_t i = k++;
  if constexpr (IsOptional<T>::value) {
    // Every third optional field left out.
    if (i % 3 == 2) {
      v->reset();
    } else {
      EdgeValue(&v->emplace(), k);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    *v = i % 2 == 0;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    std::uint64_t n = kEdgeNumbers[i % std::size(kEdgeNumbers)];
    *v = static_cast<std::uint32_t>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    *v = kEdgeNumbers[i % std::size(kEdgeNumbers)];
  } else if constexpr (std::is_same_v<T, Bytes>) {
    v->assign(kEdgeLengths[i % std::size(kEdgeLengths)], static_cast<std::uint8_t>(i));
  } else if constexpr (std::is_same_v<T, std::string>) {
    v->assign(kEdgeLengths[i % std::size(kEdgeLengths)], static_cast<char>('a' + i % 26));
  } else if constexpr (std::is_same_v<T, Guid>) {
    for (std::size_t b = 0; b < v->size(); ++b) (*v)[b] = static_cast<std::uint8_t>(i + b);
  } else {
    static_assert(IsList<T>::value);
    v->resize(kEdgeEntries[i % std::size(kEdgeEntries)]);
    for (auto& item : *v) FillEdges(&item, k);
  }
}
template <class S, class T>
void EdgeOne(S* s, const Field<S, T>& f, std::size_t& k) {
  EdgeValue(&(s->*(f.member)), k);
}
template <class S, class P>
void EdgeOne(S* s, const Inline<S, P>& f, std::size_t& k) {
  FillEdges(&(s->*(f.member)), k);
}
template <class S>
void FillEdges(S* s, std::size_t& k) {
  if constexpr (std::is_base_of_v<Result, S>) {
    s->ret = static_cast<std::uint32_t>(k % 2 == 0 ? 0 : kEdgeNumbers[k % 9]);
    ++k;
  }
  std::apply([&](const auto&... f) { (EdgeOne(s, f, k), ...); }, S::Fields());
}

// The bytes written straight from a struct against the map the JSON library
// builds and encodes, for its defaults, every field filled, and the edge
// variants.
template <class S>
void CheckSameBytes(const char* what, std::size_t variants) {
  SCOPED_TRACE(what);
  std::vector<S> cases(2);
  FillFields(&cases[1]);
  for (std::size_t v = 0; v < variants; ++v) {
    std::size_t k = v;
    FillEdges(&cases.emplace_back(), k);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(ToBytes(cases[i]), Encode(ToMessage(cases[i])));
  }
}

template <std::size_t I>
void CheckSameRequestBytes(std::size_t variants) {
  using C = std::tuple_element_t<I, Calls>;
  SCOPED_TRACE(C::kName);
  std::vector<typename C::Request> cases(2);
  FillFields(&cases[1]);
  for (std::size_t v = 0; v < variants; ++v) {
    std::size_t k = v;
    FillEdges(&cases.emplace_back(), k);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(EncodeRequest<C>(cases[i]), Encode(WithOp<C>(cases[i])));
  }
  CheckSameBytes<typename C::Reply>("reply", variants);
}

template <std::size_t... I>
void CheckAllBytes(std::index_sequence<I...>, std::size_t variants) {
  (CheckSameRequestBytes<I>(variants), ...);
}

// A struct read, as its map's bytes (texts read from broken messages need
// not be UTF-8, so no JSON text).
std::string Shown(const Message& m) {
  const Bytes b = Encode(m);
  return std::string(b.begin(), b.end());
}

// What reading `bytes` as S gives: the struct as a map, or the refusal.
template <class S>
std::string ReadStraight(const Bytes& bytes, std::size_t limit) {
  try {
    return Shown(ToMessage(FromBytes<S>(bytes, limit)));
  } catch (const ProtocolError& e) {
    return std::string("refused: ") + e.what();
  }
}
template <class S>
std::string ReadThroughMap(const Bytes& bytes, std::size_t limit) {
  try {
    return Shown(ToMessage(FromMessage<S>(Decode(bytes, limit))));
  } catch (const ProtocolError& e) {
    return std::string("refused: ") + e.what();
  }
}
std::string CallStraight(const Bytes& bytes) {
  try {
    const AnyRequest r = DecodeCall(bytes);
    return std::to_string(r.index()) + " " +
           std::visit([](const auto& q) { return Shown(ToMessage(q)); }, r);
  } catch (const ProtocolError& e) {
    return std::string("refused: ") + e.what();
  }
}
template <std::size_t... I>
std::string CallThroughMap(const Bytes& bytes, std::index_sequence<I...>) {
  try {
    Message m;
    const auto op = static_cast<std::size_t>(DecodeRequest(bytes, &m));
    std::string out;
    ((op == I ? (out = std::to_string(I) + " " +
                       Shown(ToMessage(
                           FromMessage<typename std::tuple_element_t<I, Calls>::Request>(m))),
                 0)
              : 0),
     ...);
    return out;
  } catch (const ProtocolError& e) {
    return std::string("refused: ") + e.what();
  }
}

// The message, prefixes of it, one byte more, and (for short ones, when
// asked) each byte replaced by the first byte of each MessagePack form.
std::vector<Bytes> Mutations(const Bytes& bytes, bool replaceBytes) {
  static constexpr std::uint8_t kForms[] = {0x00, 0x81, 0x91, 0xa1, 0xc0, 0xc1, 0xc3,
                                            0xc4, 0xc7, 0xcc, 0xcf, 0xd0, 0xd4, 0xd9,
                                            0xdc, 0xde, 0xff};
  std::vector<Bytes> out{bytes};
  // Every prefix of the first 256 bytes and of the last 32 (of a long
  // message, which takes longer to read, the first 64 and the last 8).
  const bool longOne = bytes.size() > 1024;
  const std::size_t head = longOne ? 64 : 256;
  const std::size_t tail = longOne ? 8 : 32;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    if (n >= head && n + tail < bytes.size()) continue;
    out.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }
  out.push_back(bytes);
  out.back().push_back(0xc0);
  if (replaceBytes && bytes.size() <= 192) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      for (const std::uint8_t form : kForms) {
        if (bytes[i] == form) continue;
        out.push_back(bytes);
        out.back()[i] = form;
      }
    }
  }
  return out;
}

// Containers nested one to six deep under an unknown key.
std::vector<Bytes> Nested(const Bytes& message) {
  std::vector<Bytes> out;
  if (message.size() > 1024) return out;  // the short ones show it
  for (int depth = 1; depth <= 6; ++depth) {
    Message m = Decode(message, message.size());
    Message inner = Message::array();
    for (int d = 1; d < depth; ++d) inner = Message::array({inner});
    m["zz_unknown"] = inner;
    out.push_back(Encode(m));
  }
  return out;
}

template <class S>
void CheckSameReads(const char* what, std::size_t variants) {
  SCOPED_TRACE(what);
  std::vector<S> cases(2);
  FillFields(&cases[1]);
  for (std::size_t v = 0; v < variants; ++v) {
    std::size_t k = v;
    FillEdges(&cases.emplace_back(), k);
  }
  constexpr std::size_t kLimit = 1024 * 1024;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Bytes bytes = ToBytes(cases[i]);
    // Bytes replaced in the default and the filled struct.
    std::vector<Bytes> inputs = Mutations(bytes, i < 2);
    for (Bytes& b : Nested(bytes)) inputs.push_back(std::move(b));
    for (const Bytes& b : inputs) {
      ASSERT_EQ(ReadStraight<S>(b, kLimit), ReadThroughMap<S>(b, kLimit))
          << "of " << b.size() << " bytes";
    }
    // Beyond the limit.
    EXPECT_EQ(ReadStraight<S>(bytes, bytes.size() - 1), ReadThroughMap<S>(bytes, bytes.size() - 1));
  }
}

template <std::size_t I>
void CheckSameCallReads(std::size_t variants) {
  using C = std::tuple_element_t<I, Calls>;
  SCOPED_TRACE(C::kName);
  std::vector<typename C::Request> cases(2);
  FillFields(&cases[1]);
  for (std::size_t v = 0; v < variants; ++v) {
    std::size_t k = v;
    FillEdges(&cases.emplace_back(), k);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Bytes bytes = EncodeRequest<C>(cases[i]);
    std::vector<Bytes> inputs = Mutations(bytes, i < 2);
    for (Bytes& b : Nested(bytes)) inputs.push_back(std::move(b));
    for (const Bytes& b : inputs) {
      ASSERT_EQ(CallStraight(b), CallThroughMap(b, std::make_index_sequence<kCallCount>{}))
          << "of " << b.size() << " bytes";
    }
  }
  CheckSameReads<typename C::Reply>("reply", variants);
}

template <std::size_t... I>
void CheckAllReads(std::index_sequence<I...>, std::size_t variants) {
  (CheckSameCallReads<I>(variants), ...);
}

// Reading straight from the bytes gives what reading the library's map gives
// (the same struct, or the same refusal), for well-formed messages and for
// every prefix, byte replaced, trailing byte and nesting depth of them.
TEST(DeclaredProtocol, StructsReadStraightFromBytesMatchWhatTheLibrarysMapGives) {
  constexpr std::size_t kVariants = 6;
  CheckAllReads(std::make_index_sequence<kCallCount>{}, kVariants);
  CheckSameReads<Notification>("notification", kVariants);
  CheckSameReads<LostNotice>("lost notice", kVariants);
}

TEST(DeclaredProtocol, StructsWrittenStraightToBytesMatchTheLibrarysEncodingOfTheirMaps) {
  constexpr std::size_t kVariants = 24;
  CheckAllBytes(std::make_index_sequence<kCallCount>{}, kVariants);
  CheckSameBytes<Notification>("notification", kVariants);
  CheckSameBytes<LostNotice>("lost notice", kVariants);
}

TEST(DeclaredProtocol, NotificationsRoundTripAndRefuseMissingFields) {
  Notification n;
  FillFields(&n);
  const Message m = ToMessage(n);
  EXPECT_EQ(ToMessage(FromMessage<Notification>(m)), m);
  std::vector<Key> keys;
  KeysOf<Notification>(&keys);
  EXPECT_EQ(keys.size(), m.size());
  // The data comes inline or in a sealed file ("data" or "data_size"): the
  // client checks that one is there; every other field is required.
  for (const Key& k : keys) {
    Message missing = m;
    missing.erase(k.key);
    if (k.presence == Presence::Required) {
      EXPECT_THROW(FromMessage<Notification>(missing), ProtocolError) << k.key;
    } else {
      EXPECT_NO_THROW(FromMessage<Notification>(missing)) << k.key;
    }
  }
  EXPECT_EQ(FromMessage<LostNotice>(ToMessage(LostNotice{42})).lost, 42u);
}

// The largest data that travels inline leaves a notification that still
// fits one datagram, whatever its other fields hold; data of a whole
// datagram's size does not fit (so it must go in a file of its own).
TEST(DeclaredProtocol, AnInlineNotificationFitsOneDatagram) {
  Notification n;
  n.handle = ~std::uint64_t{0};
  n.source = ~std::uint32_t{0};
  n.code = ~std::uint32_t{0};
  n.interfaceGuid.fill(0xFF);
  n.data = Bytes(kMaxInlineEventData, 0xAB);
  const Bytes largest = Encode(ToMessage(n));
  EXPECT_LE(largest.size(), kMaxInline);
  EXPECT_EQ(FromMessage<Notification>(Decode(largest, kMaxEvent)).data, n.data);
  n.data = Bytes(kMaxInline, 0xAB);
  EXPECT_GT(Encode(ToMessage(n)).size(), kMaxInline);
  EXPECT_THROW(FromMessage<Notification>(Decode(Encode(ToMessage(n)), kMaxEvent)), ProtocolError);
}

}  // namespace declared
