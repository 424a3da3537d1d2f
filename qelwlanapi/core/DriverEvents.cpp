#include "core/DriverEvents.h"

#include "core/Bytes.h"
#include "core/ReleaseHandOver.h"

using qel::wlanapi::ReadBe32;
using qel::wlanapi::ReadLe32;

namespace {
constexpr DWORD kEventTypeOffset = 12;
constexpr DWORD kEventLengthOffset = 28;
constexpr DWORD kEventAddressOffset = 32;
constexpr DWORD kSubtypeLength = 4;

// Event deliveries running on this thread; more than one only when a
// callback itself delivers an event.
thread_local int t_deliveryDepth = 0;

void Deliver(DriverEventDispatcher dispatcher, HandleContext* context, DriverEvent* event) {
  ++t_deliveryDepth;
  dispatcher(context, event);
  // The handler has returned and nothing below reads the entry or the
  // context: once no delivery is left on this thread, tear-downs handed over
  // by its callbacks may free them.
  if (--t_deliveryDepth == 0) StartHandOversOfThisThread();
}

}  // namespace

bool InsideEventDelivery() { return t_deliveryDepth > 0; }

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
  Deliver(dispatcher, context, &event);
}

void DispatchDriverEvent(HandleContext* context, DriverEvent* event) {
  if (event == nullptr) return;
  ApiLockGuard lock;
  for (std::size_t t = 0; t < DriverEventHandlerTableCount; ++t) {
    const DriverEventHandlerTable& table = *DriverEventHandlerTables[t];
    for (std::size_t i = 0; i < table.Count; ++i) {
      const DriverEventHandler& row = table.Rows[i];
      if (row.EventType != event->Type) continue;
      if (row.TakesSubtype) {
        if (event->DataLength < kSubtypeLength) return;
        event->Type = ReadLe32(event->Data);
        event->Data += kSubtypeLength;
        event->DataLength -= kSubtypeLength;
      }
      row.Handle(context, event);
      return;
    }
  }
}
