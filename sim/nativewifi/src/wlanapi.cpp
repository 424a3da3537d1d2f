// The Native Wi-Fi calls of the embedded backend, answered by the simulated
// service of the world; every call is traced.
#include <span>
#include <string>

#include "platform/posix/errors.h"
#include "sim/call_backend.h"
#include "sim/protocol/calls.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "trace_call.h"

namespace qel::sim {

using nativewifi::HandleValue;
using nativewifi::TraceCall;
using protocol::CallName;
using protocol::Op;

namespace {

// Validates a control request and passes it to the adapter's driver or service handler. Errors
// travel in the result instead of being traced here, so that WlanIhvControl can record every
// outcome in one place.
ControlResult Control(World& world, HANDLE handle, const GUID* guid, WLAN_IHV_CONTROL_TYPE type,
                      DWORD inSize, PVOID in, DWORD outSize, PVOID out, PDWORD bytesReturned) {
  ControlResult r;
  if (handle == nullptr || guid == nullptr || bytesReturned == nullptr ||
      (in == nullptr && inSize > 0) || (out == nullptr && outSize > 0) ||
      (type != wlan_ihv_control_type_service && type != wlan_ihv_control_type_driver)) {
    // WlanIhvControl treats this code specially: it then leaves the caller's byte count untouched.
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
  // The spans refer to the caller's memory without copying, so they overlap when one buffer serves
  // both ways. A null pointer gets this far only with length 0, which makes an empty span.
  const std::span<const std::uint8_t> inBytes(static_cast<const std::uint8_t*>(in), inSize);
  const std::span<std::uint8_t> outBytes(static_cast<std::uint8_t*>(out), outSize);
  return type == wlan_ihv_control_type_driver ? adapter->DriverControl(inBytes, outBytes)
                                              : adapter->ServiceControl(inBytes, outBytes);
}

// WlanCloseHandle and an unregistration wait for the client's callbacks in
// progress, so on Windows one made from inside a notification callback never
// returns. Such a call is traced and stops the process.
void StopIfInsideCallback(EmbeddedBackend& backend, const char* call, HANDLE handle,
                          PVOID reserved, const std::string& note) {
  World& world = backend.GetWorld();
  // Only a call that would really wait is stopped. With a reserved argument or a handle that is
  // not open, it returns from here and gets its ordinary error from the service.
  if (!world.Service().OnNotificationThread() || reserved != nullptr ||
      !world.Service().IsOpen(handle)) {
    return;
  }
  // Recorded first, because the next call does not come back.
  backend.TraceNeverReturns(call, HandleValue(handle), note);
  WlanService::StopCallFromCallback(call, handle);
}

}  // namespace

std::string RegistrationNote(DWORD source, BOOL ignoreDuplicate,
                             WLAN_NOTIFICATION_CALLBACK callback) {
  // Reduces the callback to whether there is one, so the text does not vary with addresses.
  // RemoteBackend uses this too.
  return protocol::FormatNote(
      protocol::WlanRegisterNotificationCall::Note{source, ignoreDuplicate != FALSE, callback != nullptr});
}

void EmbeddedBackend::TraceNeverReturns(const char* call, std::uint64_t handle,
                                        const std::string& note) {
  TraceRecord rec = nativewifi::RecordOf<protocol::NeverReturnsCall>(
      handle, ERROR_POSSIBLE_DEADLOCK, protocol::NeverReturnsCall::Note{note});
  // RecordOf has just filled in the name of NeverReturnsCall; this puts the name of the call that
  // was actually made in its place, so it has to come afterwards.
  rec.call = call;
  world_.GetTrace().Record(std::move(rec));
}

bool EmbeddedBackend::DropEndedClient(HANDLE clientHandle) {
  // Closes a client on behalf of a program that has ended. It is traced as a WlanCloseHandle with
  // programEnded set, which tells it apart from a close the program made itself.
  const bool dropped = world_.Service().DropClient(clientHandle);
  TraceCall<protocol::WlanCloseHandleCall>(world_, HandleValue(clientHandle),
                                           dropped ? ERROR_SUCCESS : ERROR_INVALID_HANDLE,
                                           {.programEnded = true});
  return dropped;
}

DWORD EmbeddedBackend::WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved,
                                      PDWORD pdwNegotiatedVersion, PHANDLE phClientHandle) {
  const DWORD result =
      world_.Service().OpenHandle(dwClientVersion, pReserved, pdwNegotiatedVersion, phClientHandle);
  protocol::WlanOpenHandleCall::Note note;
  note.version = dwClientVersion;
  std::uint64_t handle = 0;
  // The output pointers are read only on success; a failed open is traced with handle 0 and no
  // negotiated version.
  if (result == ERROR_SUCCESS) {
    handle = HandleValue(*phClientHandle);
    note.negotiated = *pdwNegotiatedVersion;
  }
  TraceCall<protocol::WlanOpenHandleCall>(world_, handle, result, note);
  return result;
}

DWORD EmbeddedBackend::WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
  // Must come before CloseHandle, which would otherwise wait for the very callback it is being
  // called from.
  StopIfInsideCallback(*this, CallName(Op::WlanCloseHandle), hClientHandle, pReserved, {});
  const DWORD result = world_.Service().CloseHandle(hClientHandle, pReserved);
  TraceCall<protocol::WlanCloseHandleCall>(world_, HandleValue(hClientHandle), result);
  return result;
}

DWORD EmbeddedBackend::WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource,
                                                BOOL bIgnoreDuplicate,
                                                WLAN_NOTIFICATION_CALLBACK funcCallback,
                                                PVOID pCallbackContext, PVOID pReserved,
                                                PDWORD pdwPrevNotifSource) {
  const protocol::WlanRegisterNotificationCall::Note note{dwNotifSource, bIgnoreDuplicate != FALSE,
                                                          funcCallback != nullptr};
  // Only this source value unregisters and therefore waits; registering for other sources from
  // inside a callback goes straight to the service.
  if (dwNotifSource == WLAN_NOTIFICATION_SOURCE_NONE) {
    StopIfInsideCallback(*this, CallName(Op::WlanRegisterNotification), hClientHandle, pReserved,
                         protocol::FormatNote(note));
  }
  const DWORD result = world_.Service().RegisterNotification(
      hClientHandle, dwNotifSource, bIgnoreDuplicate, funcCallback, pCallbackContext, pReserved,
      pdwPrevNotifSource);
  TraceCall<protocol::WlanRegisterNotificationCall>(world_, HandleValue(hClientHandle), result,
                                                    note);
  return result;
}

DWORD EmbeddedBackend::WlanIhvControl(HANDLE hClientHandle, const GUID* pInterfaceGuid,
                                      WLAN_IHV_CONTROL_TYPE Type, DWORD dwInBufferSize,
                                      PVOID pInBuffer, DWORD dwOutBufferSize, PVOID pOutBuffer,
                                      PDWORD pdwBytesReturned) {
  // The input as sent: the answer may overwrite it (one buffer both ways).
  TraceRecord rec;
  if (pInterfaceGuid != nullptr) {
    rec.interfaceGuid = *pInterfaceGuid;
    rec.hasInterface = true;
  }
  rec.controlType = static_cast<DWORD>(Type);
  rec.hasControlType = true;
  if (pInBuffer != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(pInBuffer);
    // Has to happen before Control runs, or a shared buffer would be traced with the answer in
    // place of the request.
    rec.in.assign(p, p + dwInBufferSize);
  }
  const ControlResult r = Control(world_, hClientHandle, pInterfaceGuid, Type, dwInBufferSize,
                                  pInBuffer, dwOutBufferSize, pOutBuffer, pdwBytesReturned);
  // A failed call counts as zero bytes whatever the handler reported, so no output is traced for
  // it.
  const DWORD returned = r.error == ERROR_SUCCESS ? r.bytesReturned : 0;
  // After a parameter error the caller's count keeps its old value; after other failures it
  // becomes 0.
  if (pdwBytesReturned != nullptr && r.error != ERROR_INVALID_PARAMETER) *pdwBytesReturned = returned;
  protocol::WlanIhvControlCall::Note note;
  // Noted apart from the returned count, so the trace can show a length the handler asked for even
  // when the call failed.
  if (r.neededLength) note.need = *r.neededLength;
  nativewifi::Stamp<protocol::WlanIhvControlCall>(rec, HandleValue(hClientHandle), r.error, note);
  rec.bytesReturned = returned;
  if (returned > 0 && pOutBuffer != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(pOutBuffer);
    // Copies just the bytes returned, not the whole buffer: 10 bytes answered into a 64-byte
    // buffer are traced as 10.
    rec.out.assign(p, p + returned);
  }
  // The record is moved away here, so it must be complete by now and not be used afterwards.
  world_.GetTrace().Record(std::move(rec));
  return r.error;
}

PVOID EmbeddedBackend::WlanAllocateMemory(DWORD dwMemorySize) {
  // The memory comes from the world, as the interface lists do, so WlanFreeMemory can release
  // both. Neither memory call adds a trace record here.
  void* block = world_.AllocateWlanMemory(dwMemorySize);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void EmbeddedBackend::WlanFreeMemory(PVOID pMemory) { world_.FreeWlanMemory(pMemory); }

}  // namespace qel::sim
