// Process heap: GetProcessHeap, HeapAlloc, HeapFree, with failure injection.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
