// Handlers of the driver events, called by DispatchDriverEvent with the API
// lock held.
#pragma once

#include "core/DriverEvents.h"
#include "core/Library.h"

// Event 94 with its subtype already taken off into Type.
void OnDiscoveryResult(HandleContext* context, DriverEvent* event);
// Event 72.
void OnFrameReceived(HandleContext* context, DriverEvent* event);
