// The frame-received handler, called by DispatchDriverEvent with the API lock
// held. (The discovery result handler is declared with its family in
// DiscoverDevices.h.)
#pragma once

#include "core/DriverEvents.h"
#include "core/Library.h"

// Event 72.
void OnFrameReceived(HandleContext* context, DriverEvent* event);
