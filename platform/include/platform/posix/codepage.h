// Code pages: WideCharToMultiByte, MultiByteToWideChar, GetACP, double-byte character stepping.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
