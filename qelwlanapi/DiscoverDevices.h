// Peer discovery: the discovered-device list behind the opaque public handle,
// the discovery start sequence, the dump of a list to the log and the handler
// of the driver's discovery result event.
#pragma once

#include "platform/win32.h"
#include "qelwlanapi.h"

struct InterfaceEntry;
struct HandleContext;
struct DriverEvent;
struct DriverEventHandlerTable;

// A read-only view over back-to-back driver device entries. Created lists own
// the driver's answer; a list over a result event's data owns nothing. Every
// field is zero in a new context (it comes zero-filled from the heap).
struct DeviceListContext {
  BYTE* OwnedBuffer;
  const BYTE* FirstEntry;
  ULONG TotalLength;
  ULONG RemainingLength;
  ULONG CursorIndex;
  const BYTE* Cursor;
};

inline DeviceListContext* ToDeviceListContext(QELWLAN_DISCOVERED_DEVICE_LIST list) {
  return reinterpret_cast<DeviceListContext*>(list);
}
inline QELWLAN_DISCOVERED_DEVICE_LIST ToPublicList(DeviceListContext* list) {
  return reinterpret_cast<QELWLAN_DISCOVERED_DEVICE_LIST>(list);
}

namespace qel::wlanapi::discovery {

inline constexpr DWORD kStartCommand = 0x0E050105u;
inline constexpr DWORD kListFetchCommand = 0x0E050106u;
inline constexpr DWORD kAbortCommand = 0x0E050112u;
inline constexpr ULONG kResultSubtype = 0x40030013u;
inline constexpr DWORD kParamBlockLength = 80;
inline constexpr DWORD kEntryFixedLength = 96;
inline constexpr DWORD kListHeaderLength = 12;
inline constexpr DWORD kResultHeaderLength = 24;

}  // namespace qel::wlanapi::discovery

// Reads the P2P device's bsscfg index, switches event 94 on in the driver's
// event mask and sends the discovery start command. Logs under the name
// "_DiscoveryScanStart". Returns a status code (OK when every step succeeded).
QELWLAN_STATUS DiscoveryScanStart(InterfaceEntry* entry, const BYTE* targetDevice,
                                  DWORD timeoutMs);

// Writes the devices of list (or that there are none, for null) to the log,
// enumerating it through the public operation.
void DumpDiscoveredDevices(QELWLAN_DISCOVERED_DEVICE_LIST list);

// The discovery result handler: DispatchDriverEvent calls it, holding the API
// lock, for event 94 with the subtype already taken off into event->Type.
// Hands the result to the handle's discovery callback and puts the handle
// back to idle.
void OnDiscoveryResult(HandleContext* context, DriverEvent* event);

// The handlers of this family that the dispatcher calls: event 94, whose
// data begins with the subtype.
extern const DriverEventHandlerTable DiscoveryEventHandlers;
