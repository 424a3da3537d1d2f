// SetupAPI: the device information set calls through which the library reads
// properties of the system's device nodes. Answered by the simulated device
// tree (libqelsim); on Windows the same names come from the system.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

using HDEVINFO = PVOID;

// Device property keys and types.
using DEVPROPGUID = GUID;
using DEVPROPID = ULONG;
using DEVPROPTYPE = ULONG;
using PDEVPROPTYPE = DEVPROPTYPE*;

struct DEVPROPKEY {
  DEVPROPGUID fmtid;
  DEVPROPID pid;
};
using PDEVPROPKEY = DEVPROPKEY*;

#define DEVPROP_TYPEMOD_ARRAY 0x00001000
#define DEVPROP_TYPE_EMPTY 0x00000000
#define DEVPROP_TYPE_BYTE 0x00000003
#define DEVPROP_TYPE_UINT32 0x00000007
#define DEVPROP_TYPE_GUID 0x0000000D
#define DEVPROP_TYPE_STRING 0x00000012
#define DEVPROP_TYPE_BINARY (DEVPROP_TYPE_BYTE | DEVPROP_TYPEMOD_ARRAY)

// SetupDiGetClassDevsW flags.
#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

// One member of a device information set. The caller sets cbSize to
// sizeof(SP_DEVINFO_DATA) before each call that fills or reads it.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

// A snapshot of the device nodes that match: a class (ClassGuid) or all
// classes (DIGCF_ALLCLASSES), optionally only the present ones
// (DIGCF_PRESENT) and only those of one enumerator (the first part of the
// instance id, any letter case). hwndParent is not used. Returns
// INVALID_HANDLE_VALUE with the last error set on failure: ERROR_INVALID_FLAGS
// for flags outside the five above, ERROR_INVALID_PARAMETER without a class
// and without DIGCF_ALLCLASSES; DIGCF_DEFAULT, DIGCF_PROFILE and
// DIGCF_DEVICEINTERFACE sets are not modelled (ERROR_NOT_SUPPORTED).
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent,
                                     DWORD Flags);

// Fills DeviceInfoData with the set's member at MemberIndex. FALSE with the
// last error: ERROR_NO_MORE_ITEMS past the last member, ERROR_INVALID_HANDLE
// for a set that is not open, ERROR_INVALID_PARAMETER for a null record,
// ERROR_INVALID_USER_BUFFER for a wrong cbSize.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData);

// Reads one property of a member. The value's bytes go to PropertyBuffer when
// it holds them all; *RequiredSize (when given) receives the value's size
// either way. FALSE with the last error: ERROR_INSUFFICIENT_BUFFER when the
// value is larger than PropertyBufferSize (nothing copied), ERROR_NOT_FOUND
// when the node has no such property, ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER (null or foreign record, null key),
// ERROR_INVALID_USER_BUFFER (wrong cbSize, null PropertyType, null buffer of
// non-zero size), ERROR_INVALID_FLAGS (Flags not 0).
BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                      const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                      PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                      PDWORD RequiredSize, DWORD Flags);

// Closes the set; FALSE with ERROR_INVALID_HANDLE when it is not open.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
