// Registry over a .reg file: RegOpenKeyExW, RegQueryValueExW, RegCloseKey.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
