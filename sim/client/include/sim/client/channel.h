// The seam between a program's Native Wi-Fi, IP Helper and SetupAPI calls
// and the simulated world, as a backend with a name, chosen once per process
// in Backend(): "embedded" (the world lives in the process) or "socket" (the
// calls go to the shared service; see docs/sim-service.md for the order in
// which a program looks for it).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/posix/wlanapi.h"
#include "sim/protocol/messages.h"

namespace qel::sim::client {

enum class BackendKind { Embedded, Socket };
std::string_view BackendName(BackendKind kind);

class Channel;

// The backend of this process, chosen on first use.
BackendKind Backend();
// The service connection when the backend is the socket, else nullptr.
Channel* Remote();
// Makes this process use its embedded world, whatever the environment says.
// For the service itself and for a program given its own scenario; false when
// the socket backend was chosen already.
bool UseEmbeddedWorld();

// A connection to the service: requests and their replies on one socket, and
// the service's events on a second one (handed over in the hello) read by the
// notification thread of this process, which runs the callbacks.
class Channel {
 public:
  // Connects to the service at `path`; nullptr with `*error` when none
  // answers there.
  // `refused` (when given) is set when the service answered but refused
  // the program's host.
  static Channel* Connect(const std::string& path, std::string* error, bool* refused = nullptr);
  // A channel whose every call fails as with a stopped service; `why`: the
  // service's reason when it refused the program (QEL_SIM_HOST names no
  // host of its world).
  static Channel* Dead(std::string why = "");
  const std::string& Refusal() const { return refusal_; }

  // Sends a request and returns its reply (a map with "ret"), or nullopt once
  // the service is gone; from then on every call fails at once.
  std::optional<protocol::Message> Call(protocol::Op op, protocol::Message request);

  // The client's callback for a handle, run on the notification thread.
  void Register(std::uint64_t handle, WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                DWORD sources);
  // Forgets the handle's callback and returns once it no longer runs.
  void Unregister(std::uint64_t handle);
  bool OnNotificationThread() const;

  // Client handles this process opened and has not closed.
  void HandleOpened(std::uint64_t handle);
  void HandleClosed(std::uint64_t handle);
  bool HoldsHandle(std::uint64_t handle) const;

  bool Alive() const;
  pid_t ServicePid() const { return servicePid_; }

 private:
  Channel() = default;
  void RunNotifications();
  void Deliver(const protocol::Message& event);

  mutable std::mutex callMu_;  // one request at a time on the request socket
  int fd_ = -1;
  int eventFd_ = -1;
  bool alive_ = false;
  pid_t servicePid_ = 0;
  std::string refusal_;

  struct Registration {
    WLAN_NOTIFICATION_CALLBACK callback = nullptr;
    PVOID context = nullptr;
    DWORD sources = WLAN_NOTIFICATION_SOURCE_NONE;
  };
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::map<std::uint64_t, Registration> registrations_;
  std::set<std::uint64_t> handles_;
  std::uint64_t inCallback_ = 0;  // the handle whose callback runs, 0: none
  std::thread::id notificationThread_;
};

// On Windows a close or an unregistration from inside a notification
// callback never returns; here the process stops, loudly.
[[noreturn]] void StopCallFromCallback(const char* call, std::uint64_t handle);

}  // namespace qel::sim::client
