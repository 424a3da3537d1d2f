// Per-thread last error, as kernel32 keeps it.
#include "platform/posix/errors.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }
