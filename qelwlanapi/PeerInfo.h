// Peer link state: internal steps of the connection check, reachable by the
// tests.
#pragma once

#include "platform/win32.h"
#include "qelwlanapi.h"

// Reads "StaInfoIdleTimeout" (seconds, at least 5) under
// HKLM\Software\Quenvale\802.11 into the process-wide station idle timeout
// (unchanged when the key or value is missing), then brings the driver's
// station probing timeout ("scb_probe" on bsscfg 0) into line with it.
// True when the driver's timeout is (now) equal to it; false when "scb_probe"
// could not be read or written.
bool ConfigureStaIdleTimeout(QELWLAN_HANDLE handle);

// True when the P2P element among the elements that the station with
// interfaceAddress sent (kept by the IHV service) names deviceAddress.
bool IsAddressMatch(QELWLAN_HANDLE handle, const BYTE* deviceAddress, const BYTE* interfaceAddress);

namespace qel::wlanapi::peerinfo {

// The process-wide station idle timeout (10 at load) and whether it has been
// configured in the driver once (never cleared).
DWORD StaIdleTimeout();
bool StaIdleTimeoutConfigured();

// Test hook: back to the values at load.
void ResetStaIdleTimeoutForTesting();

}  // namespace qel::wlanapi::peerinfo
