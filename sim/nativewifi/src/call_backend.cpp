// The choice of this process's backend, made once.
#include "sim/call_backend.h"

#include "sim/world.h"
#if !defined(_WIN32)
#include "remote_backend.h"
#include "sim/client/channel.h"
#endif

namespace qel::sim {

EmbeddedBackend& WorldBackend() {
  // Lives as long as the process, as the world does: calls may still come
  // from other threads while it ends.
  static auto* const backend = new EmbeddedBackend(World::Instance());
  return *backend;
}

CallBackend& ProcessBackend() {
  static CallBackend* const chosen = []() -> CallBackend* {
#if !defined(_WIN32)
    if (client::Channel* channel = client::Remote()) return new RemoteBackend(*channel);
#endif
    return &WorldBackend();
  }();
  return *chosen;
}

}  // namespace qel::sim
