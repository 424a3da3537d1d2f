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
#include <utility>
#include <vector>

#include <atomic>

#include "platform/posix/wlanapi.h"
#include "sim/client/socket_path.h"
#include "sim/client/tcp_address.h"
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

// What Channel::Connect found when it returned no channel.
struct ConnectOutcome {
  Found found = Found::Nothing;
  // With Found::Service: a service accepted the connection but did not
  // answer the hello within the time limit (stopped or stuck).
  bool notAnswering = false;
  pid_t pid = 0;  // the listener's process, when one was found
  // The service refused the connection before answering its hello, or
  // closed it: why, in a sentence for the program's user (for an unknown
  // host, the world's own "unknown host "NAME" (hosts: ...)"). Set only once
  // a service was reached: the program then fails, whatever QEL_SIM says,
  // and never uses a world of its own.
  std::string refusal;
  // The refusal is for the program's host (QEL_SIM_HOST names no host of
  // the service's world); the other refusals are the service's own state
  // (full, flooded, stopping, another protocol version).
  bool refusedHost = false;
};

// Whether a connection's hello names the program's host.
enum class HelloHost { FromSettings, None };

class TcpTransport;

// A connection to the service: requests and their replies on one socket, and
// the service's events on a second one (handed over in the hello) read by the
// notification thread of this process, which runs the callbacks.
//
// Every call has a time limit (QEL_SIM_TIMEOUT_MS): a service that does not
// answer within it is taken as not answering for the rest of the process, and
// stderr says so once; a service that ends is likewise said once.
class Channel {
 public:
  // Connects to the service at `path`; nullptr with `*error` (and what was
  // found, when `outcome` is given) when none answers there.
  // With HelloHost::None the hello names no host (the service's status
  // and stop need none, and work whatever QEL_SIM_HOST says).
  static Channel* Connect(const std::string& path, std::string* error,
                          ConnectOutcome* outcome = nullptr,
                          HelloHost host = HelloHost::FromSettings);
  // The same over the service's TCP transport (sim/client/tcp_transport.h),
  // proving this program's user with `token` ("": none).
  static Channel* ConnectTcp(const std::vector<TcpAddress>& addresses, const std::string& token,
                             std::string* error, ConnectOutcome* outcome = nullptr,
                             HelloHost host = HelloHost::FromSettings);
  // A channel whose every call fails as with a stopped service; `pid` names
  // the service that does not answer (0: none was found). With a refusal,
  // the first call says it on stderr (once, unless Quiet) and fails with
  // 1062.
  static Channel* Dead(pid_t pid = 0, std::string refusal = "", bool refusedHost = false);
  // Why the service refused this program ("" when it did not): the hook for
  // a command's own wording.
  const std::string& Refusal() const { return refusal_; }
  bool RefusedHost() const { return refusedHost_; }
  // "unix" or "tcp": how this channel reaches the service.
  const char* TransportName() const { return tcp_ != nullptr ? "tcp" : "unix"; }

  // Sends a request and returns its reply (a map with "ret"), or nullopt once
  // the service is gone or did not answer in time; from then on every call
  // fails at once.
  std::optional<protocol::Message> Call(protocol::Op op, protocol::Message request);
  // The same for a request already encoded, its op among its fields: the
  // reply's bytes (a map with "ret"), read by the caller.
  std::optional<protocol::Bytes> CallEncoded(protocol::Op op, const protocol::Bytes& request);
  // The same for a declared call (sim/protocol/calls.h): its request's
  // fields, and its reply read by its declaration. A reply this client cannot
  // read fails the one call (nullopt) without losing the service.
  template <class C>
  std::optional<typename C::Reply> Call(typename C::Request request) {
    auto reply = CallEncoded(C::kOp, protocol::EncodeRequest<C>(request));
    if (!reply) return std::nullopt;
    try {
      return protocol::FromBytes<typename C::Reply>(*reply, protocol::Info(C::kOp).maxReply);
    } catch (const protocol::ProtocolError&) {
      return std::nullopt;
    }
  }

  // The service ended (its sockets closed) or stopped answering: no call and
  // no notification will come through any more. Streams check it.
  bool Gone() const { return gone_.load(); }
  bool NotAnswering() const { return notAnswering_.load(); }
  // Notifications the service dropped because this process read them too
  // slowly (it says how many with an "events lost" notice).
  std::uint64_t LostNotifications() const { return lost_.load(); }
  // No message on stderr when the service is lost (for commands that stop
  // the service or report on it themselves).
  void Quiet() { quiet_ = true; }

  // Starts the notification thread unless it runs; false when the system
  // refuses it (at the process limit): a registration then fails with
  // ERROR_NOT_ENOUGH_MEMORY and a later one tries again.
  bool StartNotifications();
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
  // `passedFd`: the sealed file of a large notification's data, or -1.
  // `streamedData`: over TCP, the large data that came with the event.
  void Deliver(const protocol::Bytes& event, int passedFd,
               protocol::Bytes* streamedData = nullptr);
  // Marks the channel unusable (with callMu_ held) and says why on stderr,
  // once per process.
  void LoseService(bool notAnswering);

  mutable std::mutex callMu_;  // one request at a time on the request socket
  int fd_ = -1;
  int eventFd_ = -1;
  // With the TCP transport: the stream that stands for both sockets.
  TcpTransport* tcp_ = nullptr;
  bool alive_ = false;
  pid_t servicePid_ = 0;
  std::string refusal_;
  bool refusedHost_ = false;
  std::atomic<bool> refusalSaid_{false};
  int timeoutMs_ = 5000;
  std::atomic<bool> gone_{false};
  std::atomic<bool> notAnswering_{false};
  std::atomic<bool> quiet_{false};
  std::atomic<std::uint64_t> lost_{0};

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
