/*
 * Answers driver and service control requests for one simulated adapter and turns driver events
 * into notifications. A driver request passes from DriverControl, which decodes it and applies
 * fault rules, to Execute, which runs a registered handler or falls back to the stored variables;
 * DriverControl then fits the answer into the caller's buffer. The constructor lets the discovery,
 * station, interface, link and vendor element parts register their handlers here. The variable
 * maps, handler maps, fault rules and request counter share mu_, which is released before a
 * handler runs or a notification is posted.
 */
#include "sim/adapter.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "sim/bytes.h"
#include "sim/ihv_service.h"
#include "sim/frames.h"
#include "sim/vendor_elements.h"

namespace qel::sim {

// The parts are installed in the body, not the initializer list, because installing calls back
// into this adapter, whose lock and handler maps must already be constructed.
Adapter::Adapter(const GUID& guid, MacAddress mac, NotificationSink* notifications)
    : guid_(guid), mac_(mac), notifications_(notifications), ihv_(std::make_unique<IhvService>(this)),
      vendorElements_(std::make_unique<VendorElementList>()) {
  interfaces_.Install(*this);
  discovery_.Install(*this);
  stations_.Install(*this);
  frames_ = std::make_unique<FrameSource>(*this);
  vendorElements_->Install(*this);
  linkParams_.InstallOn(*this);
}

// Both parts are stopped in the body because members are destroyed only after it ends; a thread
// still running then could reach a lock or map that is already gone.
Adapter::~Adapter() {
  // Their threads report through this adapter.
  frames_.reset();
  discovery_.Stop();
}

void Adapter::SetAir(Air* air) {
  std::lock_guard lock(mu_);
  air_ = air;
}

Air* Adapter::GetAir() const {
  std::lock_guard lock(mu_);
  return air_;
}

void Adapter::SetPeers(std::vector<Peer> peers) { discovery_.SetPeers(std::move(peers)); }
std::vector<Peer> Adapter::Peers() const { return discovery_.Peers(); }
void Adapter::AddInterface(const MacAddress& mac, std::uint32_t bsscfg) {
  interfaces_.Add(mac, bsscfg);
}
bool Adapter::RemoveInterface(const MacAddress& mac, std::uint32_t bsscfg) {
  return interfaces_.Remove(mac, bsscfg);
}
std::optional<MacAddress> Adapter::InterfaceAddress(std::uint32_t bsscfg) const {
  return interfaces_.AddressOf(bsscfg);
}
void Adapter::SetDiscoveryDuration(std::optional<long> ms) { discovery_.SetDuration(ms); }
bool Adapter::DiscoveryRunning() const { return discovery_.Running(); }
std::optional<DiscoveryParams> Adapter::LastDiscoveryParams() const {
  return discovery_.LastParams();
}
std::uint64_t Adapter::DiscoveryCount() const { return discovery_.Count(); }
bool Adapter::CompleteDiscovery() { return discovery_.Complete(); }
void Adapter::SetNextDiscoveryResult(std::vector<std::uint8_t> rawData) {
  discovery_.SetNextResult(std::move(rawData));
}
void Adapter::SetNextDiscoveryStatus(std::uint32_t status) { discovery_.SetNextStatus(status); }

// Writes from the simulation's side: the read-only mark and fixed size are not checked, and both
// stay as they were. Writing "event_msgs" this way changes the mask without telling the frame
// source, which hears only of writes that arrive through Execute.
void Adapter::SetVariable(std::string name, std::vector<std::uint8_t> value) {
  std::lock_guard lock(mu_);
  vars_[std::move(name)].value = std::move(value);
}

// Also pins the size to 4, so a later driver set with, say, 3 bytes is refused and the old value
// stays.
void Adapter::SetU32Variable(std::string name, std::uint32_t value) {
  std::vector<std::uint8_t> bytes;
  AppendLe32(bytes, value);
  std::lock_guard lock(mu_);
  Var& v = vars_[std::move(name)];
  v.value = std::move(bytes);
  v.fixedSize = 4;
}

// The terminating zero is part of the stored value: "abc" is kept, and answered, as 4 bytes. No
// lock is taken here because SetVariable takes it.
void Adapter::SetTextVariable(std::string name, std::string_view text) {
  std::vector<std::uint8_t> bytes;
  AppendText(bytes, text);
  bytes.push_back(0);
  SetVariable(std::move(name), std::move(bytes));
}

// Creates the variable with an empty value when it does not exist; a get then succeeds with no
// data instead of failing with ERROR_NOT_SUPPORTED. Both constraints are replaced together, so
// passing nullopt lifts an earlier fixed size.
void Adapter::ConstrainVariable(const std::string& name, std::optional<std::size_t> fixedSize,
                                bool readOnly) {
  std::lock_guard lock(mu_);
  Var& v = vars_[name];
  v.fixedSize = fixedSize;
  v.readOnly = readOnly;
}

std::optional<std::vector<std::uint8_t>> Adapter::Variable(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second.value;
}

bool Adapter::RemoveVariable(const std::string& name) {
  std::lock_guard lock(mu_);
  return vars_.erase(name) > 0;
}

void Adapter::SetBsscfgVariable(std::uint32_t bsscfg, std::string name,
                                std::vector<std::uint8_t> value) {
  std::lock_guard lock(mu_);
  bsscfgVars_[{bsscfg, std::move(name)}].value = std::move(value);
}

std::optional<std::vector<std::uint8_t>> Adapter::BsscfgVariable(std::uint32_t bsscfg,
                                                                 const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = bsscfgVars_.find({bsscfg, name});
  if (it == bsscfgVars_.end()) return std::nullopt;
  return it->second.value;
}

bool Adapter::RemoveBsscfgVariable(std::uint32_t bsscfg, const std::string& name) {
  std::lock_guard lock(mu_);
  return bsscfgVars_.erase({bsscfg, name}) > 0;
}

// An empty handler unregisters the code, after which Execute refuses that command with
// ERROR_NOT_SUPPORTED.
void Adapter::SetCommandHandler(std::uint32_t code, CommandHandler handler) {
  std::lock_guard lock(mu_);
  if (handler) {
    commands_[code] = std::move(handler);
  } else {
    commands_.erase(code);
  }
}

// A handler hides a stored variable of the same name for gets and sets alike. Removing it with an
// empty handler brings the stored value back into use, unchanged by what the handler did with its
// requests.
void Adapter::SetVariableHandler(std::string name, VariableHandler handler) {
  std::lock_guard lock(mu_);
  if (handler) {
    varHandlers_[std::move(name)] = std::move(handler);
  } else {
    varHandlers_.erase(name);
  }
}

std::vector<std::string> Adapter::VariableHandlerNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, handler] : varHandlers_) names.push_back(name);
  return names;
}

// An empty handler hands service requests back to the built-in IHV service.
void Adapter::SetServiceControlHandler(ServiceControlHandler handler) {
  std::lock_guard lock(mu_);
  serviceHandler_ = std::move(handler);
}

// The order of adding matters: when several rules fire on one request, MatchFault takes the
// earliest.
void Adapter::AddFault(FaultRule rule) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(rule));
}

void Adapter::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::uint64_t Adapter::DriverRequestCount() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::uint8_t> Adapter::BuildEventMessage(std::uint32_t type,
                                                     std::span<const std::uint8_t> data,
                                                     const MacAddress& address) {
  // The length word at 28 has 32 bits; this bound keeps the header and data together within that
  // range too.
  if (data.size() > std::numeric_limits<std::uint32_t>::max() - kEventHeaderSize)
    throw std::length_error("event data too long");
  std::vector<std::uint8_t> msg(kEventHeaderSize + data.size(), 0);
  std::span<std::uint8_t> m(msg);
  // Fixed header fields around the ones a receiver reads: message version 2
  // at 0, status/reason/auth words 0, interface name "qel0" at 38.
  m[1] = 2;
  // Header numbers are big-endian, unlike the little-endian driver variables. For the same reason
  // the version 2 above sits in the second byte of its 16-bit field.
  WriteBe32(m, 12, type);
  WriteBe32(m, 28, static_cast<std::uint32_t>(data.size()));
  std::memcpy(&m[32], address.data(), address.size());
  std::memcpy(&m[38], "qel0", 4);
  if (!data.empty()) std::memcpy(&m[kEventHeaderSize], data.data(), data.size());
  return msg;
}

// Posts whether or not the event mask allows the type; EmitEvent is the variant that asks the mask
// first. Marking received frames lets the sink drop them under load, while other events must be
// delivered.
void Adapter::RaiseEvent(std::uint32_t type, std::span<const std::uint8_t> data,
                         const MacAddress& address) {
  Notification n;
  n.source = WLAN_NOTIFICATION_SOURCE_IHV;
  n.interfaceGuid = guid_;
  n.data = BuildEventMessage(type, data, address);
  n.frame = type == kFrameReceivedEvent;
  notifications_->Post(std::move(n));
}

// The mask is a bit string, lowest bit first in each byte. Type 94 is byte 11 (94 / 8), bit 6 (94
// % 8), so 0x40 in byte 11 enables it. A missing mask, or one too short to reach the byte, counts
// as disabled.
bool Adapter::EventEnabled(std::uint32_t type) const {
  std::lock_guard lock(mu_);
  const auto it = vars_.find("event_msgs");
  if (it == vars_.end()) return false;
  const std::size_t byte = type / 8;
  if (byte >= it->second.value.size()) return false;
  const unsigned bits = it->second.value[byte];
  return (bits >> (type % 8) & 1U) != 0;
}

bool Adapter::EmitEvent(std::uint32_t type, std::span<const std::uint8_t> data,
                        const MacAddress& address) {
  if (!EventEnabled(type)) return false;
  RaiseEvent(type, data, address);
  return true;
}

void Adapter::RaiseNotification(DWORD source, DWORD code, std::vector<std::uint8_t> bytes) {
  Notification n;
  n.source = source;
  n.code = code;
  n.interfaceGuid = guid_;
  n.data = std::move(bytes);
  notifications_->Post(std::move(n));
}

// The caller must hold mu_ for as long as it uses the returned pointer. A bsscfg's own variable
// wins; bsscfg 0 then falls back to the plain variables, while a request on bsscfg 2 without its
// own entry finds nothing.
Adapter::Var* Adapter::FindVar(const DriverRequest& request) {
  if (request.bsscfg) {
    const auto it = bsscfgVars_.find({*request.bsscfg, request.name});
    if (it != bsscfgVars_.end()) return &it->second;
    if (*request.bsscfg != 0) return nullptr;
  }
  const auto it = vars_.find(request.name);
  return it == vars_.end() ? nullptr : &it->second;
}

DriverAnswer Adapter::GetVariable(const DriverRequest& request) {
  std::lock_guard lock(mu_);
  const Var* v = FindVar(request);
  if (v == nullptr) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  return DriverAnswer::Ok(v->value);
}

// A set never creates a variable: an unknown name is refused just like a read-only one. The checks
// come before the assignment, so a refused set leaves the old value.
DriverAnswer Adapter::SetVariableFromRequest(const DriverRequest& request) {
  std::lock_guard lock(mu_);
  Var* v = FindVar(request);
  if (v == nullptr || v->readOnly) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  if (v->fixedSize && request.payload.size() != *v->fixedSize)
    return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  v->value = request.payload;
  return DriverAnswer::Ok();
}

DriverAnswer Adapter::Execute(const DriverRequest& request) {
  // The handler is copied out under the lock, so it stays callable even if it is replaced or
  // removed while it runs.
  CommandHandler handler;
  {
    std::lock_guard lock(mu_);
    if (request.IsVariable()) {
      const auto it = varHandlers_.find(request.name);
      // A variable without a handler is no error here, since it may still be stored; a command has
      // no such fallback and is refused at once.
      if (it != varHandlers_.end()) handler = it->second;
    } else {
      const auto it = commands_.find(request.code);
      if (it == commands_.end()) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
      handler = it->second;
    }
  }
  // Handlers run without the adapter's lock: they may use the adapter.
  if (handler) return handler(request);
  if (request.framing == Framing::Query) return GetVariable(request);
  DriverAnswer answer = SetVariableFromRequest(request);
  // The schedule's clock needs a timer of the world's loop; without one the
  // write fails (the mask stays written: the next write starts the clock).
  if (answer.error == ERROR_SUCCESS && request.name == "event_msgs" && !frames_->OnEventMaskWritten())
    return DriverAnswer::Refuse(ERROR_NOT_ENOUGH_MEMORY);
  return answer;
}

std::optional<FaultRule> Adapter::MatchFault(const DriverRequest& request) {
  std::lock_guard lock(mu_);
  // Every matching rule counts the request, also after an earlier rule has
  // decided, so that each rule's skip and times read the same on their own.
  std::optional<FaultRule> decided;
  for (FaultRule& rule : faults_) {
    if (rule.framing && *rule.framing != request.framing) continue;
    if (rule.variable && (!request.IsVariable() || *rule.variable != request.name)) continue;
    if (rule.command && (request.IsVariable() || *rule.command != request.code)) continue;
    // FaultFires stands before the test of decided so that short-circuiting cannot skip its
    // counting.
    if (FaultFires(rule.seen, rule.skip, rule.times) && !decided) decided = rule;
  }
  return decided;
}

ControlResult Adapter::DriverControl(std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out) {
  // `out` may alias `in`: decode from a copy.
  const std::vector<std::uint8_t> block(in.begin(), in.end());
  {
    // Counted before decoding, so malformed requests are included in DriverRequestCount.
    std::lock_guard lock(mu_);
    ++requests_;
  }
  ControlResult result;
  std::optional<DriverRequest> request = DecodeDriverRequest(block);
  if (!request) {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  const std::size_t header = HeaderSize(request->framing);
  // The answer is written behind a copy of the header: no room for it, no request.
  if (out.size() < header) {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  // Room is what remains for data behind the header: a 100-byte buffer with a 16-byte header
  // leaves 84. It is set before Execute so that handlers can see it.
  request->room = static_cast<std::uint32_t>(out.size() - header);
  const auto writeHeader = [&] { std::memmove(out.data(), block.data(), header); };
  // With a needed length, the header is written back with that length in it, so the caller can
  // size a retry. Without one, the output buffer is left untouched.
  const auto refuse = [&](DWORD error, std::optional<std::uint32_t> needed) {
    result.error = error;
    if (needed) {
      writeHeader();
      WriteLe32(out, NeededLengthOffset(request->framing), *needed);
      result.neededLength = needed;
    }
    return result;
  };

  const std::optional<FaultRule> fault = MatchFault(*request);
  // These two faults answer before Execute, so the request has no effect on the driver's state.
  // NoData and Truncate act on the answer afterwards, when a set or command has already taken
  // effect.
  if (fault && fault->action == FaultAction::Refuse) return refuse(fault->error, std::nullopt);
  if (fault && fault->action == FaultAction::NeedLength) return refuse(fault->error, fault->length);

  DriverAnswer answer = Execute(*request);
  if (answer.error != ERROR_SUCCESS) return refuse(answer.error, answer.neededLength);
  // Sets and plain commands return just the header, whatever data their handler produced.
  const bool answers = request->framing == Framing::Query || request->framing == Framing::CommandQuery;
  if (!answers || (fault && fault->action == FaultAction::NoData)) answer.data.clear();
  if (fault && fault->action == FaultAction::Truncate && answer.data.size() > fault->length)
    answer.data.resize(fault->length);
  // Measured after truncation: with room for 84 bytes, a 120-byte answer is refused with 120 as
  // the needed length, but the same answer cut to 50 succeeds. The request has already run by now,
  // so a retry runs it a second time.
  if (answer.data.size() > request->room)
    return refuse(answer.overflowError, static_cast<std::uint32_t>(answer.data.size()));

  writeHeader();
  if (!answer.data.empty()) std::memcpy(out.data() + header, answer.data.data(), answer.data.size());
  result.bytesReturned = static_cast<DWORD>(header + answer.data.size());
  return result;
}

// A registered handler replaces the IHV service entirely and gets the caller's buffers as they
// are, so it must itself cope with overlapping ones. These requests pass neither the fault rules
// nor the request counter of DriverControl.
ControlResult Adapter::ServiceControl(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> out) {
  ServiceControlHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = serviceHandler_;
  }
  if (!handler) return ihv_->Answer(in, out);
  return handler(in, out);
}

}  // namespace qel::sim
