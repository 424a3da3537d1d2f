// The shared simulated service: one world answering the Native Wi-Fi, IP
// Helper and SetupAPI calls of many programs over a Unix socket (see
// docs/sim-service.md). This is the listener: the socket folder and its lock,
// the peer check on every connection, and the list of connections.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace qel::sim::service {

struct Options {
  std::string socketPath;  // empty: the default path
  std::string scenario;    // shown by the status; "" for the embedded default
  int readyFd = -1;        // "ready" is written here once connections are accepted
  // A listening socket handed over by the service manager (socket
  // activation): served instead of binding one; its path is the socket's.
  int listenFd = -1;
};

class Connection;

class Service {
 public:
  // Connections beyond this many are refused.
  static constexpr std::size_t kMaxConnections = 256;

  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Prepares the socket folder, takes the lock, removes a stale socket,
  // binds and listens. False with `*error` when another service holds the
  // socket or the folder is not safe.
  bool Listen(std::string* error);
  // Accepts and serves connections until Stop(); then ends every connection
  // and removes the socket.
  void Run();
  // Makes Run return; async-signal-safe.
  void Stop();

  const std::string& SocketPath() const { return options_.socketPath; }
  // The service and its programs (all but `asking`), as the status reply.
  nlohmann::json Status(const Connection* asking) const;

 private:
  friend class Connection;
  void Accept();
  void Ended(const Connection* connection);
  bool TakeLock(const std::string& path, std::string* error);
  bool AdoptListener(std::string* error);

  Options options_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::chrono::steady_clock::time_point started_;
  std::chrono::system_clock::time_point startedWall_;

  mutable std::mutex mu_;
  std::condition_variable allEnded_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
  bool activated_ = false;  // serving the service manager's socket
};

}  // namespace qel::sim::service
