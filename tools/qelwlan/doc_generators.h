// The manual page and the bash completion of the client, generated at build
// time from the client's own command table and help, so they never drift
// from what the program accepts.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace qelwlan {

// A man(7) page: name, synopsis, the program's help, every command's help,
// exit status.
std::string ManPage(const CLI::App& root, const std::string& version);

// A bash completion script: commands and subcommands by position, each
// command's options and the global ones after "-", file names after the
// options that take a path.
std::string BashCompletion(const CLI::App& root);

}  // namespace qelwlan
