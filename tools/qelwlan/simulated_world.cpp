#include "simulated_world.h"

#include <cstdlib>
#include <iostream>

#include "sim/client/channel.h"
#include "platform/settings.h"
#include "sim/scenario.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "status.h"
#include "text.h"

namespace qelwlan {

namespace {

bool hostFromOption = false;

}  // namespace

void NoteHostOption() { hostFromOption = true; }

std::string HostOrigin(const std::string& host) {
  return std::string(hostFromOption ? "--host" : "QEL_SIM_HOST") + " \"" + TerminalSafe(host) + "\"";
}

std::string HostProblem(const std::string& host, const std::string& why) {
  // The name stands once, in the origin: "unknown host \"NAME\" (hosts: ...)"
  // loses its quoted name (however the world or the service escaped it).
  std::string rest = why;
  const std::string list = "\" (hosts: ";
  if (why.starts_with("unknown host \"")) {
    if (const auto at = why.rfind(list); at != std::string::npos) rest = "unknown host" + why.substr(at + 1);
  }
  return HostOrigin(host) + ": " + TerminalSafe(rest);
}

void PrepareSimulatedWorld(const std::string& nameOrPath) {
  // A shipped scenario's name as for `sim start --scenario`.
  std::string path = qel::sim::ResolveScenarioName(nameOrPath);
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
    // The service refused the host this command runs on, or refused the
    // command for its own state (full, flooded, stopping).
    const qel::sim::client::Channel& remote = *qel::sim::client::Remote();
    if (!remote.Refusal().empty()) {
      if (remote.RefusedHost())
        FailUsage(HostProblem(qel::platform::Setting("QEL_SIM_HOST"), remote.Refusal()));
      FailRuntime(remote.Refusal());
    }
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
  // The scenario QEL_SCENARIO names is loaded as --scenario's is, so that a
  // file that cannot be read is said once, in the same words.
  if (path.empty()) {
    if (const auto fromEnvironment = qel::platform::SettingIfSet("QEL_SCENARIO")) {
      path = *fromEnvironment;
      ::unsetenv("QEL_SCENARIO");
    }
  }
  // The host is checked against the scenario the command runs: the one it
  // names (the world starts on its first host, then moves), else the
  // world's start-up scenario.
  // The world starts without it (so that it does not say on its own that
  // the host is unknown: this command says so, naming where the name came
  // from), and moves to it below.
  const auto host = qel::platform::SettingIfSet("QEL_SIM_HOST");
  if (host) ::unsetenv("QEL_SIM_HOST");
  qel::sim::World& world = qel::sim::World::Instance();
  if (host) ::setenv("QEL_SIM_HOST", host->c_str(), 1);
  if (const std::string error = world.StartupError(); !error.empty()) {
    FailUsage(error);  // "scenario <path>: <what>"
  }
  if (!path.empty()) {
    std::string error;
    if (!world.LoadScenarioFile(path, &error)) {
      FailUsage(error);  // "scenario <path>: <what>"
    }
  }
  if (host && !world.SetProcessHost(*host)) FailUsage(HostProblem(*host, world.UnknownHostError(*host)));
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
