// Routines shared by the operation families: the "interface in use" check,
// the adapter MAC address lookup and narrow-to-wide text conversion.
#pragma once

#include "platform/win32.h"
#include "qelwlanapi.h"

// True exactly when the driver variable "qel_ndp2p" can be read and is 1: the
// interface is in use and refuses peer-to-peer operations. A null handle or a
// failed read gives false.
bool IsNdp2pActive(QELWLAN_HANDLE handle);

// Finds the system's network adapter named by interfaceGuid and copies its
// 6-byte physical address into mac. Returns a Windows error: 0 when found;
// ERROR_OUTOFMEMORY when no buffer could be had; ERROR_BAD_LENGTH when the
// adapter's address is not 6 bytes (mac untouched); ERROR_NOT_FOUND when no
// adapter has that GUID; otherwise the error of GetAdaptersAddresses
// (ERROR_BUFFER_OVERFLOW when the list kept growing over three reads).
DWORD GetAdapterMacAddress(const GUID* interfaceGuid, BYTE* mac);

// Converts the NUL-terminated narrow text src (code page codePage) into dest
// of destChars wide characters, terminator included. Returns dest, or null
// when dest or src is null or the text does not fit or convert (dest then
// starts with a terminator when it has room for one).
WCHAR* NarrowToWide(WCHAR* dest, const char* src, int destChars, UINT codePage);
