// The service's message decoding: every valid request passes the table of
// minimum lengths, and every broken message is refused as a protocol error.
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
