// InterlockedIncrement and the shared data section of a program image.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
