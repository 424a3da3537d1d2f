// The process and its module: GetModuleFileNameW/A, GetCurrentProcessId, GetCurrentThreadId.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
