/*
 * Works out where the service's Unix socket and log lie and opens a connection to that socket.
 * ServiceSocketPath takes an absolute QEL_SIM_SOCKET first and otherwise the result of
 * DefaultSocketPath, which tries the runtime folders before the temporary one. ConnectToService
 * takes such a path and sorts the outcome into a Found value, so that a caller can tell an absent
 * service from a dead, a busy or a foreign one.
 */
#include "sim/client/socket_path.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/settings.h"
#include "sim/protocol/socket.h"

namespace qel::sim::client {

using platform::ProgramName;
using platform::Setting;
using platform::SettingIfSet;

namespace {

// The user's runtime folder that the system made, when XDG_RUNTIME_DIR is
// not set: a folder of this user that only the user can enter.
std::string SystemRuntimeFolder() {
  const std::string folder = "/run/user/" + std::to_string(::getuid());
  struct stat st {};
  // Mode 0700 passes; 0750 does not, since 0750 & 077 leaves 050. An empty result sends
  // DefaultSocketPath on to the temporary folder.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return folder;
}

}  // namespace

std::string DefaultSocketPath() {
  if (const auto runtime = SettingIfSet("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/')
    return *runtime + "/qelsim/socket";
  if (const std::string runtime = SystemRuntimeFolder(); !runtime.empty())
    return runtime + "/qelsim/socket";
  std::string tmp = Setting("TMPDIR");
  if (tmp.empty() || tmp.front() != '/') tmp = "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  // The user id keeps the users of a shared temporary folder apart: TMPDIR "/var/tmp//" and uid
  // 1000 give "/var/tmp/qelsim-1000/socket".
  return tmp + "/qelsim-" + std::to_string(::getuid()) + "/socket";
}

std::string ServiceSocketPath() {
  if (auto path = SettingIfSet("QEL_SIM_SOCKET")) {
    if (path->front() == '/') return *path;
    static std::atomic<bool> warned{false};
    // exchange hands the old value to one caller only, so the warning appears once per process
    // even when threads race here.
    if (!warned.exchange(true))
      std::fprintf(stderr,
                   "%s: QEL_SIM_SOCKET=%s is not an absolute path and is ignored; using %s\n",
                   ProgramName(), path->c_str(), DefaultSocketPath().c_str());
  }
  return DefaultSocketPath();
}

std::string ServiceLogPath(const std::string& socketPath) {
  const auto slash = socketPath.find_last_of('/');
  if (slash == std::string::npos) return "qelsimd.log";
  // The slash is kept: "/tmp/a/socket" gives "/tmp/a/qelsimd.log".
  return socketPath.substr(0, slash + 1) + "qelsimd.log";
}

Connected ConnectToService(const std::string& path, int timeoutMs) {
  Connected result;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, so a length equal to the size of sun_path is
  // already too long.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    result.found = Found::Failed;
    result.error = "socket path too long: " + path;
    return result;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    result.found = Found::Failed;
    result.error = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  protocol::SizeBuffers(fd);
  // A service that does not accept (stopped, or flooded) leaves its queue
  // full: a Unix socket then refuses at once with EAGAIN, tried again until
  // the time limit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int rc = -1;
  for (;;) {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc == 0 || (errno != EINTR && errno != EAGAIN)) break;
    if (errno == EAGAIN) {
      // The time is checked after a try, so a limit of 0 still makes one attempt. With 25 ms the
      // tries fall at about 0, 10, 20 and 30 ms, and the last one ends the loop.
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (rc != 0) {
    // Saved first, because lstat may overwrite errno.
    const int error = errno;
    struct stat st {};
    const bool socketFile = ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    // A refusal means a dead service only if a socket file is there; a refusal without one counts
    // as Nothing, like a missing path.
    result.found = error == EAGAIN                               ? Found::Full
                   : error == ECONNREFUSED && socketFile          ? Found::Stale
                   : error == ENOENT || error == ECONNREFUSED     ? Found::Nothing
                                                                  : Found::Failed;
    result.error = result.found == Found::Stale
                       ? "the simulated service at " + path + " is gone (nothing answers there)"
                   : result.found == Found::Full
                       ? "the simulated service at " + path + " does not accept connections"
                       : "nothing listens on " + path + " (" + std::strerror(error) + ")";
    ::close(fd);
    return result;
  }
  // Only a service of this user is trusted with the program's calls.
  const auto peer = protocol::PeerOf(fd);
  if (!peer || peer->uid != ::getuid()) {
    result.found = Found::OtherUser;
    result.error = "the service on " + path + " runs as another user";
    ::close(fd);
    return result;
  }
  result.found = Found::Service;
  // The caller now owns the descriptor, which is still non-blocking. The failing returns leave
  // none open.
  result.fd = fd;
  result.pid = peer->pid;
  return result;
}

}  // namespace qel::sim::client
