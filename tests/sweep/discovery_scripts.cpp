// Sweep scripts of peer discovery: a discovery with its result callback and
// the discovered-device list, a cancelled discovery, and a handle closed
// while its discovery runs.
#include <string>

#include "ScriptSupport.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::sweep {
namespace {

constexpr char kCallback[] = "DiscoveryCallback";

// Discoveries end when the script says so, not on a timer.
void DiscoveriesEndOnRequest() { Adapter().SetDiscoveryDuration(-1); }

QELWLAN_STATUS StartDiscovery(Session& s, DiscoveryWaiter& waiter) {
  QELWLAN_DISCOVER_PARAMS params{};
  params.Size = sizeof(params);
  params.Callback = DiscoveryWaiter::Callback;
  params.Context = &waiter;
  params.TimeoutMs = 100;
  return s.Rec().Call("QelWlanDiscoverDevices",
                      [&] { return QelWlanDiscoverDevices(s.Handle(), &params); });
}

void AwaitResult(Session& s, DiscoveryWaiter& waiter) {
  s.Rec().Observe(kCallback, [&](std::string& detail) {
    if (Adapter().DiscoveryRunning()) Adapter().CompleteDiscovery();
    return waiter.Wait(detail);
  });
}

void ListDevices(Session& s) {
  Recorder& r = s.Rec();
  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  if (r.Call("QelWlanCreateDiscoveredDeviceList", [&] {
        return QelWlanCreateDiscoveredDeviceList(s.Handle(), nullptr, &list);
      }) != QELWLANERR_OK) {
    return;
  }
  std::uint32_t devices = 0;
  r.Call("QelWlanDiscoveredDeviceListEnum", [&] { return CountDevices(list, devices); });
  r.Detail("devices=" + std::to_string(devices));
  r.Call("QelWlanDestroyDiscoveredDeviceList",
         [&] { return QelWlanDestroyDiscoveredDeviceList(list); });
}

void DiscoveryScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  DiscoveryWaiter waiter(s);
  if (StartDiscovery(s, waiter) != QELWLANERR_OK) return;
  AwaitResult(s, waiter);
  ListDevices(s);
}

void CancelScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  DiscoveryWaiter waiter(s);
  if (StartDiscovery(s, waiter) != QELWLANERR_OK) return;
  // Whether or not the cancel gets through, the discovery ends and reports.
  r.Call("QelWlanDiscoverDevicesCancel", [&] { return QelWlanDiscoverDevicesCancel(s.Handle()); });
  AwaitResult(s, waiter);
}

void CloseWhileRunningScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  DiscoveryWaiter waiter(s);
  if (StartDiscovery(s, waiter) != QELWLANERR_OK) return;
  s.Close();
  // The driver still reports the discovery's end; nothing may reach the
  // closed handle's callback.
  r.Observe("ResultAfterClose", [&](std::string&) {
    if (Adapter().DiscoveryRunning()) Adapter().CompleteDiscovery();
    qel::sim::World::Instance().Service().Flush();
    return QELWLANERR_OK;
  });
}

// What the scripts share: a heap failure in the result handler hands the
// callback no list; the list fetch's size probe refused for lack of room
// with no size named is a driver that needs nothing.
std::optional<Expectation> CommonDiscoveryOracle(const Site& site, QELWLAN_STATUS callbackStatus) {
  if (site.step == kCallback && site.kind == FaultKind::Heap) {
    Expectation e;
    e.status = callbackStatus;
    e.detail = "devices=0 calls=1";
    return e;
  }
  if (site.step == "QelWlanCreateDiscoveredDeviceList" && site.label == "cmdq:0e050106" &&
      site.occurrence == 0 && site.kind == FaultKind::DriverRequest &&
      (site.error == ERROR_INSUFFICIENT_BUFFER || site.error == ERROR_MORE_DATA)) {
    Expectation e;
    e.status = QELWLANERR_BADSTATE;
    return e;
  }
  return std::nullopt;
}

std::optional<Expectation> DiscoveryOracle(const Site& site) {
  return CommonDiscoveryOracle(site, QELWLANERR_OK);
}

std::optional<Expectation> CancelOracle(const Site& site) {
  if (auto e = CommonDiscoveryOracle(site, QELWLANERR_ABORT)) return e;
  if (site.step != "QelWlanDiscoverDevicesCancel") return std::nullopt;
  Expectation e = CommonExpectation(site);
  if (site.kind == FaultKind::Heap) {
    // The abort ends the discovery at once: its result, delivered within the
    // cancel, finds no memory for the list and the callback gets none.
    e.status = QELWLANERR_OK;
    return e;
  }
  // The abort request failing is not the cancel's failure (it logs it and
  // goes on); either way the discovery is not marked aborted and ends with
  // its devices.
  if (site.label == "cmd:0e050112") e.status = QELWLANERR_OK;
  e.later[kCallback] = QELWLANERR_OK;
  return e;
}

const ScriptRegistrar kDiscovery{
    {"DiscoveryResultAndDeviceList", DiscoveriesEndOnRequest, DiscoveryScript, DiscoveryOracle}};
const ScriptRegistrar kCancel{
    {"DiscoveryCancelled", DiscoveriesEndOnRequest, CancelScript, CancelOracle}};
const ScriptRegistrar kCloseWhileRunning{
    {"HandleClosedWhileDiscovering", DiscoveriesEndOnRequest, CloseWhileRunningScript,
     DiscoveryOracle}};

}  // namespace
}  // namespace qel::sweep
