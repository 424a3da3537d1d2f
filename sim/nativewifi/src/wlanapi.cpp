// The Native Wi-Fi calls of the platform layer, answered by the simulated
// service of the world; every call is traced.
#include "platform/posix/wlanapi.h"

#include <span>
#include <string>

#include "platform/posix/errors.h"
#include "sim/protocol/calls.h"
#include "sim/trace.h"
#include "sim/world.h"
#if !defined(_WIN32)
#include "sim/client/remote_calls.h"
#endif

using qel::sim::ControlResult;
using qel::sim::TraceRecord;
using qel::sim::World;

using qel::sim::protocol::CallName;
using qel::sim::protocol::Op;

namespace {

std::uint64_t HandleValue(HANDLE h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

ControlResult Control(World& world, HANDLE handle, const GUID* guid, WLAN_IHV_CONTROL_TYPE type,
                      DWORD inSize, PVOID in, DWORD outSize, PVOID out, PDWORD bytesReturned) {
  ControlResult r;
  if (handle == nullptr || guid == nullptr || bytesReturned == nullptr ||
      (in == nullptr && inSize > 0) || (out == nullptr && outSize > 0) ||
      (type != wlan_ihv_control_type_service && type != wlan_ihv_control_type_driver)) {
    r.error = ERROR_INVALID_PARAMETER;
    return r;
  }
  if (!world.Service().IsOpen(handle)) {
    r.error = ERROR_INVALID_HANDLE;
    return r;
  }
  if (const DWORD fault = world.Service().TakeFault(CallName(Op::WlanIhvControl)); fault != ERROR_SUCCESS) {
    r.error = fault;
    return r;
  }
  const auto adapter = world.FindAdapterShared(*guid);
  if (!adapter) {
    // No interface with this GUID.
    r.error = ERROR_NOT_FOUND;
    return r;
  }
  const std::span<const std::uint8_t> inBytes(static_cast<const std::uint8_t*>(in), inSize);
  const std::span<std::uint8_t> outBytes(static_cast<std::uint8_t*>(out), outSize);
  return type == wlan_ihv_control_type_driver ? adapter->DriverControl(inBytes, outBytes)
                                              : adapter->ServiceControl(inBytes, outBytes);
}

// WlanCloseHandle and an unregistration wait for the client's callbacks in
// progress, so on Windows one made from inside a notification callback never
// returns. Such a call is traced (ret=ERROR_POSSIBLE_DEADLOCK, note
// inside_callback=never_returns) and stops the process.
void StopIfInsideCallback(World& world, const char* call, HANDLE handle, PVOID reserved,
                          std::string note) {
  if (!world.Service().OnNotificationThread() || reserved != nullptr ||
      !world.Service().IsOpen(handle)) {
    return;
  }
  TraceRecord rec;
  rec.call = call;
  rec.handle = HandleValue(handle);
  rec.result = ERROR_POSSIBLE_DEADLOCK;
  rec.note = note.empty() ? "inside_callback=never_returns"
                          : note + ",inside_callback=never_returns";
  world.GetTrace().Record(std::move(rec));
  qel::sim::WlanService::StopCallFromCallback(call, handle);
}

std::string RegistrationNote(DWORD source, BOOL ignoreDuplicate,
                             WLAN_NOTIFICATION_CALLBACK callback) {
  return "source=" + qel::sim::NoteHex(source) +
         ",ignore_duplicate=" + std::to_string(ignoreDuplicate != FALSE ? 1 : 0) +
         ",callback=" + (callback != nullptr ? "set" : "null");
}

}  // namespace

DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                            PHANDLE phClientHandle) {
#if !defined(_WIN32)
  if (auto* remote = qel::sim::client::Remote())
    return qel::sim::client::RemoteWlanOpenHandle(*remote, dwClientVersion, pReserved,
                                                  pdwNegotiatedVersion, phClientHandle);
#endif
  World& world = World::Instance();
  const DWORD result =
      world.Service().OpenHandle(dwClientVersion, pReserved, pdwNegotiatedVersion, phClientHandle);
  TraceRecord rec;
  rec.call = CallName(Op::WlanOpenHandle);
  rec.result = result;
  rec.note = "version=" + std::to_string(dwClientVersion);
  if (result == ERROR_SUCCESS) {
    rec.handle = HandleValue(*phClientHandle);
    rec.note += ",negotiated=" + std::to_string(*pdwNegotiatedVersion);
  }
  world.GetTrace().Record(std::move(rec));
  return result;
}

DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
#if !defined(_WIN32)
  if (auto* remote = qel::sim::client::Remote())
    return qel::sim::client::RemoteWlanCloseHandle(*remote, hClientHandle, pReserved);
#endif
  World& world = World::Instance();
  StopIfInsideCallback(world, CallName(Op::WlanCloseHandle), hClientHandle, pReserved, {});
  const DWORD result = world.Service().CloseHandle(hClientHandle, pReserved);
  TraceRecord rec;
  rec.call = CallName(Op::WlanCloseHandle);
  rec.handle = HandleValue(hClientHandle);
  rec.result = result;
  world.GetTrace().Record(std::move(rec));
  return result;
}

DWORD WINAPI WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource,
                                      BOOL bIgnoreDuplicate,
                                      WLAN_NOTIFICATION_CALLBACK funcCallback,
                                      PVOID pCallbackContext, PVOID pReserved,
                                      PDWORD pdwPrevNotifSource) {
#if !defined(_WIN32)
  if (auto* remote = qel::sim::client::Remote())
    return qel::sim::client::RemoteWlanRegisterNotification(
        *remote, hClientHandle, dwNotifSource, bIgnoreDuplicate, funcCallback, pCallbackContext,
        pReserved, pdwPrevNotifSource,
        RegistrationNote(dwNotifSource, bIgnoreDuplicate, funcCallback));
#endif
  World& world = World::Instance();
  if (dwNotifSource == WLAN_NOTIFICATION_SOURCE_NONE) {
    StopIfInsideCallback(world, CallName(Op::WlanRegisterNotification), hClientHandle, pReserved,
                         RegistrationNote(dwNotifSource, bIgnoreDuplicate, funcCallback));
  }
  const DWORD result = world.Service().RegisterNotification(
      hClientHandle, dwNotifSource, bIgnoreDuplicate, funcCallback, pCallbackContext, pReserved,
      pdwPrevNotifSource);
  TraceRecord rec;
  rec.call = CallName(Op::WlanRegisterNotification);
  rec.handle = HandleValue(hClientHandle);
  rec.result = result;
  rec.note = RegistrationNote(dwNotifSource, bIgnoreDuplicate, funcCallback);
  world.GetTrace().Record(std::move(rec));
  return result;
}

DWORD WINAPI WlanIhvControl(HANDLE hClientHandle, const GUID* pInterfaceGuid,
                            WLAN_IHV_CONTROL_TYPE Type, DWORD dwInBufferSize, PVOID pInBuffer,
                            DWORD dwOutBufferSize, PVOID pOutBuffer, PDWORD pdwBytesReturned) {
#if !defined(_WIN32)
  if (auto* remote = qel::sim::client::Remote())
    return qel::sim::client::RemoteWlanIhvControl(*remote, hClientHandle, pInterfaceGuid, Type,
                                                  dwInBufferSize, pInBuffer, dwOutBufferSize,
                                                  pOutBuffer, pdwBytesReturned);
#endif
  World& world = World::Instance();
  TraceRecord rec;
  rec.call = CallName(Op::WlanIhvControl);
  rec.handle = HandleValue(hClientHandle);
  if (pInterfaceGuid != nullptr) {
    rec.interfaceGuid = *pInterfaceGuid;
    rec.hasInterface = true;
  }
  rec.controlType = static_cast<DWORD>(Type);
  rec.hasControlType = true;
  if (pInBuffer != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(pInBuffer);
    rec.in.assign(p, p + dwInBufferSize);
  }

  const ControlResult r = Control(world, hClientHandle, pInterfaceGuid, Type, dwInBufferSize,
                                  pInBuffer, dwOutBufferSize, pOutBuffer, pdwBytesReturned);
  const DWORD returned = r.error == ERROR_SUCCESS ? r.bytesReturned : 0;
  if (pdwBytesReturned != nullptr && r.error != ERROR_INVALID_PARAMETER) *pdwBytesReturned = returned;
  rec.result = r.error;
  rec.bytesReturned = returned;
  if (returned > 0 && pOutBuffer != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(pOutBuffer);
    rec.out.assign(p, p + returned);
  }
  if (r.neededLength) rec.note = "need=" + std::to_string(*r.neededLength);
  world.GetTrace().Record(std::move(rec));
  return r.error;
}

PVOID WINAPI WlanAllocateMemory(DWORD dwMemorySize) {
#if !defined(_WIN32)
  if (qel::sim::client::Remote() != nullptr) {
    void* block = qel::sim::client::RemoteAllocate(dwMemorySize);
    if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
  }
#endif
  void* block = World::Instance().AllocateWlanMemory(dwMemorySize);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void WINAPI WlanFreeMemory(PVOID pMemory) {
#if !defined(_WIN32)
  if (qel::sim::client::Remote() != nullptr) return qel::sim::client::RemoteFree(pMemory);
#endif
  World::Instance().FreeWlanMemory(pMemory);
}
