// Per-thread last error: GetLastError, SetLastError.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

DWORD GetLastError();
void SetLastError(DWORD error);
