// Where the shared service listens: QEL_SIM_SOCKET, else the user's default
// path (see platform/settings.h). Both the service and its clients ask here.
#pragma once

#include <sys/types.h>

#include <string>

namespace qel::sim::client {

// $XDG_RUNTIME_DIR/qelsim/socket; without XDG_RUNTIME_DIR the user's runtime
// folder /run/user/<uid> when it exists (so that a shell without the
// variable finds the same service), else $TMPDIR/qelsim-<uid>/socket.
std::string DefaultSocketPath();
// QEL_SIM_SOCKET when set to an absolute path, else DefaultSocketPath(). A
// relative QEL_SIM_SOCKET would name another socket in every folder a
// program runs in: it is ignored, with a warning on stderr (once).
std::string ServiceSocketPath();
// The log of the service on `socketPath`: qelsimd.log in the socket's folder
// (sim/service/src/warn.h says how it grows).
std::string ServiceLogPath(const std::string& socketPath);

// What a connection attempt found at a socket path.
enum class Found {
  Service,       // a service of this user accepted the connection
  Nothing,       // no socket file there
  Stale,         // a socket file, but nothing listens: its service has ended
  OtherUser,     // the listener runs as another user
  Full,          // the listener's queue stayed full until the time limit
  Failed,        // the path is unusable (too long) or the system refused
};

struct Connected {
  Found found = Found::Nothing;
  int fd = -1;      // with Found::Service
  pid_t pid = 0;    // the listener's process (as the kernel recorded it)
  std::string error;  // why, when not Found::Service
};

// Connects to a service listening at `path` whose process runs as this
// user, waiting at most `timeoutMs` for room in its queue.
Connected ConnectToService(const std::string& path, int timeoutMs);

}  // namespace qel::sim::client
