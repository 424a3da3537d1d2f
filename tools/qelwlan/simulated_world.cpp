#include "simulated_world.h"

#include <cstdlib>
#include <iostream>

#include "sim/client/channel.h"
#include "platform/settings.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "status.h"
#include "text.h"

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
    if (const auto scenario = qel::platform::SettingIfSet("QEL_SCENARIO")) {
      std::cerr << "qelwlan: QEL_SCENARIO=" << *scenario
                << " is ignored: the shared simulated service answers with its own scenario "
                   "(`qelwlan --scenario FILE` gives a command a world of its own)\n";
    }
    return;
  }
  // The world appends its trace to the file QEL_TRACE names: one it cannot
  // use stops the command before the world starts, as a bad scenario does.
  if (const auto trace = qel::platform::SettingIfSet("QEL_TRACE")) {
    std::string why;
    if (!qel::sim::Trace::CanOpenFile(*trace, &why)) {
      FailUsage("QEL_TRACE " + TerminalSafe(*trace) + ": " + why +
                " (a regular file the trace is appended to, docs/trace.md)");
    }
  }
  // The host is checked against the scenario the command runs: the one it
  // names (the world starts on its first host, then moves), else the
  // world's start-up scenario.
  const auto host = qel::platform::SettingIfSet("QEL_SIM_HOST");
  if (!path.empty() && host) ::unsetenv("QEL_SIM_HOST");
  qel::sim::World& world = qel::sim::World::Instance();
  if (!path.empty() && host) ::setenv("QEL_SIM_HOST", host->c_str(), 1);
  if (path.empty() && host && !world.HostError().empty())
    FailUsage("--host: " + world.UnknownHostError(*host));
  if (const std::string error = world.StartupError(); !error.empty()) {
    FailUsage("scenario " + error);  // "<path>: <what>"
  }
  if (path.empty()) return;
  std::string error;
  if (!world.LoadScenarioFile(path, &error)) {
    FailUsage("scenario " + error);  // "<path>: <what>"
  }
  if (host && !world.SetProcessHost(*host)) FailUsage("--host: " + world.UnknownHostError(*host));
}

std::string LostServiceText() {
  if (qel::sim::client::Backend() != qel::sim::client::BackendKind::Socket) return {};
  const qel::sim::client::Channel* channel = qel::sim::client::Remote();
  if (channel == nullptr || !channel->Gone()) return {};
  const std::string who = "the simulated service (pid " + std::to_string(channel->ServicePid()) + ")";
  return channel->NotAnswering() ? who + " does not answer; `qelwlan sim stop` ends it"
                                 : who + " has ended";
}

}  // namespace qelwlan
