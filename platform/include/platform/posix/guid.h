// GUID text: CLSIDFromString (braced form), UuidFromStringW (bare form),
// StringFromGUID2 (braced upper-case form).
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

using RPC_STATUS = LONG;
// As the system declares it: UTF-16 text typed as unsigned short; callers
// cast their WCHAR text to it.
using RPC_WSTR = unsigned short*;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits of either case. A
// null string gives the all-zero GUID. There is no ProgID database: any other
// text is CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". A null string gives the nil UUID.
RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);

// Writes the braced upper-case form with its terminator; returns 39, or 0
// when cchMax is below 39.
int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);
