// Local time and its text (wcsftime for UTF-16).
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
