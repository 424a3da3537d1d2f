// One program's connection to the service: its requests answered in order on
// a thread of its own, its events sent by a second thread from a bounded
// queue, and everything it opened closed when it ends.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/protocol/messages.h"
#include "sim/service/service.h"

namespace qel::sim::service {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Events waiting for a program beyond this many detach it.
  static constexpr std::size_t kMaxQueuedEvents = 4096;

  Connection(Service& service, int fd, pid_t pid);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts serving on a detached thread; the connection keeps itself alive
  // until it has cleaned up.
  void Start();
  // Ends the connection from outside (service stop, a stuck program).
  void Detach();

  pid_t Pid() const { return pid_; }
  // The program's host ("": the world's first); set by the hello.
  const std::string& Host() const { return host_; }
  std::vector<std::uint64_t> Handles() const;
  std::size_t DeviceSets() const;

  // A notification for one of this program's handles, from the world's
  // notification thread: queued, never waits.
  void QueueEvent(std::uint64_t handle, const void* notification);

  // The context of a registration: which connection and handle it is for.
  struct Target {
    Connection* connection;
    std::uint64_t handle;
  };

 private:
  void Serve();
  void SendEvents();
  void CleanUp();
  bool Hello(const protocol::Message& request, int eventFd, protocol::Message* reply);
  protocol::Message Dispatch(protocol::Op op, const protocol::Message& request);
  bool Owns(std::uint64_t handle) const;
  bool OwnsSet(std::uint64_t set) const;

  protocol::Message OpenHandle(const protocol::Message& request);
  protocol::Message CloseHandle(const protocol::Message& request);
  protocol::Message RegisterNotification(const protocol::Message& request);
  protocol::Message IhvControl(const protocol::Message& request);
  protocol::Message EnumInterfaces(const protocol::Message& request);
  protocol::Message AdaptersAddresses(const protocol::Message& request);
  protocol::Message ClassDevs(const protocol::Message& request);
  protocol::Message EnumDeviceInfo(const protocol::Message& request);
  protocol::Message DeviceProperty(const protocol::Message& request);
  protocol::Message DestroyDeviceInfoList(const protocol::Message& request);
  protocol::Message NeverReturns(const protocol::Message& request);
  // Control of the medium between hosts (medium_control.cpp).
  protocol::Message MediumControl(const protocol::Message& request);

  Service& service_;
  const int fd_;
  int eventFd_ = -1;
  const pid_t pid_;
  // The host the program lives on (its hello's "host"; empty: the world's first).
  std::string host_;

  mutable std::mutex mu_;
  std::set<std::uint64_t> handles_;
  std::set<std::uint64_t> sets_;
  std::map<std::uint64_t, std::unique_ptr<Target>> targets_;

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<protocol::Bytes> events_;
  bool sending_ = true;
  std::thread sender_;
};

}  // namespace qel::sim::service
