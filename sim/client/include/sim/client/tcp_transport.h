// A program's side of the service's TCP transport: one stream to the
// service's loopback port carrying length-prefixed frames
// (sim/protocol/stream_socket.h), the requests out, the replies and the
// events in. A reader thread of the transport takes every frame as it comes
// and sorts it: a reply to the one request waiting (a connection has one at
// a time), an event to the queue the notification thread reads. The queue
// is bounded (kMaxQueuedEvents); beyond it the oldest events are dropped and
// the notification thread gets an "events lost" notice with their number,
// as the service does for a slow reader, so a callback that makes a call
// never waits behind its own events.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/client/tcp_address.h"
#include "sim/protocol/socket.h"

namespace qel::sim::client {

class TcpTransport {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 1024;
  // Bytes of events waiting; beyond it the oldest go (one event's largest
  // data always fits).
  static constexpr std::size_t kMaxQueuedBytes = 2 * protocol::kMaxEventData;

  // Connects to the first of `addresses` that accepts within `timeoutMs`
  // and starts the reader; nullptr with `*error`.
  static std::unique_ptr<TcpTransport> Connect(const std::vector<TcpAddress>& addresses,
                                               int timeoutMs, std::string* error);
  ~TcpTransport();
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // One request (or the hello) as a frame, within the time limit.
  protocol::Sent Send(std::span<const std::uint8_t> bytes, int timeoutMs);
  // The reply to the request sent last, at most `limit` bytes.
  protocol::Received ReceiveReply(std::size_t limit, protocol::Bytes* out, int timeoutMs);
  // The next event, waiting as long as it takes; Closed once the stream
  // has ended. `*withData`: the event's large data came with it, in `*data`.
  protocol::Received ReceiveEvent(protocol::Bytes* out, protocol::Bytes* data, bool* withData);
  // Ends the stream; every wait returns.
  void Shutdown();
  const TcpAddress& Address() const { return address_; }

 private:
  TcpTransport() = default;
  void Read();

  int fd_ = -1;
  TcpAddress address_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<protocol::Bytes> reply_;
  struct Event {
    protocol::Bytes message;
    protocol::Bytes data;
    bool withData = false;
  };
  std::deque<Event> events_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t lost_ = 0;
  bool ended_ = false;
};

}  // namespace qel::sim::client
