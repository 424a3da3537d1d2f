#include "sim/client/socket_path.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/client/settings.h"
#include "sim/protocol/socket.h"

namespace qel::sim::client {

std::string DefaultSocketPath() {
  if (const auto runtime = SettingIfSet("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/')
    return *runtime + "/qelsim/socket";
  std::string tmp = Setting("TMPDIR");
  if (tmp.empty() || tmp.front() != '/') tmp = "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return tmp + "/qelsim-" + std::to_string(::getuid()) + "/socket";
}

std::string ServiceSocketPath() {
  if (auto path = SettingIfSet("QEL_SIM_SOCKET")) return *path;
  return DefaultSocketPath();
}

int ConnectToService(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  protocol::SizeBuffers(fd);
  int rc = -1;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = "nothing listens on " + path + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  // Only a service of this user is trusted with the program's calls.
  const auto peer = protocol::PeerOf(fd);
  if (!peer || peer->uid != ::getuid()) {
    *error = "the service on " + path + " runs as another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qel::sim::client
