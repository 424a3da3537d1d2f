// Starting programs and the current directory: WinExec, SetCurrentDirectoryA.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
