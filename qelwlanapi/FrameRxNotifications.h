// Received-frame notifications: the registration of a handle's frame
// callback (RegisterForFrameRxNotifications) and the handler that hands the
// frames of driver event 72 to it.
#pragma once

#include "core/DriverEvents.h"
#include "core/Library.h"
#include "platform/win32.h"
#include "qelwlanapi.h"

// Frame class of every frame handed to a frame callback.
inline constexpr ULONG kFrameClassManagement = 1;

// One row of FrameEventTable: the frame flag of a driver event's frames and
// the length of the event-specific header that precedes the frame in the
// event's data.
struct FrameEventRow {
  ULONG EventType;
  ULONG FrameFlag;
  ULONG HeaderLength;
};

// The driver events that carry frames. Only event 72 reaches the handler.
inline constexpr FrameEventRow FrameEventTable[] = {
    {61, 32, 4}, {62, 32, 10}, {7, 4, 6}, {9, 4, 6}, {72, 16, 40}, {71, 2, 52},
};

// The first row for eventType, or null.
const FrameEventRow* FindFrameEventRow(ULONG eventType);

// Event 72: when the handle has a frame callback, calls it with the frame
// behind the event's header (none when the data is no longer than the
// header) and the event's address. Called by DispatchDriverEvent with the API
// lock held, on Native Wi-Fi's notification thread; the record and everything
// it points to live only for the call.
void OnFrameReceived(HandleContext* context, DriverEvent* event);

// The handlers of this family that the dispatcher calls: event 72.
extern const DriverEventHandlerTable FrameEventHandlers;
