// Where the shared service listens: QEL_SIM_SOCKET, else the user's default
// path (see settings.h). Both the service and its clients ask here.
#pragma once

#include <string>

namespace qel::sim::client {

std::string DefaultSocketPath();
// QEL_SIM_SOCKET when set, else DefaultSocketPath().
std::string ServiceSocketPath();

// Connects to a service listening at `path` whose process runs as this user.
// Returns the socket, or -1 (nothing listens, or the listener is another
// user's); `*error` says why.
int ConnectToService(const std::string& path, std::string* error);

}  // namespace qel::sim::client
