// The requests of one connection, as the frame decoded them from their
// declaration (sim/protocol/calls.h), each answered by the world's own
// implementation of the call (the embedded backend, sim/call_backend.h), so
// that results, last errors, trace lines and fault rules are those of the
// embedded world. The calls run on copies of the caller's values, which
// travel back in the reply.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "connection.h"
#include "platform/posix/errors.h"
#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "registrations.h"
#include "sim/call_backend.h"
#include "sim/world.h"
#include "world_calls.h"

namespace qel::sim::service {

using protocol::Message;
using protocol::Op;

namespace {

// Stands for a non-null reserved pointer of the caller; never dereferenced.
char reservedMarker;

// Only whether the pointer was null crosses the connection, so a present one is replaced by the
// marker's address and the world can still tell the two cases apart.
PVOID Reserved(bool passed) { return passed ? &reservedMarker : nullptr; }

// Handles and sets travel and are listed as 64-bit numbers; ClientHandle and SetHandle turn them
// back for the world's calls.
std::uint64_t Value(const void* h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

HANDLE ClientHandle(std::uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

HDEVINFO SetHandle(std::uint64_t value) {
  return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(value));
}

// Copies byte for byte, so the program and the service must share the memory layout of a GUID; the
// assertion guards the size for GuidBytes as well.
GUID GuidOf(const protocol::Guid& bytes) {
  GUID guid{};
  static_assert(sizeof guid == sizeof bytes);
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

protocol::Guid GuidBytes(const GUID& guid) {
  protocol::Guid bytes{};
  std::memcpy(bytes.data(), &guid, sizeof guid);
  return bytes;
}

// Builds a reply that carries only a result code. Several handlers also pass ERROR_SUCCESS through
// it, either as the whole answer or before filling in the other fields.
template <class Reply>
Reply Failed(DWORD error) {
  Reply reply;
  reply.ret = error;
  return reply;
}

// Yields the text's raw bytes without its terminator: "eth0" becomes 8 bytes. A null text gives
// the same empty result as an empty one, and the scan stops at kMaxAdapterText bytes even if no
// terminator has been found.
protocol::Bytes WideBytes(const WCHAR* text) {
  protocol::Bytes bytes;
  if (text == nullptr) return bytes;
  std::size_t n = 0;
  while (n < protocol::kMaxAdapterText / sizeof(WCHAR) && text[n] != 0) ++n;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  bytes.assign(p, p + n * sizeof(WCHAR));
  return bytes;
}

// The world's answers, for the program's host (the connection's scope).
EmbeddedBackend& Answers() { return WorldBackend(); }

// Request types for which no Handle overload exists. Dispatch tests this at compile time, since
// calling Handle with one of them inside the visitor would not compile.
template <class T>
inline constexpr bool kNoHandler =
    std::is_same_v<T, protocol::Empty> || std::is_same_v<T, protocol::HelloCall::Request>;

}  // namespace

// Runs on the loop thread, or on the slow lane for status and medium requests. A ProtocolError
// thrown here or in a handler means the request itself is malformed, unlike a failed call, whose
// error code goes back in the reply.
protocol::Bytes Connection::Dispatch(const protocol::AnyRequest& request) {
  // The world call acts on the program's host.
  std::optional<World::HostScope> scope;
  // An empty host means the world's first, which needs no scope. host_ is read without mu_ because
  // the hello writes it once, before any request runs. The scope lasts until Dispatch returns, so
  // it covers the handler too.
  if (!host_.empty()) scope.emplace(host_);
  switch (protocol::OpOf(request)) {
    case Op::Status: {
      Message reply = service_.Status(this);
      // Status is built as a keyed message rather than a declared reply, so its success code has
      // to be added by hand.
      reply[std::string(protocol::kResultKey)] = 0u;
      return protocol::Encode(reply);
    }
    // Only the acknowledgement is produced here; nothing in this function stops the service.
    case Op::Stop: return protocol::ToBytes(protocol::StopCall::Reply{});
    case Op::Hello: throw protocol::ProtocolError("unexpected request");
    default: break;
  }
  return std::visit(
      [this](const auto& r) -> protocol::Bytes {
        if constexpr (kNoHandler<std::decay_t<decltype(r)>>) {
          throw protocol::ProtocolError("unexpected request");
        } else {
          // Written straight to the wire's bytes, without a map between.
          return protocol::ToBytes(Handle(r));
        }
      },
      request);
}

protocol::WlanOpenHandleCall::Reply Connection::Handle(
    const protocol::WlanOpenHandleCall::Request& r) {
  using Reply = protocol::WlanOpenHandleCall::Reply;
  // The program's place is taken before the world opens anything, so that
  // its connections together never hold more than the bound.
  if (!Reserve(&ProgramBudget::handles, HandleCount(), kMaxHandles))
    return Failed<Reply>(ERROR_NOT_ENOUGH_MEMORY);
  // Each out pointer is passed on only if the caller gave one, so the world itself judges missing
  // arguments.
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  Reply reply;
  reply.ret = Answers().WlanOpenHandle(r.version, Reserved(r.reserved),
                                     r.negotiated ? &negotiated : nullptr,
                                     r.handle ? &handle : nullptr);
  // Stays false when the open failed or the value was already listed. In both cases the list did
  // not grow, so the place reserved above is given back and the count keeps matching handles_.
  bool kept = false;
  if (reply.ret == ERROR_SUCCESS) {
    // Taken only after the world's call has returned, so the status can read the lists while the
    // call runs.
    std::lock_guard lock(mu_);
    kept = handles_.insert(Value(handle)).second;
    reply.handle = Value(handle);
    reply.negotiated = negotiated;
  }
  if (!kept) Release(&ProgramBudget::handles, 1);
  return reply;
}

protocol::WlanCloseHandleCall::Reply Connection::Handle(
    const protocol::WlanCloseHandleCall::Request& r) {
  using Reply = protocol::WlanCloseHandleCall::Reply;
  // A handle of another program is no handle of this one.
  if (r.handle != 0 && !Owns(r.handle)) return Failed<Reply>(ERROR_INVALID_HANDLE);
  // A zero handle gets this far on purpose, so that the world gives its own answer for it. mu_ is
  // not held during the call.
  const DWORD result = Answers().WlanCloseHandle(ClientHandle(r.handle), Reserved(r.reserved));
  if (result == ERROR_SUCCESS) {
    // Zero means that the handle never had a registration. The number is taken out of the map
    // under the lock and removed from the table after the lock is released.
    std::uint64_t number = 0;
    {
      std::lock_guard lock(mu_);
      // The place is freed only if the handle was really listed, so one open can never be released
      // twice.
      if (handles_.erase(r.handle) != 0) Release(&ProgramBudget::handles, 1);
      if (const auto it = registrations_.find(r.handle); it != registrations_.end()) {
        number = it->second;
        registrations_.erase(it);
      }
    }
    // No callback of the handle runs any more: its number can go.
    if (number != 0) Registrations::Instance().Remove(number);
  }
  return Failed<Reply>(result);
}

protocol::WlanRegisterNotificationCall::Reply Connection::Handle(
    const protocol::WlanRegisterNotificationCall::Request& r) {
  using Reply = protocol::WlanRegisterNotificationCall::Reply;
  if (r.handle != 0 && !Owns(r.handle)) return Failed<Reply>(ERROR_INVALID_HANDLE);
  PVOID context = nullptr;
  if (r.handle != 0) {
    // One number per handle, kept until the handle closes: a callback may
    // still run with it while a new registration replaces the old. The
    // world holds only the number (registrations.h says why).
    std::lock_guard lock(mu_);
    // A first registration finds a fresh zero entry and gets a number from the table; later ones
    // on the same handle reuse it. The entry stays even if the world's call below fails, and goes
    // when the handle closes.
    auto& number = registrations_[r.handle];
    if (number == 0) number = Registrations::Instance().Add(shared_from_this(), r.handle);
    context = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(number));
  }
  DWORD previous = 0;
  Reply reply;
  // The program's own callback is never called from here: its presence only selects Forward, which
  // the world calls with the number as context. Without a callback the world gets null.
  reply.ret = Answers().WlanRegisterNotification(
      ClientHandle(r.handle), r.source, r.ignoreDuplicate ? TRUE : FALSE,
      r.callback ? Registrations::Forward : nullptr, context, Reserved(r.reserved),
      r.previous ? &previous : nullptr);
  // Sent back whatever the result; it is 0 if the call wrote nothing.
  if (r.previous) reply.previous = previous;
  return reply;
}

protocol::WlanIhvControlCall::Reply Connection::Handle(
    const protocol::WlanIhvControlCall::Request& r) {
  using Reply = protocol::WlanIhvControlCall::Reply;
  if (r.handle != 0 && !Owns(r.handle)) return Failed<Reply>(ERROR_INVALID_HANDLE);
  // The empty GUID is only a placeholder: without an interface the world is given a null pointer
  // below.
  const GUID guid = r.hasInterface ? GuidOf(*r.interfaceGuid) : GUID{};
  const DWORD outSize = r.outSize;
  // Checked before any buffer is sized, because outSize is the program's number and the shared
  // case below allocates that much.
  if (outSize > protocol::kMaxPayload) throw protocol::ProtocolError("answer room too large");
  protocol::Bytes in;
  if (r.hasIn) {
    in = *r.in;
    // The world is told r.inSize as the length of these bytes, so a larger value would make it
    // read past their end.
    if (in.size() != r.inSize) throw protocol::ProtocolError("input size differs from its bytes");
  }
  protocol::Bytes out;
  // The caller passed one buffer for both input and answer, and the world must see the same
  // overlap. With 16 bytes of input and an answer room of 64, the copy grows to 64 bytes, both
  // pointers refer to it, and the input size given to the world is still 16.
  if (r.hasOut && r.shared) {
    if (!r.hasIn) throw protocol::ProtocolError("shared buffer without input");
    in.resize(std::max<std::size_t>(in.size(), outSize));
  } else if (r.hasOut) {
    if (!r.out) throw protocol::ProtocolError("missing field out");
    out = *r.out;
    // outSize bytes are copied from this buffer into the reply, so it must hold exactly that many.
    if (out.size() != outSize) throw protocol::ProtocolError("answer room differs from its bytes");
  }
  // Room for the zero-size case, so that a present buffer is never null.
  if (in.empty() && r.hasIn) in.reserve(1);
  if (out.empty() && r.hasOut && !r.shared) out.reserve(1);
  // Starts with the caller's value, so a call that leaves it alone sends the same value back.
  DWORD returned = r.returned;
  PVOID inBuffer = r.hasIn ? in.data() : nullptr;
  PVOID outBuffer = !r.hasOut ? nullptr : r.shared ? in.data() : out.data();
  // A discovery that this request starts is this program's: it ends when the
  // program ends before it does (CleanUp).
  const auto adapter = r.hasInterface ? Answers().GetWorld().FindAdapterShared(guid) : nullptr;
  // Read before the call, because the new discovery is recognised by comparing the count
  // afterwards.
  const std::uint64_t discoveries = adapter ? adapter->DiscoveryCount() : 0;
  Reply reply;
  reply.ret = Answers().WlanIhvControl(ClientHandle(r.handle), r.hasInterface ? &guid : nullptr,
                                     static_cast<WLAN_IHV_CONTROL_TYPE>(r.type), r.inSize,
                                     inBuffer, outSize, outBuffer,
                                     r.hasReturned ? &returned : nullptr);
  // If the count was 4 and is now 5 with a discovery still running, number 5 is recorded as this
  // program's. Any other count, or a discovery that has already ended, leaves discovery_ as it
  // was.
  if (adapter && reply.ret == ERROR_SUCCESS && adapter->DiscoveryCount() == discoveries + 1 &&
      adapter->DiscoveryRunning()) {
    std::lock_guard lock(mu_);
    discovery_ = std::make_pair(guid, discoveries + 1);
  }
  reply.returned = returned;
  // The whole room goes back even when the call failed, so bytes the world did not touch return as
  // the caller sent them. In the shared case this is the start of the input copy.
  if (r.hasOut) {
    const auto* p = static_cast<const std::uint8_t*>(outBuffer);
    reply.out.emplace(p, p + outSize);
  }
  return reply;
}

protocol::WlanEnumInterfacesCall::Reply Connection::Handle(
    const protocol::WlanEnumInterfacesCall::Request& r) {
  using Reply = protocol::WlanEnumInterfacesCall::Reply;
  if (r.handle != 0 && !Owns(r.handle)) return Failed<Reply>(ERROR_INVALID_HANDLE);
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  Reply reply;
  reply.ret = Answers().WlanEnumInterfaces(ClientHandle(r.handle), Reserved(r.reserved),
                                         r.hasList ? &list : nullptr);
  if (reply.ret == ERROR_SUCCESS) {
    // The list is set even when there are no interfaces, so an empty result differs from a failed
    // call, which carries none.
    auto& items = reply.interfaces.emplace();
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
      const WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
      // Counts characters up to the terminator, or to one less than the array's length if there is
      // none.
      std::size_t n = 0;
      while (n < WLAN_MAX_NAME_LENGTH - 1 && info.strInterfaceDescription[n] != 0) ++n;
      const auto* text = reinterpret_cast<const std::uint8_t*>(info.strInterfaceDescription);
      items.push_back({GuidBytes(info.InterfaceGuid), protocol::Bytes(text, text + n * sizeof(WCHAR)),
                       static_cast<std::uint32_t>(info.isState)});
    }
    // The list was allocated by the world's call and is freed once its entries are copied; a
    // failed call leaves nothing to free here.
    Answers().WlanFreeMemory(list);
  }
  return reply;
}

protocol::GetAdaptersAddressesCall::Reply Connection::Handle(
    const protocol::GetAdaptersAddressesCall::Request& r) {
  using Reply = protocol::GetAdaptersAddressesCall::Reply;
  // The records are laid out again in the caller's buffer; here they need
  // room of the caller's size, up to the payload limit.
  const ULONG sizeIn = std::min<ULONG>(r.size, static_cast<ULONG>(protocol::kMaxPayload));
  ULONG size = sizeIn;
  // Two extra units cover the division's remainder and the one-byte shift below. With 32-byte
  // units, a size of 100 gives 3 + 2 units, or 160 bytes. A size of 0 still yields a real address,
  // so a present buffer is not null.
  std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 2);
  auto* base = reinterpret_cast<BYTE*>(storage.data());
  // A caller's misaligned buffer stays misaligned.
  if (!r.aligned) base += 1;
  auto* buffer = r.hasBuffer ? reinterpret_cast<PIP_ADAPTER_ADDRESSES>(base) : nullptr;
  Reply reply;
  reply.ret = Answers().GetAdaptersAddresses(r.family, r.flags, Reserved(r.reserved), buffer,
                                           r.hasSize ? &size : nullptr);
  // The caller's size changes only where the call changed it.
  if (r.hasSize && size != sizeIn) reply.size = size;
  // The records and the texts they point to may lie in storage, which ends with this function, so
  // everything is copied into the reply by value.
  if (reply.ret == ERROR_SUCCESS && buffer != nullptr) {
    auto& adapters = reply.adapters.emplace();
    for (const IP_ADAPTER_ADDRESSES* a = buffer; a != nullptr; a = a->Next) {
      protocol::GetAdaptersAddressesCall::Adapter entry;
      if (a->AdapterName != nullptr) {
        const std::size_t n = std::strlen(a->AdapterName);
        entry.name.assign(a->AdapterName, a->AdapterName + n);
      }
      // The stated length is capped, so no more than kMaxAddressBytes are taken from the record's
      // array.
      entry.address.assign(a->PhysicalAddress,
                           a->PhysicalAddress + std::min<std::size_t>(a->PhysicalAddressLength,
                                                                      protocol::kMaxAddressBytes));
      entry.description = WideBytes(a->Description);
      entry.friendlyName = WideBytes(a->FriendlyName);
      entry.dnsSuffix = WideBytes(a->DnsSuffix);
      entry.ifIndex = a->IfIndex;
      entry.ifType = a->IfType;
      entry.mtu = a->Mtu;
      entry.operStatus = static_cast<std::uint32_t>(a->OperStatus);
      adapters.push_back(std::move(entry));
    }
  }
  return reply;
}

protocol::SetupDiGetClassDevsWCall::Reply Connection::Handle(
    const protocol::SetupDiGetClassDevsWCall::Request& r) {
  using Reply = protocol::SetupDiGetClassDevsWCall::Reply;
  // As for handles: the program's place is taken first.
  if (!Reserve(&ProgramBudget::deviceSets, DeviceSets(), kMaxDeviceSets))
    return Failed<Reply>(ERROR_NOT_ENOUGH_MEMORY);
  const GUID cls = r.hasClass ? GuidOf(*r.cls) : GUID{};
  std::u16string enumerator;
  if (r.hasEnumerator) {
    // The field's size is in bytes: 6 bytes make 3 characters, and an odd last byte is dropped.
    // c_str() supplies the terminator the world expects.
    enumerator.resize(r.enumerator->size() / 2);
    if (!enumerator.empty())
      std::memcpy(enumerator.data(), r.enumerator->data(), enumerator.size() * 2);
  }
  const HDEVINFO set = Answers().SetupDiGetClassDevsW(
      r.hasClass ? &cls : nullptr, r.hasEnumerator ? enumerator.c_str() : nullptr, r.flags);
  if (set == INVALID_HANDLE_VALUE) {
    // Read at once, before Release or anything else can change the thread's last error.
    const DWORD error = GetLastError();
    Release(&ProgramBudget::deviceSets, 1);
    return Failed<Reply>(error);
  }
  std::lock_guard lock(mu_);
  // A set value already listed adds no entry, so its extra place is given back.
  if (!sets_.insert(Value(set)).second) Release(&ProgramBudget::deviceSets, 1);
  Reply reply;
  reply.set = Value(set);
  return reply;
}

namespace {

// Returns false when the caller passed no record, and the handlers then hand the world a null
// pointer. The optional fields are read only after that check. cbSize is carried over as the
// caller set it, not replaced by the local size.
bool ReadRecord(const protocol::DeviceRecord& record, SP_DEVINFO_DATA* data) {
  if (!record.hasData) return false;
  data->cbSize = *record.cbSize;
  data->ClassGuid = GuidOf(*record.cls);
  data->DevInst = *record.devInst;
  data->Reserved = static_cast<ULONG_PTR>(*record.reserved);
  return true;
}

// A set of another program is no set of this one.
bool Foreign(std::uint64_t set, bool owns) {
  // Zero and INVALID_HANDLE_VALUE belong to nobody, so they are let through and the world answers
  // them itself.
  return set != 0 && set != Value(INVALID_HANDLE_VALUE) && !owns;
}

}  // namespace

protocol::SetupDiEnumDeviceInfoCall::Reply Connection::Handle(
    const protocol::SetupDiEnumDeviceInfoCall::Request& r) {
  using Reply = protocol::SetupDiEnumDeviceInfoCall::Reply;
  if (Foreign(r.set, OwnsSet(r.set))) return Failed<Reply>(ERROR_INVALID_HANDLE);
  SP_DEVINFO_DATA data{};
  const bool hasData = ReadRecord(r.record, &data);
  const BOOL ok = Answers().SetupDiEnumDeviceInfo(SetHandle(r.set), r.index, hasData ? &data : nullptr);
  // The last error is fetched only on failure, directly after the call, as success does not define
  // it.
  Reply reply = Failed<Reply>(ok ? ERROR_SUCCESS : GetLastError());
  if (ok) {
    // Only the fields the call fills travel back; cbSize stays the caller's own.
    reply.cls = GuidBytes(data.ClassGuid);
    reply.devInst = data.DevInst;
    reply.reserved = static_cast<std::uint64_t>(data.Reserved);
  }
  return reply;
}

protocol::SetupDiGetDevicePropertyWCall::Reply Connection::Handle(
    const protocol::SetupDiGetDevicePropertyWCall::Request& r) {
  using Reply = protocol::SetupDiGetDevicePropertyWCall::Reply;
  if (Foreign(r.set, OwnsSet(r.set))) return Failed<Reply>(ERROR_INVALID_HANDLE);
  SP_DEVINFO_DATA data{};
  const bool hasData = ReadRecord(r.record, &data);
  DEVPROPKEY key{};
  if (r.hasKey) {
    key.fmtid = GuidOf(*r.fmtid);
    key.pid = *r.pid;
  }
  const DWORD room = r.bufferSize;
  // Refused before the buffer is allocated, since the size comes from the program.
  if (room > protocol::kMaxPayload) throw protocol::ProtocolError("property room too large");
  // At least one byte, so that a present buffer with no room still has an address; the world is
  // told the true room, 0.
  protocol::Bytes buffer(r.hasBuffer ? std::max<DWORD>(room, 1) : 0);
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  // The required size is always asked for, even if the caller did not want it, because the value
  // is cut to it below. Whether the caller sees it is decided by hasRequired.
  const BOOL ok = Answers().SetupDiGetDevicePropertyW(
      SetHandle(r.set), hasData ? &data : nullptr, r.hasKey ? &key : nullptr,
      r.hasType ? &type : nullptr, r.hasBuffer ? buffer.data() : nullptr, room, &required,
      r.flags);
  Reply reply = Failed<Reply>(ok ? ERROR_SUCCESS : GetLastError());
  // What the call stored: the type and size on success or a short buffer,
  // the value on success.
  if (reply.ret == ERROR_SUCCESS || reply.ret == ERROR_INSUFFICIENT_BUFFER) {
    if (r.hasType) reply.type = type;
    if (r.hasRequired) reply.required = required;
  }
  if (ok && r.hasBuffer) {
    // Only the bytes that count are sent: a room of 512 with a required size of 18 gives an
    // 18-byte value.
    buffer.resize(std::min<std::size_t>(required, room));
    reply.value = std::move(buffer);
  }
  return reply;
}

protocol::SetupDiDestroyDeviceInfoListCall::Reply Connection::Handle(
    const protocol::SetupDiDestroyDeviceInfoListCall::Request& r) {
  using Reply = protocol::SetupDiDestroyDeviceInfoListCall::Reply;
  if (Foreign(r.set, OwnsSet(r.set))) return Failed<Reply>(ERROR_INVALID_HANDLE);
  const BOOL ok = Answers().SetupDiDestroyDeviceInfoList(SetHandle(r.set));
  if (ok) {
    std::lock_guard lock(mu_);
    // The place is freed only after the world has destroyed the set, and only if the set was
    // listed here.
    if (sets_.erase(r.set) != 0) Release(&ProgramBudget::deviceSets, 1);
  }
  // The locked block above is skipped on failure, so the last error is still that of the call.
  return Failed<Reply>(ok ? ERROR_SUCCESS : GetLastError());
}

protocol::NeverReturnsCall::Reply Connection::Handle(const protocol::NeverReturnsCall::Request& r) {
  using Reply = protocol::NeverReturnsCall::Reply;
  // Only these two calls are accepted by name; another name is a malformed request and not a
  // failed call.
  if (r.call != protocol::CallName(Op::WlanCloseHandle) &&
      r.call != protocol::CallName(Op::WlanRegisterNotification))
    throw protocol::ProtocolError("not a call that waits for callbacks");
  // Zero gets no exception here, unlike in the other handlers: nothing is passed to the world that
  // could answer for it.
  if (!Owns(r.handle)) return Failed<Reply>(ERROR_INVALID_HANDLE);
  // The named call is not carried out: the world only traces it, and the reply is always
  // ERROR_POSSIBLE_DEADLOCK. The handle stays in handles_ and keeps its place.
  Answers().TraceNeverReturns(r.call.c_str(), r.handle, r.note);
  return Failed<Reply>(ERROR_POSSIBLE_DEADLOCK);
}

// Works on the world alone, with no ownership check and no host scope of its own. Lists,
// registrations and budget places are left to the caller.
void DropEndedHandle(std::uint64_t handle) { Answers().DropEndedClient(ClientHandle(handle)); }

// The result is ignored, and as with DropEndedHandle the caller must release the set's place
// itself.
void DestroyEndedSet(std::uint64_t set) { Answers().SetupDiDestroyDeviceInfoList(SetHandle(set)); }

}  // namespace qel::sim::service
