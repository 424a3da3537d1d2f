// The driver model of one wireless interface: named variables (plain and per
// bsscfg), command handlers, fault rules, and the events the driver raises.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/wintypes.h"
#include "sim/driver_request.h"
#include "sim/fault.h"

namespace qel::sim {

class WlanService;

using MacAddress = std::array<std::uint8_t, 6>;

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

  Adapter(const GUID& guid, MacAddress mac, WlanService* service);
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
  ControlResult ServiceControl(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  std::uint64_t DriverRequestCount() const;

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
  // The first fault rule that fires on `request`, if any (counts matches).
  std::optional<FaultRule> MatchFault(const DriverRequest& request);

  const GUID guid_;
  const MacAddress mac_;
  WlanService* const service_;

  mutable std::mutex mu_;
  std::map<std::string, Var> vars_;
  std::map<std::pair<std::uint32_t, std::string>, Var> bsscfgVars_;
  std::map<std::uint32_t, CommandHandler> commands_;
  std::map<std::string, VariableHandler> varHandlers_;
  ServiceControlHandler serviceHandler_;
  std::vector<FaultRule> faults_;
  std::uint64_t requests_ = 0;
};

}  // namespace qel::sim
