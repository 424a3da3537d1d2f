// The requests of one connection, each answered by the world's own
// implementation of the call (so results, last errors, trace lines and fault
// rules are those of the embedded world), run on copies of the caller's
// values that travel back in the reply.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "connection.h"
#include "platform/posix/errors.h"
#include "registrations.h"
#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "sim/trace.h"
#include "sim/world.h"

namespace qel::sim::service {

using protocol::Message;
using protocol::Op;

namespace {

// Stands for a non-null reserved pointer of the caller; never dereferenced.
char reservedMarker;

PVOID Reserved(const Message& request) {
  return protocol::Flag(request, "reserved") ? &reservedMarker : nullptr;
}

std::uint64_t Value(const void* h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

HANDLE Handle(std::uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

GUID GuidOf(const Message& m, const char* key) {
  const auto bytes = protocol::Guid16(m, key);
  GUID guid{};
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

Message GuidBytes(const GUID& guid) {
  return protocol::Bin({reinterpret_cast<const std::uint8_t*>(&guid), sizeof guid});
}

Message Result(DWORD result) { return Message{{"ret", result}}; }

std::u16string Wide(const WCHAR* text) {
  std::u16string s;
  if (text == nullptr) return s;
  for (; *text != 0 && s.size() < 1024; ++text) s.push_back(*text);
  return s;
}

Message WideBytes(const std::u16string& s) {
  return protocol::Bin({reinterpret_cast<const std::uint8_t*>(s.data()), s.size() * 2});
}

}  // namespace

Message Connection::Dispatch(Op op, const Message& request) {
  // The world call acts on the program's host.
  std::optional<World::HostScope> scope;
  if (!host_.empty()) scope.emplace(host_);
  switch (op) {
    case Op::WlanOpenHandle: return OpenHandle(request);
    case Op::WlanCloseHandle: return CloseHandle(request);
    case Op::WlanRegisterNotification: return RegisterNotification(request);
    case Op::WlanIhvControl: return IhvControl(request);
    case Op::WlanEnumInterfaces: return EnumInterfaces(request);
    case Op::GetAdaptersAddresses: return AdaptersAddresses(request);
    case Op::SetupDiGetClassDevsW: return ClassDevs(request);
    case Op::SetupDiEnumDeviceInfo: return EnumDeviceInfo(request);
    case Op::SetupDiGetDevicePropertyW: return DeviceProperty(request);
    case Op::SetupDiDestroyDeviceInfoList: return DestroyDeviceInfoList(request);
    case Op::NeverReturns: return NeverReturns(request);
    case Op::Status: {
      Message reply = service_.Status(this);
      reply["ret"] = 0u;
      return reply;
    }
    case Op::Stop: return Result(ERROR_SUCCESS);
    case Op::Medium: return MediumControl(request);
    case Op::Hello: break;
  }
  throw protocol::ProtocolError("unexpected request");
}

Message Connection::OpenHandle(const Message& request) {
  // The bound is checked before the world opens anything, and the count is
  // only ever raised by this connection's requests, which run one at a time.
  if (HandleCount() >= kMaxHandles) return Result(ERROR_NOT_ENOUGH_MEMORY);
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  const DWORD result =
      WlanOpenHandle(protocol::U32(request, "version"), Reserved(request),
                     protocol::Flag(request, "negotiated") ? &negotiated : nullptr,
                     protocol::Flag(request, "handle") ? &handle : nullptr);
  Message reply = Result(result);
  if (result == ERROR_SUCCESS) {
    std::lock_guard lock(mu_);
    handles_.insert(Value(handle));
    reply["handle"] = Value(handle);
    reply["negotiated"] = negotiated;
  }
  return reply;
}

Message Connection::CloseHandle(const Message& request) {
  const std::uint64_t handle = protocol::U64(request, "handle");
  // A handle of another program is no handle of this one.
  if (handle != 0 && !Owns(handle)) return Result(ERROR_INVALID_HANDLE);
  const DWORD result = WlanCloseHandle(Handle(handle), Reserved(request));
  if (result == ERROR_SUCCESS) {
    std::uint64_t number = 0;
    {
      std::lock_guard lock(mu_);
      handles_.erase(handle);
      if (const auto it = registrations_.find(handle); it != registrations_.end()) {
        number = it->second;
        registrations_.erase(it);
      }
    }
    // No callback of the handle runs any more: its number can go.
    if (number != 0) Registrations::Instance().Remove(number);
  }
  return Result(result);
}

Message Connection::RegisterNotification(const Message& request) {
  const std::uint64_t handle = protocol::U64(request, "handle");
  if (handle != 0 && !Owns(handle)) return Result(ERROR_INVALID_HANDLE);
  PVOID context = nullptr;
  if (handle != 0) {
    // One number per handle, kept until the handle closes: a callback may
    // still run with it while a new registration replaces the old. The
    // world holds only the number (registrations.h says why).
    std::lock_guard lock(mu_);
    auto& number = registrations_[handle];
    if (number == 0) number = Registrations::Instance().Add(shared_from_this(), handle);
    context = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(number));
  }
  DWORD previous = 0;
  const bool wantsPrevious = protocol::Flag(request, "previous");
  const DWORD result = WlanRegisterNotification(
      Handle(handle), protocol::U32(request, "source"),
      protocol::Flag(request, "ignore_duplicate") ? TRUE : FALSE,
      protocol::Flag(request, "callback") ? Registrations::Forward : nullptr, context,
      Reserved(request),
      wantsPrevious ? &previous : nullptr);
  Message reply = Result(result);
  if (wantsPrevious) reply["previous"] = previous;
  return reply;
}

Message Connection::IhvControl(const Message& request) {
  const std::uint64_t handle = protocol::U64(request, "handle");
  if (handle != 0 && !Owns(handle)) return Result(ERROR_INVALID_HANDLE);
  const bool hasInterface = protocol::Flag(request, "has_interface");
  const GUID guid = hasInterface ? GuidOf(request, "interface") : GUID{};
  const DWORD inSize = protocol::U32(request, "in_size");
  const DWORD outSize = protocol::U32(request, "out_size");
  if (outSize > protocol::kMaxPayload) throw protocol::ProtocolError("answer room too large");
  const bool hasIn = protocol::Flag(request, "has_in");
  const bool hasOut = protocol::Flag(request, "has_out");
  const bool shared = protocol::Flag(request, "shared");
  protocol::Bytes in;
  if (hasIn) {
    in = protocol::Binary(request, "in", protocol::kMaxPayload);
    if (in.size() != inSize) throw protocol::ProtocolError("input size differs from its bytes");
  }
  protocol::Bytes out;
  if (hasOut && shared) {
    if (!hasIn) throw protocol::ProtocolError("shared buffer without input");
    in.resize(std::max<std::size_t>(in.size(), outSize));
  } else if (hasOut) {
    out = protocol::Binary(request, "out", protocol::kMaxPayload);
    if (out.size() != outSize) throw protocol::ProtocolError("answer room differs from its bytes");
  }
  // Room for the zero-size case, so that a present buffer is never null.
  if (in.empty() && hasIn) in.reserve(1);
  if (out.empty() && hasOut && !shared) out.reserve(1);
  DWORD returned = protocol::U32(request, "returned");
  const bool hasReturned = protocol::Flag(request, "has_returned");
  PVOID inBuffer = hasIn ? in.data() : nullptr;
  PVOID outBuffer = !hasOut ? nullptr : shared ? in.data() : out.data();
  // A discovery that this request starts is this program's: it ends when the
  // program ends before it does (CleanUp).
  const auto adapter = hasInterface ? World::Instance().FindAdapterShared(guid) : nullptr;
  const std::uint64_t discoveries = adapter ? adapter->DiscoveryCount() : 0;
  const DWORD result =
      WlanIhvControl(Handle(handle), hasInterface ? &guid : nullptr,
                     static_cast<WLAN_IHV_CONTROL_TYPE>(protocol::U32(request, "type")), inSize,
                     inBuffer, outSize, outBuffer, hasReturned ? &returned : nullptr);
  if (adapter && result == ERROR_SUCCESS && adapter->DiscoveryCount() == discoveries + 1 &&
      adapter->DiscoveryRunning()) {
    std::lock_guard lock(mu_);
    discovery_ = std::make_pair(guid, discoveries + 1);
  }
  Message reply = Result(result);
  reply["returned"] = returned;
  if (hasOut) {
    const auto* p = static_cast<const std::uint8_t*>(outBuffer);
    reply["out"] = protocol::Bin({p, outSize});
  }
  return reply;
}

Message Connection::EnumInterfaces(const Message& request) {
  const std::uint64_t handle = protocol::U64(request, "handle");
  if (handle != 0 && !Owns(handle)) return Result(ERROR_INVALID_HANDLE);
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  const DWORD result = WlanEnumInterfaces(Handle(handle), Reserved(request),
                                          protocol::Flag(request, "has_list") ? &list : nullptr);
  Message reply = Result(result);
  if (result == ERROR_SUCCESS) {
    Message items = Message::array();
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
      const WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
      std::size_t n = 0;
      while (n < WLAN_MAX_NAME_LENGTH - 1 && info.strInterfaceDescription[n] != 0) ++n;
      items.push_back(
          {{"guid", GuidBytes(info.InterfaceGuid)},
           {"description",
            protocol::Bin({reinterpret_cast<const std::uint8_t*>(info.strInterfaceDescription),
                           n * sizeof(WCHAR)})},
           {"state", static_cast<std::uint32_t>(info.isState)}});
    }
    WlanFreeMemory(list);
    reply["interfaces"] = std::move(items);
  }
  return reply;
}

Message Connection::AdaptersAddresses(const Message& request) {
  const bool hasBuffer = protocol::Flag(request, "has_buffer");
  const bool hasSize = protocol::Flag(request, "has_size");
  // The records are laid out again in the caller's buffer; here they need
  // room of the caller's size, up to the payload limit.
  const ULONG sizeIn = std::min<ULONG>(protocol::U32(request, "size"),
                                      static_cast<ULONG>(protocol::kMaxPayload));
  ULONG size = sizeIn;
  std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 2);
  auto* base = reinterpret_cast<BYTE*>(storage.data());
  // A caller's misaligned buffer stays misaligned.
  if (!protocol::Flag(request, "aligned")) base += 1;
  auto* buffer = hasBuffer ? reinterpret_cast<PIP_ADAPTER_ADDRESSES>(base) : nullptr;
  const ULONG result =
      GetAdaptersAddresses(protocol::U32(request, "family"), protocol::U32(request, "flags"),
                           Reserved(request), buffer, hasSize ? &size : nullptr);
  Message reply = Result(result);
  // The caller's size changes only where the call changed it.
  if (hasSize && size != sizeIn) reply["size"] = size;
  if (result == ERROR_SUCCESS && buffer != nullptr) {
    Message adapters = Message::array();
    for (const IP_ADAPTER_ADDRESSES* a = buffer; a != nullptr; a = a->Next) {
      const std::string name = a->AdapterName != nullptr ? a->AdapterName : "";
      adapters.push_back(
          {{"name", protocol::Bin({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})},
           {"address", protocol::Bin({a->PhysicalAddress,
                                      std::min<std::size_t>(a->PhysicalAddressLength, 8)})},
           {"description", WideBytes(Wide(a->Description))},
           {"friendly_name", WideBytes(Wide(a->FriendlyName))},
           {"dns_suffix", WideBytes(Wide(a->DnsSuffix))},
           {"if_index", a->IfIndex},
           {"if_type", a->IfType},
           {"mtu", a->Mtu},
           {"oper_status", static_cast<std::uint32_t>(a->OperStatus)}});
    }
    reply["adapters"] = std::move(adapters);
  }
  return reply;
}

Message Connection::ClassDevs(const Message& request) {
  // As for handles: checked first, exact since this connection's requests
  // run one at a time.
  if (DeviceSets() >= kMaxDeviceSets) return Result(ERROR_NOT_ENOUGH_MEMORY);
  const bool hasClass = protocol::Flag(request, "has_class");
  const GUID cls = hasClass ? GuidOf(request, "class") : GUID{};
  std::u16string enumerator;
  const bool hasEnumerator = protocol::Flag(request, "has_enumerator");
  if (hasEnumerator) {
    const protocol::Bytes b = protocol::Binary(request, "enumerator", protocol::kMaxText);
    enumerator.resize(b.size() / 2);
    if (!enumerator.empty()) std::memcpy(enumerator.data(), b.data(), enumerator.size() * 2);
  }
  const HDEVINFO set = SetupDiGetClassDevsW(hasClass ? &cls : nullptr,
                                            hasEnumerator ? enumerator.c_str() : nullptr, nullptr,
                                            protocol::U32(request, "flags"));
  if (set == INVALID_HANDLE_VALUE) return Result(GetLastError());
  std::lock_guard lock(mu_);
  sets_.insert(Value(set));
  Message reply = Result(ERROR_SUCCESS);
  reply["set"] = Value(set);
  return reply;
}

namespace {

bool ReadRecord(const Message& request, SP_DEVINFO_DATA* data) {
  if (!protocol::Flag(request, "has_data")) return false;
  data->cbSize = protocol::U32(request, "cb_size");
  data->ClassGuid = GuidOf(request, "class");
  data->DevInst = protocol::U32(request, "dev_inst");
  data->Reserved = static_cast<ULONG_PTR>(protocol::U64(request, "reserved"));
  return true;
}

// A set of another program is no set of this one.
bool Foreign(const Connection& c, std::uint64_t set, bool owns) {
  (void)c;
  return set != 0 && set != Value(INVALID_HANDLE_VALUE) && !owns;
}

}  // namespace

Message Connection::EnumDeviceInfo(const Message& request) {
  const std::uint64_t set = protocol::U64(request, "set");
  if (Foreign(*this, set, OwnsSet(set))) return Result(ERROR_INVALID_HANDLE);
  SP_DEVINFO_DATA data{};
  const bool hasData = ReadRecord(request, &data);
  const BOOL ok = SetupDiEnumDeviceInfo(reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(set)),
                                        protocol::U32(request, "index"),
                                        hasData ? &data : nullptr);
  Message reply = Result(ok ? ERROR_SUCCESS : GetLastError());
  if (ok) {
    reply["class"] = GuidBytes(data.ClassGuid);
    reply["dev_inst"] = data.DevInst;
    reply["reserved"] = static_cast<std::uint64_t>(data.Reserved);
  }
  return reply;
}

Message Connection::DeviceProperty(const Message& request) {
  const std::uint64_t set = protocol::U64(request, "set");
  if (Foreign(*this, set, OwnsSet(set))) return Result(ERROR_INVALID_HANDLE);
  SP_DEVINFO_DATA data{};
  const bool hasData = ReadRecord(request, &data);
  DEVPROPKEY key{};
  const bool hasKey = protocol::Flag(request, "has_key");
  if (hasKey) {
    key.fmtid = GuidOf(request, "fmtid");
    key.pid = protocol::U32(request, "pid");
  }
  const DWORD room = protocol::U32(request, "buffer_size");
  if (room > protocol::kMaxPayload) throw protocol::ProtocolError("property room too large");
  const bool hasBuffer = protocol::Flag(request, "has_buffer");
  protocol::Bytes buffer(hasBuffer ? std::max<DWORD>(room, 1) : 0);
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  const bool hasType = protocol::Flag(request, "has_type");
  const bool hasRequired = protocol::Flag(request, "has_required");
  const BOOL ok = SetupDiGetDevicePropertyW(
      reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(set)), hasData ? &data : nullptr,
      hasKey ? &key : nullptr, hasType ? &type : nullptr, hasBuffer ? buffer.data() : nullptr,
      room, &required, protocol::U32(request, "flags"));
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  Message reply = Result(error);
  // What the call stored: the type and size on success or a short buffer,
  // the value on success.
  if (error == ERROR_SUCCESS || error == ERROR_INSUFFICIENT_BUFFER) {
    if (hasType) reply["type"] = type;
    if (hasRequired) reply["required"] = required;
  }
  if (ok && hasBuffer) {
    reply["value"] = protocol::Bin({buffer.data(), std::min<std::size_t>(required, room)});
  }
  return reply;
}

Message Connection::DestroyDeviceInfoList(const Message& request) {
  const std::uint64_t set = protocol::U64(request, "set");
  if (Foreign(*this, set, OwnsSet(set))) return Result(ERROR_INVALID_HANDLE);
  const BOOL ok = SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(set)));
  if (ok) {
    std::lock_guard lock(mu_);
    sets_.erase(set);
  }
  return Result(ok ? ERROR_SUCCESS : GetLastError());
}

Message Connection::NeverReturns(const Message& request) {
  const std::uint64_t handle = protocol::U64(request, "handle");
  const std::string call = protocol::Text(request, "call", 64);
  if (call != protocol::CallName(Op::WlanCloseHandle) &&
      call != protocol::CallName(Op::WlanRegisterNotification))
    throw protocol::ProtocolError("not a call that waits for callbacks");
  if (!Owns(handle)) return Result(ERROR_INVALID_HANDLE);
  const std::string note = protocol::Text(request, "note", protocol::kMaxText);
  TraceRecord rec;
  rec.call = call;
  rec.handle = handle;
  rec.result = ERROR_POSSIBLE_DEADLOCK;
  rec.note = note.empty() ? "inside_callback=never_returns" : note + ",inside_callback=never_returns";
  World::Instance().GetTrace().Record(std::move(rec));
  return Result(ERROR_POSSIBLE_DEADLOCK);
}

}  // namespace qel::sim::service
