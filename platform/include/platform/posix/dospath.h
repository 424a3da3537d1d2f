// DOS-form paths on drive letters mapped to host folders, both ways.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
