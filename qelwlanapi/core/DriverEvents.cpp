#include "core/DriverEvents.h"

#include "DiscoverDevices.h"
#include "FrameRxNotifications.h"
#include "core/Bytes.h"
#include "core/HeapObjects.h"

using qel::wlanapi::ReadBe32;
using qel::wlanapi::ReadLe32;

namespace {
constexpr DWORD kEventTypeOffset = 12;
constexpr DWORD kEventLengthOffset = 28;
constexpr DWORD kEventAddressOffset = 32;
constexpr DWORD kDiscoverySubtypeLength = 4;

// One event delivery on the current thread: OnWlanNotification handing an
// event of `entry` to `context`. Deliveries nest only through a callback, so
// they form a chain from the innermost out. A release inside a callback
// marks what it took down on the outermost delivery that uses it, and that
// delivery frees it as it returns.
struct Delivery {
  InterfaceEntry* entry;
  HandleContext* context;
  Delivery* outer;
  bool freeEntry;
  bool freeContext;
};

thread_local Delivery* t_innermostDelivery = nullptr;

template <typename Uses>
Delivery* OutermostDeliveryUsing(Uses uses) {
  Delivery* found = nullptr;
  for (Delivery* d = t_innermostDelivery; d != nullptr; d = d->outer) {
    if (uses(*d)) found = d;
  }
  return found;
}

void Deliver(InterfaceEntry* entry, DriverEventDispatcher dispatcher, HandleContext* context,
             DriverEvent* event) {
  Delivery delivery{entry, context, t_innermostDelivery, false, false};
  t_innermostDelivery = &delivery;
  dispatcher(context, event);
  t_innermostDelivery = delivery.outer;
  // The handler and the dispatcher have returned: nothing reads these now.
  if (delivery.freeContext) qel::wlanapi::HeapDelete(context);
  if (delivery.freeEntry) qel::wlanapi::HeapDelete(entry);
}

}  // namespace

void FreeAfterDelivery(InterfaceEntry* entry) {
  if (entry == nullptr) return;
  if (Delivery* d = OutermostDeliveryUsing([entry](const Delivery& x) { return x.entry == entry; })) {
    d->freeEntry = true;
  } else {
    qel::wlanapi::HeapDelete(entry);
  }
}

void FreeAfterDelivery(HandleContext* context) {
  if (context == nullptr) return;
  if (Delivery* d =
          OutermostDeliveryUsing([context](const Delivery& x) { return x.context == context; })) {
    d->freeContext = true;
  } else {
    qel::wlanapi::HeapDelete(context);
  }
}

QELWLAN_STATUS RegisterDriverEvents(InterfaceEntry* entry, DriverEventDispatcher dispatcher,
                                    HandleContext* context) {
  if (entry == nullptr || dispatcher == nullptr) return QELWLANERR_NULL;
  if (Library().Initialized == 0) return QELWLANERR_INIT;
  if (WlanRegisterNotification(entry->ClientHandle, WLAN_NOTIFICATION_SOURCE_IHV, TRUE,
                               OnWlanNotification, entry, nullptr, nullptr) != ERROR_SUCCESS) {
    return QELWLANERR_DEVICE;
  }
  // Dispatcher goes last: a notification that finds it set finds the rest.
  entry->WlanCallback.store(OnWlanNotification, std::memory_order_release);
  entry->DispatchContext.store(context, std::memory_order_release);
  entry->Dispatcher.store(dispatcher, std::memory_order_release);
  return QELWLANERR_OK;
}

void WINAPI OnWlanNotification(PWLAN_NOTIFICATION_DATA notification, PVOID callbackContext) {
  auto* entry = static_cast<InterfaceEntry*>(callbackContext);
  if (notification == nullptr || entry == nullptr) return;
  const DriverEventDispatcher dispatcher = entry->Dispatcher.load(std::memory_order_acquire);
  if (dispatcher == nullptr) return;
  HandleContext* context = entry->DispatchContext.load(std::memory_order_acquire);

  // Native Wi-Fi hands every interface's notifications to every client.
  if (!(notification->InterfaceGuid == entry->InterfaceGuid)) return;
  if (notification->NotificationSource != WLAN_NOTIFICATION_SOURCE_IHV) return;
  const auto* message = static_cast<const BYTE*>(notification->pData);
  const DWORD size = notification->dwDataSize;
  if (message == nullptr || size < kEventHeaderLength) return;
  const DWORD dataLength = ReadBe32(message + kEventLengthOffset);
  if (dataLength > size - kEventHeaderLength) return;  // runs past the data

  DriverEvent event{};
  event.Type = ReadBe32(message + kEventTypeOffset);
  event.DataLength = dataLength;
  event.Data = message + kEventHeaderLength;
  event.Address = message + kEventAddressOffset;
  Deliver(entry, dispatcher, context, &event);
}

void DispatchDriverEvent(HandleContext* context, DriverEvent* event) {
  if (event == nullptr) return;
  ApiLockGuard lock;
  if (event->Type == kEventFrameReceived) {
    OnFrameReceived(context, event);
  } else if (event->Type == kEventDiscovery && event->DataLength >= kDiscoverySubtypeLength) {
    event->Type = ReadLe32(event->Data);
    event->Data += kDiscoverySubtypeLength;
    event->DataLength -= kDiscoverySubtypeLength;
    OnDiscoveryResult(context, event);
  }
}
