// A notification of the Native Wi-Fi service as the driver model raises it,
// and where the driver model hands it over: the service that delivers it to
// its registered clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/wlanapi.h"

namespace qel::sim {

struct Notification {
  DWORD source = WLAN_NOTIFICATION_SOURCE_NONE;
  DWORD code = 0;
  GUID interfaceGuid{};
  std::vector<std::uint8_t> data;
  // The host of the adapter that raised it: only that host's clients get it.
  std::size_t host = 0;
  // A received frame: one that may be dropped (oldest first, counted) when
  // the notifications waiting for delivery reach their bound. Every other
  // notification ends or reports a state (a discovery's result, ...) and is
  // never dropped; those are few by nature (one result per discovery).
  bool frame = false;
};

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // Queues a notification for delivery; returns without waiting for it.
  virtual void Post(Notification notification) = 0;
};

}  // namespace qel::sim
