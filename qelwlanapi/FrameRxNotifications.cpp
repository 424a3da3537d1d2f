// Received-frame notifications. The registration switches event 72 on in the
// driver's event mask by reading, changing and writing back the whole mask;
// the bit is never cleared, so after a removal the driver may still send
// frames, which the handler then drops.
#include "FrameRxNotifications.h"

#include <iterator>

#include "HandleInfo.h"
#include "core/Log.h"
#include "core/Transport.h"

namespace {

constexpr DWORD kEventMaskLength = 16;
constexpr DWORD kFrameEventByte = kEventFrameReceived / 8;
constexpr BYTE kFrameEventBit = static_cast<BYTE>(1u << (kEventFrameReceived % 8));

// With the API lock held.
QELWLAN_STATUS Register(QELWLAN_HANDLE handle, QELWLAN_FRAME_RX_CALLBACK callback, void* context) {
  if (handle == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  HandleContext* handleContext = ToHandleContext(handle);
  if (callback == nullptr) {
    handleContext->FrameCallback = nullptr;
    handleContext->FrameContext = nullptr;
    return QELWLANERR_OK;
  }
  // Failures of the mask requests are the device's, whatever the transport
  // result: they do not go through DecodeDriverResult.
  BYTE mask[kEventMaskLength] = {};
  if (IovarGet(handleContext->Entry, "event_msgs", mask, sizeof(mask)) != kTransportOk) {
    return QELWLANERR_DEVICE;
  }
  mask[kFrameEventByte] = static_cast<BYTE>(mask[kFrameEventByte] | kFrameEventBit);
  BYTE work[kIovarSetBufferLength];
  if (IovarSet(handleContext->Entry, "event_msgs", mask, sizeof(mask), work) != kTransportOk) {
    return QELWLANERR_DEVICE;
  }
  handleContext->FrameCallback = callback;
  handleContext->FrameContext = context;
  return QELWLANERR_OK;
}

}  // namespace

const FrameEventRow* FindFrameEventRow(ULONG eventType) {
  for (const FrameEventRow& row : FrameEventTable) {
    if (row.EventType == eventType) return &row;
  }
  return nullptr;
}

void OnFrameReceived(HandleContext* context, DriverEvent* event) {
  if (context == nullptr || event == nullptr) return;
  if (context->FrameCallback == nullptr || event->Type != kEventFrameReceived) return;
  const FrameEventRow* row = FindFrameEventRow(event->Type);
  if (row == nullptr) return;
  QELWLAN_FRAME_RX_INFO info{};
  info.Address = event->Address;
  info.FrameClass = kFrameClassManagement;
  info.FrameFlags = row->FrameFlag;
  if (event->DataLength > row->HeaderLength) {
    info.Frame = event->Data + row->HeaderLength;
    info.FrameLength = event->DataLength - row->HeaderLength;
  }
  context->FrameCallback(context->FrameContext, &info);
}

namespace {
constexpr DriverEventHandler kFrameEventRows[] = {{kEventFrameReceived, false, OnFrameReceived}};
}  // namespace

const DriverEventHandlerTable FrameEventHandlers = {kFrameEventRows, std::size(kFrameEventRows)};

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL RegisterForFrameRxNotifications(
    QELWLAN_HANDLE Handle, QELWLAN_FRAME_RX_CALLBACK Callback, void* Context) {
  LogMessage(TEXT("RegisterForFrameRxNotifications\n"));
  QELWLAN_STATUS status = QELWLANERR_OK;
  {
    ApiLockGuard lock;
    status = Register(Handle, Callback, Context);
  }
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("RegisterForFrameRxNotifications failed, error=%s\n"), StatusName(status));
  }
  return status;
}
