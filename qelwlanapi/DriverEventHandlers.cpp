// The driver event handlers of the families, handed to the core's dispatcher:
// each family owns its table, and only this file knows which families take
// events.
#include <iterator>

#include "DiscoverDevices.h"
#include "FrameRxNotifications.h"
#include "core/DriverEvents.h"

const DriverEventHandlerTable* const DriverEventHandlerTables[] = {&FrameEventHandlers,
                                                                   &DiscoveryEventHandlers};
const std::size_t DriverEventHandlerTableCount = std::size(DriverEventHandlerTables);
