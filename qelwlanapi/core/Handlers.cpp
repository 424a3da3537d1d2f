// The frame-received handler: hands the frame of event 72 to the handle's
// frame callback.
#include "core/Handlers.h"

#include <cstddef>

namespace {

constexpr ULONG kFrameClassManagement = 1;

struct FrameEventRow {
  ULONG EventType;
  ULONG FrameFlag;
  ULONG HeaderLength;
};

constexpr FrameEventRow kFrameEventTable[] = {
    {61, 32, 4}, {62, 32, 10}, {7, 4, 6}, {9, 4, 6}, {72, 16, 40}, {71, 2, 52},
};

}  // namespace

void OnFrameReceived(HandleContext* context, DriverEvent* event) {
  if (context == nullptr || event == nullptr) return;
  // QelWlanClose clears FrameCallback under the API lock held here, so a close on another thread
  // cannot take it away between this test and the call below.
  if (context->FrameCallback == nullptr || event->Type != kEventFrameReceived) return;
  const FrameEventRow* row = nullptr;
  for (const FrameEventRow& candidate : kFrameEventTable) {
    if (candidate.EventType == event->Type) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return;
  QELWLAN_FRAME_RX_INFO info{};
  info.Address = event->Address;
  info.FrameClass = kFrameClassManagement;
  info.FrameFlags = row->FrameFlag;
  // Event 72 with 100 data bytes gives a 60-byte frame at offset 40; with 40 or fewer, Frame stays
  // null and FrameLength 0, but the callback still runs.
  if (event->DataLength > row->HeaderLength) {
    info.Frame = event->Data + row->HeaderLength;
    info.FrameLength = event->DataLength - row->HeaderLength;
  }
  context->FrameCallback(context->FrameContext, &info);
}
