/*
 * Forwards Windows Wi-Fi, adapter and device-setup calls over a Channel to the simulated service.
 * A forwarded call copies its arguments, and whether its pointers were null, into a request, and
 * copies the reply's fields back into the caller's memory. Getting no reply becomes
 * ERROR_SERVICE_NOT_ACTIVE. Callbacks and opened handles are also recorded in the Channel, because
 * callbacks run in this process. The interface list comes from RemoteAllocate and goes back
 * through RemoteFree.
 */
#include "sim/client/remote_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/posix/errors.h"

namespace qel::sim::client {

using protocol::Op;

namespace {

// Handles travel as 64-bit numbers, and Pointer turns them back. They name objects of the service
// and are never dereferenced here.
std::uint64_t Value(const void* h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

template <typename T>
T* Pointer(std::uint64_t value) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(value));
}

// Copies the bytes as they lie in memory, so on a little-endian machine a Data1 of 0x12345678
// starts 78 56 34 12. GuidFrom reverses this, and both ends must agree on the layout.
protocol::Guid GuidBytes(const GUID& guid) {
  protocol::Guid bytes{};
  static_assert(sizeof guid == bytes.size());
  std::memcpy(bytes.data(), &guid, sizeof guid);
  return bytes;
}

GUID GuidFrom(const protocol::Guid& bytes) {
  GUID guid{};
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

// On success the last error is left as it was; only a failure sets it.
BOOL Finish(DWORD error) {
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

std::mutex allocMu;
// Addresses handed out by RemoteAllocate and not yet freed, guarded by allocMu.
std::set<void*> liveBlocks;

}  // namespace

// HandleOpened has to follow a success, because StopIfInsideCallback stops only for handles
// recorded there.
DWORD RemoteWlanOpenHandle(Channel& channel, DWORD clientVersion, PVOID reserved,
                           PDWORD negotiatedVersion, PHANDLE clientHandle) {
  protocol::WlanOpenHandleCall::Request request;
  request.version = clientVersion;
  request.reserved = reserved != nullptr;
  request.negotiated = negotiatedVersion != nullptr;
  request.handle = clientHandle != nullptr;
  const auto reply = channel.Call<protocol::WlanOpenHandleCall>(request);
  if (!reply) return ERROR_SERVICE_NOT_ACTIVE;
  if (reply->ret == ERROR_SUCCESS) {
    // On success the declaration makes both fields there.
    *negotiatedVersion = *reply->negotiated;
    *clientHandle = Pointer<void>(*reply->handle);
    channel.HandleOpened(*reply->handle);
  }
  return reply->ret;
}

namespace {

// A close or an unregistration from inside one of this program's callbacks:
// the service traces it, then the program stops as it would hang on Windows.
void StopIfInsideCallback(Channel& channel, const char* call, HANDLE handle, PVOID reserved,
                          const std::string& note) {
  // The program stops only if this thread runs the callbacks, reserved is null and this process
  // opened the handle. Otherwise the call goes on to the service for an ordinary answer.
  if (!channel.OnNotificationThread() || reserved != nullptr || !channel.HoldsHandle(Value(handle)))
    return;
  protocol::NeverReturnsCall::Request request;
  request.call = call;
  request.handle = Value(handle);
  request.note = note.substr(0, protocol::kMaxText);
  channel.Call<protocol::NeverReturnsCall>(request);
  StopCallFromCallback(call, Value(handle));
}

}  // namespace

// The service closes first and local state follows only on success, so a refused close keeps its
// registration. Unregister then waits for a callback that is still running, so the caller's
// context is no longer in use once a successful close returns.
DWORD RemoteWlanCloseHandle(Channel& channel, HANDLE clientHandle, PVOID reserved) {
  StopIfInsideCallback(channel, protocol::CallName(Op::WlanCloseHandle), clientHandle, reserved, {});
  protocol::WlanCloseHandleCall::Request request;
  request.handle = Value(clientHandle);
  request.reserved = reserved != nullptr;
  const auto reply = channel.Call<protocol::WlanCloseHandleCall>(request);
  if (!reply) return ERROR_SERVICE_NOT_ACTIVE;
  if (reply->ret == ERROR_SUCCESS) {
    channel.Unregister(Value(clientHandle));
    channel.HandleClosed(Value(clientHandle));
  }
  return reply->ret;
}

// Source NONE unregisters and can wait for a running callback, so it gets the same check as a
// close. With other sources the callback and context stay in this process; the service only learns
// that a callback was given.
DWORD RemoteWlanRegisterNotification(Channel& channel, HANDLE clientHandle, DWORD source,
                                     BOOL ignoreDuplicate, WLAN_NOTIFICATION_CALLBACK callback,
                                     PVOID context, PVOID reserved, PDWORD previousSource,
                                     const std::string& note) {
  if (source == WLAN_NOTIFICATION_SOURCE_NONE)
    StopIfInsideCallback(channel, protocol::CallName(Op::WlanRegisterNotification), clientHandle, reserved, note);
  // Callbacks need the notification thread: without it nothing registers.
  if (source != WLAN_NOTIFICATION_SOURCE_NONE && callback != nullptr && !channel.StartNotifications())
    return ERROR_NOT_ENOUGH_MEMORY;
  protocol::WlanRegisterNotificationCall::Request request;
  request.handle = Value(clientHandle);
  request.source = source;
  request.ignoreDuplicate = ignoreDuplicate != FALSE;
  request.callback = callback != nullptr;
  request.reserved = reserved != nullptr;
  request.previous = previousSource != nullptr;
  const auto reply = channel.Call<protocol::WlanRegisterNotificationCall>(request);
  if (!reply) return ERROR_SERVICE_NOT_ACTIVE;
  if (previousSource != nullptr && reply->previous) *previousSource = *reply->previous;
  if (reply->ret == ERROR_SUCCESS) {
    if (source == WLAN_NOTIFICATION_SOURCE_NONE) {
      channel.Unregister(Value(clientHandle));
    } else {
      channel.Register(Value(clientHandle), callback, context, source);
    }
  }
  return reply->ret;
}

// The input and the present contents of the output travel by value, and the returned bytes are
// written over the caller's buffer. An outSize above kMaxPayload is cut to it, while a larger
// input fails.
DWORD RemoteWlanIhvControl(Channel& channel, HANDLE clientHandle, const GUID* interfaceGuid,
                           WLAN_IHV_CONTROL_TYPE type, DWORD inSize, PVOID in, DWORD outSize,
                           PVOID out, PDWORD bytesReturned) {
  // Requests carry their buffers whole; the service gives the driver at most
  // kMaxPayload bytes of answer room.
  if (in != nullptr && inSize > protocol::kMaxPayload) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD room = std::min<DWORD>(outSize, static_cast<DWORD>(protocol::kMaxPayload));
  // One buffer used for both directions is sent once, as the input, and shared tells the service
  // that the two are the same memory.
  const bool shared = in != nullptr && in == out;
  protocol::WlanIhvControlCall::Request request;
  request.handle = Value(clientHandle);
  request.hasInterface = interfaceGuid != nullptr;
  if (interfaceGuid != nullptr) request.interfaceGuid = GuidBytes(*interfaceGuid);
  request.type = static_cast<std::uint32_t>(type);
  request.inSize = inSize;
  request.hasIn = in != nullptr;
  if (in != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(in);
    request.in.emplace(p, p + inSize);
  }
  request.outSize = room;
  request.hasOut = out != nullptr;
  request.shared = shared;
  // The driver may leave parts of the answer buffer as they were.
  if (out != nullptr && !shared) {
    const auto* p = static_cast<const std::uint8_t*>(out);
    request.out.emplace(p, p + room);
  }
  request.hasReturned = bytesReturned != nullptr;
  request.returned = bytesReturned != nullptr ? *bytesReturned : 0;
  const auto reply = channel.Call<protocol::WlanIhvControlCall>(std::move(request));
  if (!reply) return ERROR_SERVICE_NOT_ACTIVE;
  // Does not depend on ret, so a failed call can still return bytes. With room 16, an answer of 4
  // bytes replaces the first 4 and leaves 12 alone; one of 20 is rejected before it is copied.
  if (out != nullptr && reply->out) {
    // The answer never exceeds the room this call gave.
    if (reply->out->size() > room) return ERROR_SERVICE_NOT_ACTIVE;
    if (!reply->out->empty()) std::memcpy(out, reply->out->data(), reply->out->size());
  }
  if (bytesReturned != nullptr) *bytesReturned = reply->returned;
  return reply->ret;
}

DWORD RemoteWlanEnumInterfaces(Channel& channel, HANDLE clientHandle, PVOID reserved,
                               PWLAN_INTERFACE_INFO_LIST* list) {
  static_assert(protocol::kMaxDescriptionBytes == (WLAN_MAX_NAME_LENGTH - 1) * sizeof(WCHAR));
  protocol::WlanEnumInterfacesCall::Request request;
  request.handle = Value(clientHandle);
  request.reserved = reserved != nullptr;
  request.hasList = list != nullptr;
  const auto reply = channel.Call<protocol::WlanEnumInterfacesCall>(request);
  if (!reply) return ERROR_SERVICE_NOT_ACTIVE;
  if (reply->ret != ERROR_SUCCESS) return reply->ret;
  const auto& items = *reply->interfaces;
  // The structure declares an array of one entry, so an empty list still gets room for one. With 8
  // bytes before the array and 532 per entry, three interfaces take 8 + 3 * 532 = 1604 bytes.
  const std::size_t entries = items.empty() ? 1 : items.size();
  const std::size_t size =
      offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) + entries * sizeof(WLAN_INTERFACE_INFO);
  auto* out = static_cast<PWLAN_INTERFACE_INFO_LIST>(RemoteAllocate(static_cast<DWORD>(size)));
  if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // The zeros also end the descriptions, whose text is copied without a terminator; the protocol's
  // limit is one WCHAR less than the array.
  std::memset(out, 0, size);
  out->dwNumberOfItems = static_cast<DWORD>(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    WLAN_INTERFACE_INFO& info = out->InterfaceInfo[i];
    info.InterfaceGuid = GuidFrom(items[i].guid);
    const protocol::Bytes& text = items[i].description;
    // An odd byte count is rounded down to whole characters: 7 bytes copy 6, and fewer than 2 copy
    // nothing.
    if (text.size() >= 2)
      std::memcpy(info.strInterfaceDescription, text.data(), text.size() & ~std::size_t{1});
    info.isState = static_cast<WLAN_INTERFACE_STATE>(items[i].state);
  }
  *list = out;
  return ERROR_SUCCESS;
}

PVOID RemoteAllocate(DWORD size) {
  // malloc(0) may return null, which a caller would take for running out of memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    std::lock_guard lock(allocMu);
    liveBlocks.insert(block);
  }
  return block;
}

void RemoteFree(PVOID block) {
  if (block == nullptr) return;
  {
    // Only blocks of this allocator are freed; anything else is left alone.
    std::lock_guard lock(allocMu);
    // The entry goes before the memory does. In the other order another thread could be given the
    // same address in between, and its entry would be erased. A second free finds no entry and
    // returns.
    if (liveBlocks.erase(block) == 0) return;
  }
  std::free(block);
}

// Fills the vector and never writes to buffer; only its presence and alignment are sent. *size is
// updated whenever the reply carries one, even with an error, so a caller can learn how much room
// it needs.
ULONG RemoteGetAdaptersAddresses(Channel& channel, ULONG family, ULONG flags, PVOID reserved,
                                 PIP_ADAPTER_ADDRESSES buffer, PULONG size,
                                 std::vector<NetworkAdapter>* adapters) {
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(buffer) % alignof(IP_ADAPTER_ADDRESSES) == 0;
  static_assert(protocol::kMaxAddressBytes == kMaxPhysicalAddress);
  protocol::GetAdaptersAddressesCall::Request request;
  request.family = family;
  request.flags = flags;
  request.reserved = reserved != nullptr;
  request.hasBuffer = buffer != nullptr;
  request.aligned = aligned;
  request.hasSize = size != nullptr;
  request.size = size != nullptr ? *size : 0;
  const auto reply = channel.Call<protocol::GetAdaptersAddressesCall>(request);
  if (!reply) return ERROR_SERVICE_NOT_ACTIVE;
  if (size != nullptr && reply->size) *size = *reply->size;
  if (reply->ret == ERROR_SUCCESS) {
    // Text arrives as raw 2-byte units. memcpy avoids any need for aligned input, and an odd last
    // byte is dropped.
    const auto wide = [](const protocol::Bytes& b) {
      std::u16string s(b.size() / 2, u'\0');
      if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
      return s;
    };
    for (const auto& a : *reply->adapters) {
      NetworkAdapter n;
      n.name.assign(a.name.begin(), a.name.end());
      n.address = a.address;
      n.description = wide(a.description);
      n.friendlyName = wide(a.friendlyName);
      n.dnsSuffix = wide(a.dnsSuffix);
      n.ifIndex = a.ifIndex;
      n.ifType = a.ifType;
      n.mtu = a.mtu;
      n.operStatus = a.operStatus;
      adapters->push_back(std::move(n));
    }
  }
  return reply->ret;
}

// The returned handle is the service's number for the set, to be given back through
// RemoteSetupDiDestroyDeviceInfoList. A missing reply and a refusal both give INVALID_HANDLE_VALUE
// and differ in the last error.
HDEVINFO RemoteSetupDiGetClassDevsW(Channel& channel, const GUID* classGuid, PCWSTR enumerator,
                                    DWORD flags) {
  protocol::SetupDiGetClassDevsWCall::Request request;
  request.flags = flags;
  request.hasClass = classGuid != nullptr;
  if (classGuid != nullptr) request.cls = GuidBytes(*classGuid);
  request.hasEnumerator = enumerator != nullptr;
  if (enumerator != nullptr) {
    // Longer enumerators than this name none; the service refuses them as the
    // embedded world does.
    std::size_t n = 0;
    while (n < protocol::kMaxText / 2 && enumerator[n] != 0) ++n;
    // The terminator is not sent: an enumerator of three characters goes out as 3 * sizeof(WCHAR)
    // bytes.
    const auto* p = reinterpret_cast<const std::uint8_t*>(enumerator);
    request.enumerator.emplace(p, p + n * sizeof(WCHAR));
  }
  const auto reply = channel.Call<protocol::SetupDiGetClassDevsWCall>(request);
  if (!reply) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return INVALID_HANDLE_VALUE;
  }
  if (reply->ret != ERROR_SUCCESS) {
    SetLastError(reply->ret);
    return INVALID_HANDLE_VALUE;
  }
  return Pointer<void>(*reply->set);
}

namespace {

// A null structure sends only hasData false. devInst and reserved carry back the values
// RemoteSetupDiEnumDeviceInfo stored, so the caller must leave them unchanged between the calls.
protocol::DeviceRecord RecordOf(const SP_DEVINFO_DATA* data) {
  protocol::DeviceRecord record;
  record.hasData = data != nullptr;
  if (data == nullptr) return record;
  record.cbSize = data->cbSize;
  record.cls = GuidBytes(data->ClassGuid);
  record.devInst = data->DevInst;
  record.reserved = static_cast<std::uint64_t>(data->Reserved);
  return record;
}

}  // namespace

BOOL RemoteSetupDiEnumDeviceInfo(Channel& channel, HDEVINFO set, DWORD index,
                                 PSP_DEVINFO_DATA data) {
  protocol::SetupDiEnumDeviceInfoCall::Request request;
  request.set = Value(set);
  request.index = index;
  request.record = RecordOf(data);
  const auto reply = channel.Call<protocol::SetupDiEnumDeviceInfoCall>(request);
  if (!reply) return Finish(ERROR_SERVICE_NOT_ACTIVE);
  if (reply->ret == ERROR_SUCCESS) {
    data->ClassGuid = GuidFrom(*reply->cls);
    data->DevInst = *reply->devInst;
    data->Reserved = static_cast<ULONG_PTR>(*reply->reserved);
  }
  return Finish(reply->ret);
}

// type and requiredSize are filled from the reply before ret is returned, so a call that fails for
// lack of room can still tell the size to ask for. A value larger than the room sent is refused
// before it is copied.
BOOL RemoteSetupDiGetDevicePropertyW(Channel& channel, HDEVINFO set, PSP_DEVINFO_DATA data,
                                     const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                     DWORD bufferSize, PDWORD requiredSize, DWORD flags) {
  const DWORD room = std::min<DWORD>(bufferSize, static_cast<DWORD>(protocol::kMaxPayload));
  protocol::SetupDiGetDevicePropertyWCall::Request request;
  request.set = Value(set);
  request.record = RecordOf(data);
  request.hasKey = key != nullptr;
  if (key != nullptr) {
    request.fmtid = GuidBytes(key->fmtid);
    request.pid = key->pid;
  }
  request.hasType = type != nullptr;
  request.hasBuffer = buffer != nullptr;
  request.bufferSize = room;
  request.hasRequired = requiredSize != nullptr;
  request.flags = flags;
  const auto reply = channel.Call<protocol::SetupDiGetDevicePropertyWCall>(request);
  if (!reply) return Finish(ERROR_SERVICE_NOT_ACTIVE);
  if (type != nullptr && reply->type) *type = *reply->type;
  if (requiredSize != nullptr && reply->required) *requiredSize = *reply->required;
  if (buffer != nullptr && reply->value) {
    if (reply->value->size() > room) return Finish(ERROR_SERVICE_NOT_ACTIVE);
    if (!reply->value->empty()) std::memcpy(buffer, reply->value->data(), reply->value->size());
  }
  return Finish(reply->ret);
}

// The set lives in the service, so there is no local state to release, and a missing reply counts
// as a failure.
BOOL RemoteSetupDiDestroyDeviceInfoList(Channel& channel, HDEVINFO set) {
  protocol::SetupDiDestroyDeviceInfoListCall::Request request;
  request.set = Value(set);
  const auto reply = channel.Call<protocol::SetupDiDestroyDeviceInfoListCall>(request);
  return Finish(reply ? reply->ret : ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace qel::sim::client
