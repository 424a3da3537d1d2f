// Driver event delivery: registration, the Native Wi-Fi notification callback
// and the dispatcher that hands each event to the handler that the families
// give for its type.
#pragma once

#include <cstddef>

#include "platform/win32.h"
#include "qelwlanapi.h"

#include "core/Library.h"

inline constexpr DWORD kEventFrameReceived = 72;
inline constexpr DWORD kEventDiscovery = 94;
inline constexpr DWORD kEventHeaderLength = 56;

// A decoded driver event; lives on the notification callback's stack and
// points into the notification's data, valid only during the dispatch.
struct DriverEvent {
  ULONG Type;
  const BYTE* Data;
  ULONG DataLength;
  const BYTE* Address;  // 6 bytes
};

// One event type and its handler, as a family gives it to the dispatcher.
// The handler runs with the API lock held. An event whose data begins with a
// 32-bit little-endian subtype (TakesSubtype) reaches its handler with the
// subtype taken off into Type, and is dropped when its data is shorter.
struct DriverEventHandler {
  ULONG EventType;
  bool TakesSubtype;
  void (*Handle)(HandleContext* context, DriverEvent* event);
};

// The rows of one family, owned by the family.
struct DriverEventHandlerTable {
  const DriverEventHandler* Rows;
  std::size_t Count;
};

// The families' tables, put together outside the core
// (DriverEventHandlers.cpp): the dispatcher knows the tables, not the
// families.
extern const DriverEventHandlerTable* const DriverEventHandlerTables[];
extern const std::size_t DriverEventHandlerTableCount;

QELWLAN_STATUS RegisterDriverEvents(InterfaceEntry* entry, DriverEventDispatcher dispatcher,
                                    HandleContext* context);
void WINAPI OnWlanNotification(PWLAN_NOTIFICATION_DATA notification, PVOID callbackContext);
void DispatchDriverEvent(HandleContext* context, DriverEvent* event);

// True while an event delivery runs on the calling thread: OnWlanNotification
// handing an event to its dispatcher, and so the caller's callbacks. A last
// release made there hands its tear-down over (core/ReleaseHandOver.h).
bool InsideEventDelivery();
