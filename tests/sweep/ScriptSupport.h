// What the sweep's scripts share: a session that initialises the library and
// opens a handle on the default adapter (and always closes and
// deinitialises), and a discovery callback that waits to be called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "ApiTestSupport.h"
#include "FaultSweep.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::sweep {

// The simulated world's default adapter, which the scripts set up and drive.
inline qel::sim::Adapter& Adapter() { return qel::sim::World::Instance().DefaultAdapter(); }

inline constexpr auto kCallbackWait = std::chrono::seconds(5);

class Session {
 public:
  explicit Session(Recorder& r) : r_(r) {
    r_.Call("QelWlanInitialize", [] { return QelWlanInitialize(QELWLAN_VERSION_1, nullptr); });
    const std::u16string guid =
        qel::wlanapi::test::GuidText(qel::sim::World::DefaultAdapterGuid());
    open_ = r_.Call("QelWlanOpen", [&] { return QelWlanOpen(guid.c_str(), &handle_); }) ==
            QELWLANERR_OK;
  }
  ~Session() {
    Close();
    r_.Call("QelWlanDeinitialize", [] { return QelWlanDeinitialize(); });
  }
  // Closes the handle now (once); a callback after this is a late one.
  void Close() {
    if (!open_ || closed_.load()) return;
    r_.Call("QelWlanClose", [&] { return QelWlanClose(handle_); });
    closed_.store(true);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Open() const { return open_; }
  QELWLAN_HANDLE Handle() const { return handle_; }
  bool Closed() const { return closed_.load(); }
  Recorder& Rec() { return r_; }

 private:
  Recorder& r_;
  QELWLAN_HANDLE handle_ = nullptr;
  bool open_ = false;
  std::atomic<bool> closed_{false};
};

// Counts the devices of a list through the enumeration export; the end of
// the list is QELWLANERR_BUFOVERFLOW.
inline QELWLAN_STATUS CountDevices(QELWLAN_DISCOVERED_DEVICE_LIST list, std::uint32_t& count) {
  count = 0;
  if (list == nullptr) return QELWLANERR_OK;
  QELWLAN_DISCOVERED_DEVICE device{};
  device.Size = sizeof(device);
  for (;; ++count) {
    const QELWLAN_STATUS status = QelWlanDiscoveredDeviceListEnum(list, &device, count);
    if (status == QELWLANERR_BUFOVERFLOW) return QELWLANERR_OK;
    if (status != QELWLANERR_OK) return status;
  }
}

// A discovery callback's record: called once, with a status and devices.
class DiscoveryWaiter {
 public:
  explicit DiscoveryWaiter(Session& session) : session_(session) {}

  static void QELWLAN_CALL Callback(void* context, QELWLAN_DISCOVERY_RESULT* result) {
    auto* self = static_cast<DiscoveryWaiter*>(context);
    if (self->session_.Closed()) self->session_.Rec().LateCallback();
    std::uint32_t devices = 0;
    const QELWLAN_STATUS listed = CountDevices(result->DeviceList, devices);
    std::lock_guard lock(self->mu_);
    self->calls_ += 1;
    self->status_ = listed != QELWLANERR_OK ? listed : result->Status;
    self->devices_ = devices;
    self->cv_.notify_all();
  }

  // Waits for the callback; QELWLANERR_TIMEOUT when it does not come.
  QELWLAN_STATUS Wait(std::string& detail) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kCallbackWait, [&] { return calls_ > 0; })) return QELWLANERR_TIMEOUT;
    detail = "devices=" + std::to_string(devices_) + " calls=" + std::to_string(calls_);
    return status_;
  }

 private:
  Session& session_;
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  QELWLAN_STATUS status_ = QELWLANERR_OK;
  std::uint32_t devices_ = 0;
};

}  // namespace qel::sweep
