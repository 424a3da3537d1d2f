// The driver model of one wireless interface: named variables (plain and per
// bsscfg), command handlers, fault rules, and the events the driver raises.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/wintypes.h"
#include "sim/discovery.h"
#include "sim/driver_request.h"
#include "sim/fault.h"
#include "sim/interfaces.h"
#include "sim/link_params.h"
#include "sim/notification.h"
#include "sim/peer.h"
#include "sim/stations.h"

namespace qel::sim {

class Air;
class IhvService;
class FrameSource;
class VendorElementList;

// Answers one decoded request. The driver model applies the room check to
// what it returns: data larger than request.room is refused with the answer's
// overflowError and the data length as the needed length.
using CommandHandler = std::function<DriverAnswer(const DriverRequest& request)>;
using VariableHandler = CommandHandler;

// The outcome of one control request as WlanIhvControl reports it.
struct ControlResult {
  DWORD error = ERROR_SUCCESS;
  DWORD bytesReturned = 0;
  std::optional<std::uint32_t> neededLength;
};

// Answers a request of control type "service" (the IHV service extension).
using ServiceControlHandler =
    std::function<ControlResult(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)>;

class Adapter {
 public:
  static constexpr std::size_t kEventHeaderSize = 56;
  static constexpr std::size_t kEventMaskSize = 16;

  // Notifications go to `notifications`, which outlives the adapter.
  Adapter(const GUID& guid, MacAddress mac, NotificationSink* notifications);
  virtual ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  const GUID& Guid() const { return guid_; }
  const MacAddress& Mac() const { return mac_; }

  // Plain variables. A variable keeps the constraints it was given (a fixed
  // size that a set must match, read-only) across SetVariable.
  void SetVariable(std::string name, std::vector<std::uint8_t> value);
  void SetU32Variable(std::string name, std::uint32_t value);  // also fixes the size at 4
  void SetTextVariable(std::string name, std::string_view text);  // text and its NUL
  void ConstrainVariable(const std::string& name, std::optional<std::size_t> fixedSize,
                         bool readOnly);
  std::optional<std::vector<std::uint8_t>> Variable(const std::string& name) const;
  bool RemoveVariable(const std::string& name);

  // Per-bsscfg variables. A get or set on bsscfg 0 of a name that has no
  // bsscfg-0 value of its own reaches the plain variable of that name.
  void SetBsscfgVariable(std::uint32_t bsscfg, std::string name, std::vector<std::uint8_t> value);
  std::optional<std::vector<std::uint8_t>> BsscfgVariable(std::uint32_t bsscfg,
                                                          const std::string& name) const;
  bool RemoveBsscfgVariable(std::uint32_t bsscfg, const std::string& name);

  // A handler for a command code, or for a variable name (get and set, plain
  // and bsscfg); it takes precedence over stored variables. An empty function
  // removes the handler.
  void SetCommandHandler(std::uint32_t code, CommandHandler handler);
  void SetVariableHandler(std::string name, VariableHandler handler);
  void SetServiceControlHandler(ServiceControlHandler handler);
  // The variables answered by a handler (the driver model's own, and any a
  // test installed), in name order.
  std::vector<std::string> VariableHandlerNames() const;

  void AddFault(FaultRule rule);
  void ClearFaults();

  // Builds the driver event message and delivers it as an IHV notification
  // for this adapter, whatever the event mask says.
  void RaiseEvent(std::uint32_t type, std::span<const std::uint8_t> data, const MacAddress& address);
  // The driver's own events: delivered only when bit (type % 8) of byte
  // (type / 8) of "event_msgs" is set. Returns whether it was delivered.
  bool EmitEvent(std::uint32_t type, std::span<const std::uint8_t> data, const MacAddress& address);
  bool EventEnabled(std::uint32_t type) const;
  // Any notification, as it is, for this adapter's GUID.
  void RaiseNotification(DWORD source, DWORD code, std::vector<std::uint8_t> bytes);

  static std::vector<std::uint8_t> BuildEventMessage(std::uint32_t type,
                                                     std::span<const std::uint8_t> data,
                                                     const MacAddress& address);

  // One WlanIhvControl request. `in` and `out` may be the same memory.
  ControlResult DriverControl(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  // Control type service: the handler a test installed, else the IHV
  // service extension below.
  ControlResult ServiceControl(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  // The IHV service extension of this adapter (element lists of peers).
  IhvService& Ihv() { return *ihv_; }
  // The vendor elements the driver adds to its frames ("p2p_vndr_ie").
  VendorElementList& VendorElements() { return *vendorElements_; }

  std::uint64_t DriverRequestCount() const;

  // The peers a discovery finds, in the order the driver reports them.
  void SetPeers(std::vector<Peer> peers);
  std::vector<Peer> Peers() const;
  // A further interface of the adapter: "p2p_if" answers its bsscfg index.
  // (The adapter's own address answers 0.)
  void AddInterface(const MacAddress& mac, std::uint32_t bsscfg);
  // Removes an interface added with AddInterface; false when there is none.
  bool RemoveInterface(const MacAddress& mac, std::uint32_t bsscfg);
  // The address of the interface on `bsscfg` added with AddInterface.
  std::optional<MacAddress> InterfaceAddress(std::uint32_t bsscfg) const;

  // The stations of the adapter's interfaces and the BSSs they joined.
  StationTable& Stations() { return stations_; }

  // How long a discovery runs: nullopt (default) the time its request asks
  // for; -1 until CompleteDiscovery or an abort; otherwise that many ms.
  void SetDiscoveryDuration(std::optional<long> ms);
  bool DiscoveryRunning() const;
  std::optional<DiscoveryParams> LastDiscoveryParams() const;
  std::uint64_t DiscoveryCount() const;
  // Ends the running discovery now: the result event follows (through
  // EmitEvent). False when none runs.
  bool CompleteDiscovery();
  // The next result event carries exactly these data bytes (subtype and all).
  void SetNextDiscoveryResult(std::vector<std::uint8_t> rawData);
  // The next result carries this status and no devices.
  void SetNextDiscoveryStatus(std::uint32_t status);

  // Received frames (event 72): frames handed in now and a schedule (sim/frames.h).
  FrameSource& Frames() { return *frames_; }
  // Retry limits, listen channels and channel specifications.
  LinkParameters& LinkParams() { return linkParams_; }
  const LinkParameters& LinkParams() const { return linkParams_; }
  const VendorElementList& VendorElements() const { return *vendorElements_; }

  // The medium the adapter hears and sends through (nullptr: none). The
  // medium outlives the adapter or clears this first.
  void SetAir(Air* air);
  Air* GetAir() const;

 protected:
  // The answer to a decoded request that no fault rule refused.
  DriverAnswer Execute(const DriverRequest& request);

 private:
  struct Var {
    std::vector<std::uint8_t> value;
    std::optional<std::size_t> fixedSize;
    bool readOnly = false;
  };

  DriverAnswer GetVariable(const DriverRequest& request);
  DriverAnswer SetVariableFromRequest(const DriverRequest& request);
  Var* FindVar(const DriverRequest& request);
  // The first fault rule that fires on `request`, if any. Every matching rule
  // counts the request, also those behind the one that fires.
  std::optional<FaultRule> MatchFault(const DriverRequest& request);

  const GUID guid_;
  const MacAddress mac_;
  NotificationSink* const notifications_;

  mutable std::mutex mu_;
  std::map<std::string, Var> vars_;
  std::map<std::pair<std::uint32_t, std::string>, Var> bsscfgVars_;
  std::map<std::uint32_t, CommandHandler> commands_;
  std::map<std::string, VariableHandler> varHandlers_;
  ServiceControlHandler serviceHandler_;
  std::vector<FaultRule> faults_;
  std::uint64_t requests_ = 0;
  Air* air_ = nullptr;

  // The driver's features: each answers its own variables and commands
  // through handlers it installs on this adapter.
  InterfaceTable interfaces_;
  DiscoveryEngine discovery_;  // reports through this adapter: stopped first
  std::unique_ptr<IhvService> ihv_;
  std::unique_ptr<VendorElementList> vendorElements_;

  LinkParameters linkParams_;
  StationTable stations_;

  // Last: its thread reports frames through this adapter, so it stops first.
  std::unique_ptr<FrameSource> frames_;
};

}  // namespace qel::sim
