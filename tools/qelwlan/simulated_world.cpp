#include "simulated_world.h"

#include <cstdlib>

#include "sim/client/channel.h"
#include "sim/world.h"
#include "status.h"

namespace qelwlan {

void PrepareSimulatedWorld(const std::string& path) {
  if (!path.empty()) {
    // A scenario of its own gives the command a world of its own, also
    // while a shared service runs.
    qel::sim::client::UseEmbeddedWorld();
    // The world reads QEL_SCENARIO when it starts; a file named on the
    // command line replaces it, so a broken file in the environment does not
    // get in the way.
    ::unsetenv("QEL_SCENARIO");
  }
  // The shared service has its world and its scenario already.
  if (path.empty() && qel::sim::client::Remote() != nullptr) {
    // The service refused the host this command runs on.
    if (const std::string& refused = qel::sim::client::Remote()->Refusal(); !refused.empty())
      FailUsage("--host: " + refused);
    return;
  }
  qel::sim::World& world = qel::sim::World::Instance();
  if (const std::string error = world.HostError(); !error.empty()) FailUsage(error);
  if (const std::string error = world.StartupError(); !error.empty()) {
    FailUsage("scenario " + error);  // "<path>: <what>"
  }
  if (path.empty()) return;
  std::string error;
  if (!world.LoadScenarioFile(path, &error)) {
    FailUsage("scenario " + error);  // "<path>: <what>"
  }
}

}  // namespace qelwlan
