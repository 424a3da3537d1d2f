// The service's second transport: TCP on the loopback address, for programs
// that have no Unix socket with peer credentials (Windows programs, also
// under Wine; a program reached through a forwarded port).
//
// The listener binds 127.0.0.1 (and ::1 when the system has it) on ports of
// the system's choice, never another address, and writes them with a token
// of 256 bits from getrandom, made anew at each start, into the address file
// beside the socket (created 0600 with O_EXCL|O_NOFOLLOW, removed at stop;
// sim/client/tcp_address.h). A program's first frame is its hello with the
// token, compared in constant time: the token stands for the peer
// credentials the Unix socket gives, since only the service's user can read
// the file.
//
// Each accepted TCP connection is a link: it reads length-prefixed frames
// (sim/protocol/stream_socket.h), bounded before allocation, and once the
// hello's token is right it becomes an ordinary connection of the service
// (Connection, with its hello deadline, limits and detach), joined to the
// link by a pair of Unix sequential-packet sockets: the link carries the
// requests in, the replies and events out, as frames of their kinds. What
// holds on the Unix socket thus holds on TCP by construction; the link adds
// its own bounds before the hello (its deadline, at most kMaxGreeting links
// without one, the oldest closed) and a bounded output buffer (a program
// that stops reading fills it; the link then stops reading the connection's
// sockets, whose own time limits detach the program).
//
// Everything runs on the world's loop thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/client/tcp_address.h"

namespace qel::sim::service {

class Service;
class TcpLink;

class TcpListener {
 public:
  using Clock = std::chrono::steady_clock;
  // TCP connections that have not said hello yet: beyond this many the
  // oldest is closed, so idle connections keep no program out.
  static constexpr std::size_t kMaxGreeting = 64;
  // Wrong tokens answered and logged at once, then one per second.
  static constexpr double kWrongTokenBurst = 10;

  explicit TcpListener(Service& service);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds and listens on the loopback addresses and writes the address
  // file beside `socketPath`. False with `*error` when no loopback address
  // can be had or the file cannot be written.
  bool Listen(const std::string& socketPath, std::string* error);
  // Watches the listening sockets (loop thread); false with `*error`.
  bool Begin(std::string* error);
  // Closes the listening sockets and every link, removes the address file
  // (only the one this service wrote).
  void Stop();

  const std::string& FilePath() const { return filePath_; }
  const std::vector<client::TcpAddress>& Addresses() const { return addresses_; }

  // --- for links ---
  Service& GetService() { return service_; }
  const std::string& Token() const { return token_; }
  // A wrong token (or none, or a broken frame before the hello) came:
  // true when it is to be answered and logged, false beyond the rate
  // (closed without answer, counted).
  bool WrongTokenAllowed(std::string* suppressedNote);
  void Erase(std::uint64_t id);
  // The link `id` waits for its program's event stream, named by `key`.
  void OfferEventStream(const std::string& key, std::uint64_t id);
  // `stream` (a greeted hello naming `key`) becomes that link's event
  // stream; false when no link waits for it.
  bool JoinEventStream(const std::string& key, TcpLink& stream);

 private:
  void Accept(int listenFd);

  Service& service_;
  std::vector<int> listenFds_;
  std::vector<client::TcpAddress> addresses_;
  std::string token_;
  std::string filePath_;
  dev_t fileDev_ = 0;
  ino_t fileIno_ = 0;
  bool fileWritten_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<TcpLink>> links_;
  std::map<std::string, std::uint64_t> waitingEvents_;
  // The token bucket of wrong tokens.
  double bucket_ = kWrongTokenBurst;
  Clock::time_point bucketAt_ = Clock::now();
  unsigned long suppressed_ = 0;
};

}  // namespace qel::sim::service
