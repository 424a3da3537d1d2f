// The one header through which the deliverables reach the platform.
// On Windows it is the real system; elsewhere it is the project's own
// stand-in with the same names, parameters, error codes and semantics.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <rpc.h>
#include <wlanapi.h>
#include <iphlpapi.h>
#include <commctrl.h>
#else
#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
#include "platform/posix/errors.h"
#include "platform/posix/heap.h"
#include "platform/posix/sync.h"
#include "platform/posix/registry.h"
#include "platform/posix/files.h"
#include "platform/posix/process.h"
#include "platform/posix/localtime.h"
#include "platform/posix/codepage.h"
#include "platform/posix/wstring.h"
#include "platform/posix/guid.h"
#include "platform/posix/wlanapi.h"
#include "platform/posix/iphlpapi.h"
#include "platform/posix/winuser.h"
#include "platform/posix/shell.h"
#include "platform/posix/interlocked.h"
#endif
