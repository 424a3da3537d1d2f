// A program's side of the service's TCP transport: two streams to the
// service's loopback port, as the Unix transport has two sockets. The first
// carries the requests and their replies, read by the caller itself; the
// second, opened with the key the first hello's reply gives, carries the
// events, read by the notification thread. Both carry length-prefixed
// frames (sim/protocol/stream_socket.h), each checked against its kind's
// bound before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/client/tcp_address.h"
#include "sim/protocol/socket.h"
#include "sim/protocol/stream_socket.h"

namespace qel::sim::client {

class TcpTransport {
 public:
  // Connects the request stream to the first of `addresses` that accepts
  // within `timeoutMs`; nullptr with `*error`.
  static std::unique_ptr<TcpTransport> Connect(const std::vector<TcpAddress>& addresses,
                                               int timeoutMs, std::string* error);
  ~TcpTransport();
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Opens the event stream to the same address and sends it `hello` (the
  // hello naming the key); its first frame, the service's word that it is
  // joined, is read into `*reply`.
  protocol::Received OpenEvents(std::span<const std::uint8_t> hello, int timeoutMs,
                                protocol::Bytes* reply);

  // One request (or the hello) as a frame, within the time limit.
  protocol::Sent Send(std::span<const std::uint8_t> bytes, int timeoutMs);
  // The reply to the request sent last, at most `limit` bytes.
  protocol::Received ReceiveReply(std::size_t limit, protocol::Bytes* out, int timeoutMs);
  // The next event, waiting as long as it takes; Closed once the stream
  // has ended. `*withData`: the event's large data came with it, in `*data`.
  protocol::Received ReceiveEvent(protocol::Bytes* out, protocol::Bytes* data, bool* withData);
  // Ends both streams; every wait returns.
  void Shutdown();
  const TcpAddress& Address() const { return address_; }

 private:
  TcpTransport() = default;

  int fd_ = -1;
  int eventFd_ = -1;
  TcpAddress address_;
  protocol::FrameReader replies_{false};
};

}  // namespace qel::sim::client
