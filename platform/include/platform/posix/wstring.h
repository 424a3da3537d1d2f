// Wide (UTF-16) string helpers and _vsnwprintf with the Windows conventions.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
