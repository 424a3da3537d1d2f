// The command line that starts the adapter's installer from the program's
// folder.
#pragma once

#include "framework/mb_string.h"

// The installer's relative path under the program's folder.
inline constexpr char kInstallerRelativePath[] = "RP392F\\Install\\Setup.exe";

// `directory` joined with the installer's relative path, with exactly one
// backslash at the seam, enclosed in double quotation marks so that blanks in
// the folder stay part of the program path. Empty when the joined path holds
// a quotation mark: no quoting can keep such a path whole, and the line would
// name another program.
AppFramework::MbString InstallerCommandLine(const AppFramework::MbString& directory);
