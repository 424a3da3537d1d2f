// Driver event delivery: registration, the Native Wi-Fi notification callback
// and the dispatcher that hands events 72 and 94 to their handlers.
#pragma once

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

QELWLAN_STATUS RegisterDriverEvents(InterfaceEntry* entry, DriverEventDispatcher dispatcher,
                                    HandleContext* context);
void WINAPI OnWlanNotification(PWLAN_NOTIFICATION_DATA notification, PVOID callbackContext);
void DispatchDriverEvent(HandleContext* context, DriverEvent* event);

// True while an event delivery runs on the calling thread: OnWlanNotification
// handing an event to its dispatcher, and so the caller's callbacks. A last
// release made there hands its tear-down over (core/ReleaseHandOver.h).
bool InsideEventDelivery();
