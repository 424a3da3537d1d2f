// User interface calls of the launcher: MessageBoxA, InitCommonControls.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
