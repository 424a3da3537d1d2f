// Starting programs and the current directory: WinExec, SetCurrentDirectoryA.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Starts a program from an ANSI command line and does not wait for it.
// The first token is the program: a quoted token is taken whole (blanks
// inside the quotes belong to it), an unquoted one ends at the first blank.
// It is a DOS path (mapped drives, relative to the current directory) and is
// taken as written: no search, no extension added. The rest of the line is
// split into arguments by the usual command-line rules (blanks separate,
// quotes group, backslashes escape quotes). The program is executed
// directly, never through a shell, inherits the current directory, the
// environment and the standard streams but no other descriptor, and is
// detached so that it never becomes a zombie of the caller. The show state
// is accepted and ignored.
// Returns 33 (> 31) once the program has been executed; otherwise 0 (out of
// resources), ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or ERROR_BAD_FORMAT
// (not an executable file), also set as the thread's last error.
UINT WinExec(LPCSTR cmdLine, UINT show);

// Converts the ANSI DOS path to a host path and makes it the current
// directory. FALSE with the thread's last error on failure.
BOOL SetCurrentDirectoryA(LPCSTR path);

namespace qel::platform {

// The arguments of a command-line tail, split as a program's start-up code
// does: blanks and tabs separate; "..." groups; 2n backslashes before a quote
// give n backslashes and the quote acts; 2n+1 give n and a literal quote; a
// doubled quote inside quotes is a literal quote; other backslashes are
// literal.
std::vector<std::u16string> SplitCommandLineArguments(std::u16string_view tail);

}  // namespace qel::platform
