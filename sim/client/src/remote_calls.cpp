#include "sim/client/remote_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/posix/errors.h"

namespace qel::sim::client {

using protocol::Message;
using protocol::Op;

namespace {

std::uint64_t Value(const void* h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

template <typename T>
T* Pointer(std::uint64_t value) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(value));
}

Message GuidBytes(const GUID& guid) {
  return protocol::Bin({reinterpret_cast<const std::uint8_t*>(&guid), sizeof guid});
}

GUID GuidFrom(const Message& m, const char* key) {
  const auto bytes = protocol::Guid16(m, key);
  GUID guid{};
  static_assert(sizeof guid == 16);
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

// The reply's result; a reply that breaks the protocol counts as a service
// that stopped answering.
std::optional<DWORD> Result(const std::optional<Message>& reply) {
  if (!reply) return std::nullopt;
  return protocol::U32(*reply, "ret");
}

BOOL Finish(DWORD error) {
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

std::mutex allocMu;
std::set<void*> liveBlocks;

}  // namespace

DWORD RemoteWlanOpenHandle(Channel& channel, DWORD clientVersion, PVOID reserved,
                           PDWORD negotiatedVersion, PHANDLE clientHandle) {
  const auto reply = channel.Call(Op::WlanOpenHandle,
                                  {{"version", clientVersion},
                                   {"reserved", reserved != nullptr},
                                   {"negotiated", negotiatedVersion != nullptr},
                                   {"handle", clientHandle != nullptr}});
  try {
    const auto result = Result(reply);
    if (!result) return ERROR_SERVICE_NOT_ACTIVE;
    if (*result == ERROR_SUCCESS) {
      const std::uint64_t handle = protocol::U64(*reply, "handle");
      *negotiatedVersion = protocol::U32(*reply, "negotiated");
      *clientHandle = Pointer<void>(handle);
      channel.HandleOpened(handle);
    }
    return *result;
  } catch (const protocol::ProtocolError&) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
}

namespace {

// A close or an unregistration from inside one of this program's callbacks:
// the service traces it, then the program stops as it would hang on Windows.
void StopIfInsideCallback(Channel& channel, const char* call, HANDLE handle, PVOID reserved,
                          const std::string& note) {
  if (!channel.OnNotificationThread() || reserved != nullptr || !channel.HoldsHandle(Value(handle)))
    return;
  channel.Call(Op::NeverReturns, {{"call", call},
                                  {"handle", Value(handle)},
                                  {"note", note.substr(0, protocol::kMaxText)}});
  StopCallFromCallback(call, Value(handle));
}

}  // namespace

DWORD RemoteWlanCloseHandle(Channel& channel, HANDLE clientHandle, PVOID reserved) {
  StopIfInsideCallback(channel, protocol::CallName(Op::WlanCloseHandle), clientHandle, reserved, {});
  const auto reply = channel.Call(
      Op::WlanCloseHandle, {{"handle", Value(clientHandle)}, {"reserved", reserved != nullptr}});
  try {
    const auto result = Result(reply);
    if (!result) return ERROR_SERVICE_NOT_ACTIVE;
    if (*result == ERROR_SUCCESS) {
      channel.Unregister(Value(clientHandle));
      channel.HandleClosed(Value(clientHandle));
    }
    return *result;
  } catch (const protocol::ProtocolError&) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
}

DWORD RemoteWlanRegisterNotification(Channel& channel, HANDLE clientHandle, DWORD source,
                                     BOOL ignoreDuplicate, WLAN_NOTIFICATION_CALLBACK callback,
                                     PVOID context, PVOID reserved, PDWORD previousSource,
                                     const std::string& note) {
  if (source == WLAN_NOTIFICATION_SOURCE_NONE)
    StopIfInsideCallback(channel, protocol::CallName(Op::WlanRegisterNotification), clientHandle, reserved, note);
  // Callbacks need the notification thread: without it nothing registers.
  if (source != WLAN_NOTIFICATION_SOURCE_NONE && callback != nullptr && !channel.StartNotifications())
    return ERROR_NOT_ENOUGH_MEMORY;
  const auto reply = channel.Call(Op::WlanRegisterNotification,
                                  {{"handle", Value(clientHandle)},
                                   {"source", source},
                                   {"ignore_duplicate", ignoreDuplicate != FALSE},
                                   {"callback", callback != nullptr},
                                   {"reserved", reserved != nullptr},
                                   {"previous", previousSource != nullptr}});
  try {
    const auto result = Result(reply);
    if (!result) return ERROR_SERVICE_NOT_ACTIVE;
    if (previousSource != nullptr && reply->contains("previous"))
      *previousSource = protocol::U32(*reply, "previous");
    if (*result == ERROR_SUCCESS) {
      if (source == WLAN_NOTIFICATION_SOURCE_NONE) {
        channel.Unregister(Value(clientHandle));
      } else {
        channel.Register(Value(clientHandle), callback, context, source);
      }
    }
    return *result;
  } catch (const protocol::ProtocolError&) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
}

DWORD RemoteWlanIhvControl(Channel& channel, HANDLE clientHandle, const GUID* interfaceGuid,
                           WLAN_IHV_CONTROL_TYPE type, DWORD inSize, PVOID in, DWORD outSize,
                           PVOID out, PDWORD bytesReturned) {
  // Requests carry their buffers whole; the service gives the driver at most
  // kMaxPayload bytes of answer room.
  if (in != nullptr && inSize > protocol::kMaxPayload) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD room = std::min<DWORD>(outSize, static_cast<DWORD>(protocol::kMaxPayload));
  const bool shared = in != nullptr && in == out;
  Message request = {{"handle", Value(clientHandle)},
                     {"has_interface", interfaceGuid != nullptr},
                     {"type", static_cast<std::uint32_t>(type)},
                     {"in_size", inSize},
                     {"has_in", in != nullptr},
                     {"out_size", room},
                     {"has_out", out != nullptr},
                     {"shared", shared},
                     {"has_returned", bytesReturned != nullptr},
                     {"returned", bytesReturned != nullptr ? *bytesReturned : 0}};
  if (interfaceGuid != nullptr) request["interface"] = GuidBytes(*interfaceGuid);
  if (in != nullptr) request["in"] = protocol::Bin({static_cast<const std::uint8_t*>(in), inSize});
  // The driver may leave parts of the answer buffer as they were.
  if (out != nullptr && !shared)
    request["out"] = protocol::Bin({static_cast<const std::uint8_t*>(out), room});
  const auto reply = channel.Call(Op::WlanIhvControl, std::move(request));
  try {
    const auto result = Result(reply);
    if (!result) return ERROR_SERVICE_NOT_ACTIVE;
    if (out != nullptr && reply->contains("out")) {
      const protocol::Bytes answer = protocol::Binary(*reply, "out", room);
      if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    }
    if (bytesReturned != nullptr) *bytesReturned = protocol::U32(*reply, "returned");
    return *result;
  } catch (const protocol::ProtocolError&) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
}

DWORD RemoteWlanEnumInterfaces(Channel& channel, HANDLE clientHandle, PVOID reserved,
                               PWLAN_INTERFACE_INFO_LIST* list) {
  const auto reply = channel.Call(Op::WlanEnumInterfaces, {{"handle", Value(clientHandle)},
                                                           {"reserved", reserved != nullptr},
                                                           {"has_list", list != nullptr}});
  try {
    const auto result = Result(reply);
    if (!result) return ERROR_SERVICE_NOT_ACTIVE;
    if (*result != ERROR_SUCCESS) return *result;
    const Message& items = reply->at("interfaces");
    if (!items.is_array() || items.size() > 64) throw protocol::ProtocolError("interface list");
    const std::size_t entries = items.empty() ? 1 : items.size();
    const std::size_t size =
        offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) + entries * sizeof(WLAN_INTERFACE_INFO);
    auto* out = static_cast<PWLAN_INTERFACE_INFO_LIST>(RemoteAllocate(static_cast<DWORD>(size)));
    if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::memset(out, 0, size);
    out->dwNumberOfItems = static_cast<DWORD>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      WLAN_INTERFACE_INFO& info = out->InterfaceInfo[i];
      info.InterfaceGuid = GuidFrom(items[i], "guid");
      const protocol::Bytes text = protocol::Binary(
          items[i], "description", (WLAN_MAX_NAME_LENGTH - 1) * sizeof(WCHAR));
      if (text.size() >= 2)
        std::memcpy(info.strInterfaceDescription, text.data(), text.size() & ~std::size_t{1});
      info.isState = static_cast<WLAN_INTERFACE_STATE>(protocol::U32(items[i], "state"));
    }
    *list = out;
    return ERROR_SUCCESS;
  } catch (const std::exception&) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
}

PVOID RemoteAllocate(DWORD size) {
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
    if (liveBlocks.erase(block) == 0) return;
  }
  std::free(block);
}

ULONG RemoteGetAdaptersAddresses(Channel& channel, ULONG family, ULONG flags, PVOID reserved,
                                 PIP_ADAPTER_ADDRESSES buffer, PULONG size,
                                 std::vector<NetworkAdapter>* adapters) {
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(buffer) % alignof(IP_ADAPTER_ADDRESSES) == 0;
  const auto reply = channel.Call(Op::GetAdaptersAddresses,
                                  {{"family", family},
                                   {"flags", flags},
                                   {"reserved", reserved != nullptr},
                                   {"has_buffer", buffer != nullptr},
                                   {"aligned", aligned},
                                   {"has_size", size != nullptr},
                                   {"size", size != nullptr ? *size : 0}});
  try {
    const auto result = Result(reply);
    if (!result) return ERROR_SERVICE_NOT_ACTIVE;
    if (size != nullptr && reply->contains("size")) *size = protocol::U32(*reply, "size");
    if (*result == ERROR_SUCCESS) {
      const Message& list = reply->at("adapters");
      if (!list.is_array() || list.size() > 4096) throw protocol::ProtocolError("adapter list");
      for (const Message& a : list) {
        NetworkAdapter n;
        const protocol::Bytes name = protocol::Binary(a, "name", 1024);
        n.name.assign(name.begin(), name.end());
        n.address = protocol::Binary(a, "address", kMaxPhysicalAddress);
        auto wide = [&](const char* key) {
          const protocol::Bytes b = protocol::Binary(a, key, 2048);
          std::u16string s(b.size() / 2, u'\0');
          if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
          return s;
        };
        n.description = wide("description");
        n.friendlyName = wide("friendly_name");
        n.dnsSuffix = wide("dns_suffix");
        n.ifIndex = protocol::U32(a, "if_index");
        n.ifType = protocol::U32(a, "if_type");
        n.mtu = protocol::U32(a, "mtu");
        n.operStatus = protocol::U32(a, "oper_status");
        adapters->push_back(std::move(n));
      }
    }
    return *result;
  } catch (const std::exception&) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
}

HDEVINFO RemoteSetupDiGetClassDevsW(Channel& channel, const GUID* classGuid, PCWSTR enumerator,
                                    DWORD flags) {
  Message request = {{"flags", flags}, {"has_class", classGuid != nullptr},
                     {"has_enumerator", enumerator != nullptr}};
  if (classGuid != nullptr) request["class"] = GuidBytes(*classGuid);
  if (enumerator != nullptr) {
    // Longer enumerators than this name none; the service refuses them as the
    // embedded world does.
    std::size_t n = 0;
    while (n < protocol::kMaxText / 2 && enumerator[n] != 0) ++n;
    request["enumerator"] =
        protocol::Bin({reinterpret_cast<const std::uint8_t*>(enumerator), n * sizeof(WCHAR)});
  }
  const auto reply = channel.Call(Op::SetupDiGetClassDevsW, std::move(request));
  try {
    const auto result = Result(reply);
    if (!result) {
      SetLastError(ERROR_SERVICE_NOT_ACTIVE);
      return INVALID_HANDLE_VALUE;
    }
    if (*result != ERROR_SUCCESS) {
      SetLastError(*result);
      return INVALID_HANDLE_VALUE;
    }
    return Pointer<void>(protocol::U64(*reply, "set"));
  } catch (const protocol::ProtocolError&) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return INVALID_HANDLE_VALUE;
  }
}

namespace {

void PutRecord(Message& request, const SP_DEVINFO_DATA* data) {
  request["has_data"] = data != nullptr;
  if (data == nullptr) return;
  request["cb_size"] = data->cbSize;
  request["class"] = GuidBytes(data->ClassGuid);
  request["dev_inst"] = data->DevInst;
  request["reserved"] = static_cast<std::uint64_t>(data->Reserved);
}

}  // namespace

BOOL RemoteSetupDiEnumDeviceInfo(Channel& channel, HDEVINFO set, DWORD index,
                                 PSP_DEVINFO_DATA data) {
  Message request = {{"set", Value(set)}, {"index", index}};
  PutRecord(request, data);
  const auto reply = channel.Call(Op::SetupDiEnumDeviceInfo, std::move(request));
  try {
    const auto result = Result(reply);
    if (!result) return Finish(ERROR_SERVICE_NOT_ACTIVE);
    if (*result == ERROR_SUCCESS) {
      data->ClassGuid = GuidFrom(*reply, "class");
      data->DevInst = protocol::U32(*reply, "dev_inst");
      data->Reserved = static_cast<ULONG_PTR>(protocol::U64(*reply, "reserved"));
    }
    return Finish(*result);
  } catch (const protocol::ProtocolError&) {
    return Finish(ERROR_SERVICE_NOT_ACTIVE);
  }
}

BOOL RemoteSetupDiGetDevicePropertyW(Channel& channel, HDEVINFO set, PSP_DEVINFO_DATA data,
                                     const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                     DWORD bufferSize, PDWORD requiredSize, DWORD flags) {
  const DWORD room = std::min<DWORD>(bufferSize, static_cast<DWORD>(protocol::kMaxPayload));
  Message request = {{"set", Value(set)},
                     {"has_key", key != nullptr},
                     {"has_type", type != nullptr},
                     {"has_buffer", buffer != nullptr},
                     {"buffer_size", room},
                     {"has_required", requiredSize != nullptr},
                     {"flags", flags}};
  PutRecord(request, data);
  if (key != nullptr) {
    request["fmtid"] = GuidBytes(key->fmtid);
    request["pid"] = key->pid;
  }
  const auto reply = channel.Call(Op::SetupDiGetDevicePropertyW, std::move(request));
  try {
    const auto result = Result(reply);
    if (!result) return Finish(ERROR_SERVICE_NOT_ACTIVE);
    if (type != nullptr && reply->contains("type")) *type = protocol::U32(*reply, "type");
    if (requiredSize != nullptr && reply->contains("required"))
      *requiredSize = protocol::U32(*reply, "required");
    if (buffer != nullptr && reply->contains("value")) {
      const protocol::Bytes value = protocol::Binary(*reply, "value", room);
      if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    }
    return Finish(*result);
  } catch (const protocol::ProtocolError&) {
    return Finish(ERROR_SERVICE_NOT_ACTIVE);
  }
}

BOOL RemoteSetupDiDestroyDeviceInfoList(Channel& channel, HDEVINFO set) {
  const auto reply = channel.Call(Op::SetupDiDestroyDeviceInfoList, {{"set", Value(set)}});
  try {
    const auto result = Result(reply);
    return Finish(result ? *result : ERROR_SERVICE_NOT_ACTIVE);
  } catch (const protocol::ProtocolError&) {
    return Finish(ERROR_SERVICE_NOT_ACTIVE);
  }
}

}  // namespace qel::sim::client
