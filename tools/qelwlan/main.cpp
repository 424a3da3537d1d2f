// qelwlan: the command-line client of the Wi-Fi Direct / Wi-Fi Display
// library. It reaches the library through its public header only, as any
// application would.
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "cli_words.h"
#include "commands.h"
#include "doc_generators.h"
#ifndef _WIN32
#include "simulated_world.h"
#endif
#include "status.h"
#include "text.h"

namespace {

using namespace qelwlan;

// Every family of commands; each adds its commands to the application.
constexpr AddCommandsFunction kCommandFamilies[] = {
    AddSystemCommands, AddDiscoveryCommands, AddElementCommands, AddFrameCommands,
    AddVendorCommands, AddPeerLinkCommands,  AddRetryCommands,   AddChannelCommands,
    AddLogCommands,
#ifndef _WIN32
    AddSimCommands, AddMediumCommands,
#endif
};

// Whether --json stands anywhere on the command line: a failure while
// parsing it is then reported as JSON too.
bool JsonRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// A failure: one line on standard error and, with --json, one JSON object on
// standard output, so a reader of the output always has something to parse.
int Fail(bool json, const std::string& message, int exitCode, std::optional<QELWLAN_STATUS> status) {
  std::cerr << "qelwlan: " << message << "\n";
  if (json) {
    nlohmann::ordered_json j = {{"error", message}};
    j["status"] = status ? nlohmann::ordered_json(StatusName(*status)) : nlohmann::ordered_json();
    j["status_code"] = status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json();
    j["exit_code"] = exitCode;
    std::cout.clear();
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    std::cout.flush();
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // A reader that went away is reported as a failed write, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  GlobalOptions options;
  Action action;

  CLI::App app{"qelwlan: Wi-Fi Direct and Wi-Fi Display operations on the wireless adapter", "qelwlan"};
  app.formatter(MakeHelpFormatter());
  app.require_subcommand(1);
  app.fallthrough();  // global options may stand after the command too
  app.add_option("--interface", options.interfaceGuid,
                 "The interface: its GUID, e.g. {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}, or the index "
                 "that 'interfaces' shows (default: the first)")
      ->type_name("GUID|INDEX");
#ifndef _WIN32
  app.add_option("--scenario", options.scenario,
                 "Scenario file of the simulated world, or the name of a shipped one (default: "
                 "$QEL_SCENARIO or the embedded one)")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--host",
         // Read by the world or the service connection when it is first used.
         [](const std::string& host) {
           // Empty would quietly mean the first host, as if --host were not given.
           if (host.empty()) throw CLI::ValidationError("--host", "a host name has 1 to 32 characters");
           ::setenv("QEL_SIM_HOST", host.c_str(), 1);
           NoteHostOption();
         },
         "The simulated machine (host of the scenario) this command runs on (default: "
         "$QEL_SIM_HOST, else the first host; docs/medium.md)")
      ->type_name("NAME");
#endif
  app.add_flag("--json", options.json, "Write JSON on standard output (failures too)");
  app.set_version_flag("--version", std::string("qelwlan ") + QELWLAN_VERSION_TEXT,
                       "Show the program's version and end");
  app.footer(
      "Exit codes: 0 success, 1 failure outside the library, 2 usage error (nothing sent),\n"
#ifndef _WIN32
      "3 sim connect's handshake lost (no group formed), "
#endif
      "10+N the library returned status N,\n"
      "130 discover cancelled with Ctrl-C (frames and --watch end with 0 on Ctrl-C: the\n"
      "stream was meant to run until then).");

  for (const AddCommandsFunction add : kCommandFamilies) add(app, options, action);

  // Build-time generators of the manual page and the completion script.
  if (argc == 2 && std::strcmp(argv[1], "--generate-man-page") == 0) {
    std::cout << ManPage(app, QELWLAN_VERSION_TEXT);
    return std::cout.flush() ? kExitOk : kExitFailure;
  }
  if (argc == 2 && std::strcmp(argv[1], "--generate-bash-completion") == 0) {
    std::cout << BashCompletion(app);
    return std::cout.flush() ? kExitOk : kExitFailure;
  }

#ifndef _WIN32
  PrepareMoveWords(argc, argv);
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      // Help and version: written like any output, a failed write included.
      app.exit(e);
      try {
        FlushOutput();
      } catch (const CommandError& error) {
        std::cerr << "qelwlan: " << error.what() << "\n";
        return error.ExitCode();
      }
      return kExitOk;
    }
#ifndef _WIN32
    if (const std::string move = MoveWordProblem(argc, argv); !move.empty())
      return Fail(JsonRequested(argc, argv), move, kExitUsage, std::nullopt);
#endif
    return Fail(JsonRequested(argc, argv), UsageMessage(e, app), kExitUsage, std::nullopt);
  }
  try {
    const int code = action ? action() : kExitUsage;
    FlushOutput();
    return code;
  } catch (const CommandError& e) {
    return Fail(options.json, ExplainFailure(e), e.ExitCode(), e.Status());
  } catch (const std::exception& e) {
    return Fail(options.json, e.what(), kExitFailure, std::nullopt);
  }
}
