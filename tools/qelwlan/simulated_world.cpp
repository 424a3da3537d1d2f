#include "simulated_world.h"

#include <cstdlib>

#include "sim/world.h"
#include "status.h"

namespace qelwlan {

void PrepareSimulatedWorld(const std::string& path) {
  if (!path.empty()) {
    // The world reads QEL_SCENARIO when it starts; a file named on the
    // command line replaces it, so a broken file in the environment does not
    // get in the way.
    ::unsetenv("QEL_SCENARIO");
  }
  qel::sim::World& world = qel::sim::World::Instance();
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
