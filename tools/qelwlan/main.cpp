// qelwlan: the command-line client of the Wi-Fi Direct / Wi-Fi Display
// library. It reaches the library through its public header only, as any
// application would.
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "status.h"
#include "text.h"

int main(int argc, char** argv) {
  using namespace qelwlan;
  GlobalOptions options;
  Action action;

  CLI::App app{"qelwlan: Wi-Fi Direct and Wi-Fi Display operations on the wireless adapter", "qelwlan"};
  app.require_subcommand(1);
  app.fallthrough();  // global options may stand after the command too
  app.add_option("--interface", options.interfaceGuid,
                 "Interface GUID, e.g. {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B} (default: the first)");
#ifndef _WIN32
  app.add_option("--scenario", options.scenario,
                 "Scenario file of the simulated world (default: $QEL_SCENARIO or the embedded one)");
#endif
  app.add_flag("--json", options.json, "Write one JSON document on standard output");
  app.footer(
      "Exit codes: 0 success, 1 failure outside the library, 2 usage error (nothing sent),\n"
      "10+N the library returned status N, 130 cancelled with Ctrl-C.");

  AddSystemCommands(app, options, action);
  AddDiscoveryCommands(app, options, action);
  AddElementCommands(app, options, action);
  AddFrameCommands(app, options, action);
  AddVendorCommands(app, options, action);
  AddPeerLinkCommands(app, options, action);
  AddRetryCommands(app, options, action);
  AddChannelCommands(app, options, action);
  AddLogCommands(app, options, action);
#ifndef _WIN32
  AddSimCommands(app, options, action);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::string message = e.what();
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      message = "unknown command \"" + app.remaining().front() + "\"";
    }
    std::cerr << "qelwlan: " << TerminalSafe(message) << " (see qelwlan --help)\n";
    return kExitUsage;
  }
  try {
    return action ? action() : kExitUsage;
  } catch (const CommandError& e) {
    std::cerr << "qelwlan: " << e.what() << "\n";
    return e.ExitCode();
  } catch (const std::exception& e) {
    std::cerr << "qelwlan: " << e.what() << "\n";
    return kExitFailure;
  }
}
