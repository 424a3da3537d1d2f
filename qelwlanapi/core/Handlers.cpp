// Event handlers for handles on which no discovery can run yet: the
// discovery result handler only checks the handle's state and ignores the
// event. The discovery family replaces this file with its full handlers.
#include "core/Handlers.h"

#include <cstddef>

namespace {

constexpr ULONG kDiscoveryResultSubtype = 0x40030013u;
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

void OnDiscoveryResult(HandleContext* context, DriverEvent* event) {
  if (context == nullptr || event == nullptr) return;
  if (context->DiscoveryState == DiscoveryIdle || event->Type != kDiscoveryResultSubtype) return;
  // No operation in this build starts a discovery, so a handle is never
  // anywhere but idle here.
}

void OnFrameReceived(HandleContext* context, DriverEvent* event) {
  if (context == nullptr || event == nullptr) return;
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
  if (event->DataLength > row->HeaderLength) {
    info.Frame = event->Data + row->HeaderLength;
    info.FrameLength = event->DataLength - row->HeaderLength;
  }
  context->FrameCallback(context->FrameContext, &info);
}
