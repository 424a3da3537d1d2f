// Decoding of a peer's P2P information element: the vendor-specific element
// (ID 221) with OUI 50-6F-9A and OUI type 9 that carries the peer-to-peer
// attributes of a Wi-Fi Direct device.
#pragma once

#include "platform/win32.h"

// Attribute IDs the decoder acts on; every other attribute is stepped over.
inline constexpr BYTE P2P_SEID_DEV_INFO = 13;  // P2P Device Info
inline constexpr BYTE P2P_SEID_P2P_IF = 16;    // P2P Interface

// Characters of the device name buffer the caller passes (and bytes of the
// decoder's own name buffer); a name keeps at most one less.
inline constexpr DWORD kP2PDeviceNameChars = 812;

// Walks the P2P attributes of `element` and takes out the peer's P2P device
// address and device name (P2P Device Info) or the P2P device address a
// P2P Interface attribute names.
//
// element     the element's first byte (its ID). The caller has matched the
//             ID, OUI and OUI type; the element is 2 + element[1] bytes long
//             and only those bytes are read.
// deviceName  null, or kP2PDeviceNameChars wide characters, zero-filled by
//             the caller: receives the zero-terminated device name (empty
//             when the name is), written only together with a true result.
//             With several Device Info attributes the last name stays.
// address     null, or 6 bytes; each Device Info or P2P Interface attribute
//             whose body holds an address writes it in turn, so the last one
//             wins. A Device Info attribute without a name writes it while
//             the result stays false.
//
// Returns true when the walk met a Device Info attribute with a device name
// at its place, or a P2P Interface attribute. Malformed attributes are
// logged and end in a false or partial result; the result does not depend on
// whether deviceName and address are null. Allocates nothing.
bool DecodeP2PIE(const BYTE* element, WCHAR* deviceName, BYTE* address);
