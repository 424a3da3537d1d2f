// The client's commands, one function per family; each adds its subcommands
// to the application. A subcommand's callback stores the work to run in
// `action`, which main runs once parsing has succeeded; the work returns the
// exit code or throws CommandError.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

#include "session.h"

namespace qelwlan {

using Action = std::function<int()>;
// Adds one family's commands to the application (an entry of main's table).
using AddCommandsFunction = void (*)(CLI::App& app, GlobalOptions& options, Action& action);

void AddSystemCommands(CLI::App& app, GlobalOptions& options, Action& action);     // interfaces, info
void AddDiscoveryCommands(CLI::App& app, GlobalOptions& options, Action& action);  // discover, peers
void AddElementCommands(CLI::App& app, GlobalOptions& options, Action& action);    // decode, ies
void AddFrameCommands(CLI::App& app, GlobalOptions& options, Action& action);      // frames
void AddVendorCommands(CLI::App& app, GlobalOptions& options, Action& action);     // vendor-ie
void AddLogCommands(CLI::App& app, GlobalOptions& options, Action& action);        // log on|off|show
void AddPeerLinkCommands(CLI::App& app, GlobalOptions& options, Action& action);   // connected, rssi
void AddRetryCommands(CLI::App& app, GlobalOptions& options, Action& action);      // retry get|set|save|restore
void AddChannelCommands(CLI::App& app, GlobalOptions& options, Action& action);    // channel listen|operating
void AddSimCommands(CLI::App& app, GlobalOptions& options, Action& action);        // sim start|status|stop
// sim connect|disconnect|move|map; after AddSimCommands (it adds to "sim").
void AddMediumCommands(CLI::App& app, GlobalOptions& options, Action& action);
// What is wrong with `text` as coordinate `which` ("X") of sim move, "" when
// it is a decimal number of metres within the medium's range (then in
// `value`). The problem echoes the text.
std::string CoordinateProblem(const std::string& text, const char* which, double* value);
// A coordinate of `sim move` on the command line that the parser would take
// for an option ("-inf"): the usage message that names it; "" otherwise.
std::string MoveWordProblem(int argc, char** argv);
// Rewrites the coordinates of `sim move` that the parser would take for an
// option although they are numbers ("-.5" as "-0.5"); before parsing.
void PrepareMoveWords(int argc, char** argv);
// The hosts of the service's status (its "hosts" and its programs' "host").
void PrintHostsOfStatus(const nlohmann::json& hosts, const nlohmann::json& programs);

}  // namespace qelwlan
