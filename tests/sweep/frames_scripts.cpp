// Sweep script of received frames: a frame callback registered, frames the
// driver reports, the registration removed, and frames after the close.
#include <atomic>
#include <string>
#include <vector>

#include "ScriptSupport.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::sweep {
namespace {

constexpr char kRegister[] = "RegisterForFrameRxNotifications";

struct FrameCounter {
  Session* session = nullptr;
  std::atomic<int> frames{0};
  static void QELWLAN_CALL Callback(void* context, QELWLAN_FRAME_RX_INFO* info) {
    auto* self = static_cast<FrameCounter*>(context);
    if (self->session->Closed()) self->session->Rec().LateCallback();
    if (info->FrameLength > 0) self->frames.fetch_add(1);
  }
};

// Frames the driver reports now (event 72 when its bit is on), delivered
// before this returns.
int ReportFrames(FrameCounter& counter, int n) {
  const int before = counter.frames.load();
  const std::vector<std::uint8_t> data(100, 0x5A);
  for (int i = 0; i < n; ++i) Adapter().EmitEvent(72, data, Adapter().Mac());
  qel::sim::World::Instance().Service().Flush();
  return counter.frames.load() - before;
}

void FramesScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  FrameCounter counter;
  counter.session = &s;
  if (r.Call(kRegister, [&] {
        return RegisterForFrameRxNotifications(s.Handle(), FrameCounter::Callback, &counter);
      }) != QELWLANERR_OK) {
    return;
  }
  r.Observe("FramesDelivered", [&](std::string& detail) {
    detail = "frames=" + std::to_string(ReportFrames(counter, 3));
    return QELWLANERR_OK;
  });
  r.Call(kRegister + std::string(" (removal)"),
         [&] { return RegisterForFrameRxNotifications(s.Handle(), nullptr, nullptr); });
  r.Observe("FramesAfterRemoval", [&](std::string& detail) {
    detail = "frames=" + std::to_string(ReportFrames(counter, 2));
    return QELWLANERR_OK;
  });
  // A registration again, then the close: the frames after it reach nobody.
  r.Call(kRegister, [&] {
    return RegisterForFrameRxNotifications(s.Handle(), FrameCounter::Callback, &counter);
  });
  s.Close();
  r.Observe("FramesAfterClose", [&](std::string&) {
    ReportFrames(counter, 2);
    return QELWLANERR_OK;
  });
}

// Reading or writing the event mask failing in any way is the driver not
// switching frame reports on.
std::optional<Expectation> FramesOracle(const Site& site) {
  if (site.step != kRegister) return std::nullopt;
  if (site.label != "get:event_msgs" && site.label != "set:event_msgs") return std::nullopt;
  if (site.kind != FaultKind::DriverRequest && site.kind != FaultKind::WlanAlloc) return std::nullopt;
  Expectation e;
  e.status = QELWLANERR_DEVICE;
  return e;
}

const ScriptRegistrar kFrames{{"ReceivedFrames", nullptr, FramesScript, FramesOracle}};

}  // namespace
}  // namespace qel::sweep
