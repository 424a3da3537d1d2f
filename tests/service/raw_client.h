// A program of the service's process tests written against the protocol
// itself, to behave as no library would, and what several test files share.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"

namespace qel::test::service {

using qel::sim::protocol::Message;
using qel::sim::protocol::Op;
namespace protocol = qel::sim::protocol;

// A program written against the protocol itself, to behave as no library
// would: it can keep the service's end of its event socket, never read its
// events, or read them slowly.
class RawClient {
 public:
  explicit RawClient(const std::string& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    for (const int fd : {fd_, events_[0], events_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }

  // The hello, passing the service one end of a new socket pair for the
  // events. With `keepServiceEnd` this program keeps that end too.
  // With `host` the hello names it; `*reply` gets the service's answer.
  bool Hello(bool keepServiceEnd = false, const std::string& host = "",
             Message* answer = nullptr) {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events_) != 0) return false;
    Message hello = {{"op", static_cast<unsigned>(Op::Hello)},
                     {"version", protocol::kVersion},
                     {"pid", static_cast<std::uint64_t>(::getpid())}};
    if (!host.empty()) hello["host"] = host;
    const bool sent = protocol::SendMessage(fd_, protocol::Encode(hello), events_[1]);
    if (!keepServiceEnd) {
      ::close(events_[1]);
      events_[1] = -1;
    }
    if (!sent) return false;
    const auto reply = Receive(Op::Hello);
    if (reply && answer != nullptr) *answer = *reply;
    return reply && (*reply)["ret"] == 0;
  }

  std::optional<Message> Call(Op op, Message request) {
    request["op"] = static_cast<unsigned>(op);
    if (!protocol::SendMessage(fd_, protocol::Encode(request))) return std::nullopt;
    return Receive(op);
  }

  // Opens a handle and registers it for every notification.
  std::uint64_t OpenAndRegister() {
    const auto open = Call(Op::WlanOpenHandle, {{"version", 2u}, {"reserved", false},
                                                {"negotiated", true}, {"handle", true}});
    if (!open || (*open)["ret"] != 0) return 0;
    const std::uint64_t handle = (*open)["handle"];
    const auto registered =
        Call(Op::WlanRegisterNotification,
             {{"handle", handle}, {"source", 0xffffu}, {"ignore_duplicate", false},
              {"callback", true}, {"reserved", false}, {"previous", false}});
    return registered && (*registered)["ret"] == 0 ? handle : 0;
  }

  // Reads one event (or notice) within `ms`; nullopt when none came or the
  // service ended the socket.
  std::optional<Message> ReadEvent(int ms) {
    protocol::Bytes bytes;
    int passed = -1;  // a large event's data, not read here
    const auto received = protocol::ReceiveMessage(events_[0], protocol::kMaxEvent, &bytes, &passed, ms);
    if (passed >= 0) ::close(passed);
    if (received != protocol::Received::Whole) return std::nullopt;
    return protocol::Decode(bytes, protocol::kMaxEvent);
  }
  // Whether the service has shut the request socket down.
  // The service ended the connection, after a refusal that says why when
  // no hello was answered (its kind in `*refused`).
  bool ShutDownByService(int ms, std::string* refused = nullptr) {
    protocol::Bytes bytes;
    auto received = protocol::ReceiveMessage(fd_, protocol::kMaxHelloReply, &bytes, nullptr, ms);
    if (received == protocol::Received::Whole) {
      const Message m = protocol::Decode(bytes, protocol::kMaxHelloReply);
      if (!m.contains("refused") || !m.contains("error")) return false;
      if (refused != nullptr) *refused = m["refused"].get<std::string>();
      received = protocol::ReceiveMessage(fd_, 1024, &bytes, nullptr, ms);
    }
    return received == protocol::Received::Closed;
  }

  int ServiceEventEnd() const { return events_[1]; }

 private:
  std::optional<Message> Receive(Op op) {
    protocol::Bytes bytes;
    if (protocol::ReceiveMessage(fd_, protocol::Info(op).maxReply, &bytes, nullptr, 5000) !=
        protocol::Received::Whole)
      return std::nullopt;
    return protocol::Decode(bytes, protocol::Info(op).maxReply);
  }

  int fd_ = -1;
  int events_[2] = {-1, -1};
  bool connected_ = false;
};

// A frame the driver reports as received (a probe request of a peer).
inline const std::string kFrame =
    "40000000ffffffffffff022a11000002ffffffffffff300000074449524543542d01088c129824b048606cdd"
    "11506f9a0902020025000605005858045101";

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace qel::test::service
