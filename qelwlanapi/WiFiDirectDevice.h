// The Wi-Fi Direct device node of a paired peer, found through SetupAPI.
#pragma once

#include "platform/win32.h"

// Searches the present device nodes of all classes for the first one whose
// Wi-Fi Direct device address is peerAddress (6 bytes), and reads from it the
// GUID of the local network interface of the connection and the peer's
// interface address (6 bytes). Returns a Windows error: 0 when found;
// ERROR_NO_MORE_ITEMS when no node has that address; the error of a failed
// read of the matching node's interface properties (a value that is not
// exactly 16 respectively 6 bytes long counts as failed); the error of
// SetupDiGetClassDevsW when the device set cannot be opened.
DWORD FindWiFiDirectDevice(const BYTE* peerAddress, GUID* localInterfaceGuid,
                           BYTE* peerInterfaceAddress);
