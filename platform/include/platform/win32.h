// The one header through which the deliverables reach the platform.
// On Windows it is the real system; elsewhere it is the project's own
// stand-in with the same names, parameters, error codes and semantics.
#pragma once

#ifdef _WIN32
// Wide text throughout: TEXT("...") is L"...", and the unsuffixed names are
// the W forms.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The socket headers come first: the lean <windows.h> leaves them out, and
// the IP Helper records (IP_ADAPTER_ADDRESSES) need them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>
#include <rpc.h>
#include <wlanapi.h>
#include <iphlpapi.h>
#include <setupapi.h>
#include <devpropdef.h>
#include <commctrl.h>
// <windows.h> still defines the 16-bit era's Yield() as an empty macro; it
// does nothing, and would take the name from the code's own functions.
#undef Yield
// Older SDK headers lack the client interface versions and the mask of all
// notification sources.
#ifndef WLAN_API_VERSION_1_0
#define WLAN_API_VERSION_1_0 0x00000001
#endif
#ifndef WLAN_API_VERSION_2_0
#define WLAN_API_VERSION_2_0 0x00000002
#endif
#ifndef L2_NOTIFICATION_SOURCE_ALL
#define L2_NOTIFICATION_SOURCE_ALL 0x0000FFFF
#endif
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
#include "platform/posix/setupapi.h"
#include "platform/posix/winuser.h"
#include "platform/posix/shell.h"
#include "platform/posix/interlocked.h"
#include "platform/posix/threads.h"
#endif

#include "platform/wifidirect_devpkey.h"
