// The client's command line in its own words: help that shows the global
// options under every command, and parser errors rewritten as the client
// says them (no parser vocabulary, arguments in the order they were typed).
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace qelwlan {

// The help formatter of the client; set on the application before any
// command is added, so that every command inherits it.
std::shared_ptr<CLI::Formatter> MakeHelpFormatter();

// What went wrong with the command line, in one sentence that ends with
// where the help is ("see qelwlan retry set --help").
std::string UsageMessage(const CLI::ParseError& error, CLI::App& root);

// The deepest command that the parser reached ("retry set"; empty: none).
std::string CommandPath(CLI::App& root);

}  // namespace qelwlan
