/*
 * Forwards the Wi-Fi, adapter and device calls of one program to the client functions, handing
 * each of them channel_ and returning what it reports. Most methods are a single forwarded call,
 * so argument checks and error codes come from the other side. Three differ: the two memory calls
 * use no channel, and GetAdaptersAddresses receives the adapters as plain data and builds the
 * linked records itself, because they have to live in the caller's buffer. Apart from channel_,
 * the methods share no state.
 */
#include "remote_backend.h"

#if !defined(_WIN32)

#include "adapter_layout.h"
#include "platform/posix/errors.h"
#include "sim/client/remote_calls.h"

namespace qel::sim {

DWORD RemoteBackend::WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion,
                                    PHANDLE clientHandle) {
  return client::RemoteWlanOpenHandle(channel_, clientVersion, reserved, negotiatedVersion,
                                      clientHandle);
}

DWORD RemoteBackend::WlanCloseHandle(HANDLE clientHandle, PVOID reserved) {
  return client::RemoteWlanCloseHandle(channel_, clientHandle, reserved);
}

DWORD RemoteBackend::WlanRegisterNotification(HANDLE clientHandle, DWORD source,
                                              BOOL ignoreDuplicate,
                                              WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                                              PVOID reserved, PDWORD previousSource) {
  // The note text is built here, since RegistrationNote needs the callback only to tell whether
  // there is one. It is the same helper that the embedded side's wording is based on, so both
  // kinds of backend describe a registration alike.
  return client::RemoteWlanRegisterNotification(channel_, clientHandle, source, ignoreDuplicate,
                                                callback, context, reserved, previousSource,
                                                RegistrationNote(source, ignoreDuplicate, callback));
}

DWORD RemoteBackend::WlanIhvControl(HANDLE clientHandle, const GUID* interfaceGuid,
                                    WLAN_IHV_CONTROL_TYPE type, DWORD inSize, PVOID in,
                                    DWORD outSize, PVOID out, PDWORD bytesReturned) {
  return client::RemoteWlanIhvControl(channel_, clientHandle, interfaceGuid, type, inSize, in,
                                      outSize, out, bytesReturned);
}

DWORD RemoteBackend::WlanEnumInterfaces(HANDLE clientHandle, PVOID reserved,
                                        PWLAN_INTERFACE_INFO_LIST* list) {
  return client::RemoteWlanEnumInterfaces(channel_, clientHandle, reserved, list);
}

PVOID RemoteBackend::WlanAllocateMemory(DWORD size) {
  // No channel is passed: the block is obtained without a call over it. A null result also sets
  // the last error, as the embedded backend does, because a PVOID return has no room for an error
  // code.
  void* block = client::RemoteAllocate(size);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void RemoteBackend::WlanFreeMemory(PVOID block) { client::RemoteFree(block); }

ULONG RemoteBackend::GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved,
                                          PIP_ADAPTER_ADDRESSES buffer, PULONG size) {
  // The service answers and traces; the records are laid out here, in
  // this program's buffer.
  std::vector<NetworkAdapter> adapters;
  // The buffer and size pointers go along with the call, but the adapters come back in the local
  // vector, which is the sole source for the layout below.
  const ULONG result = client::RemoteGetAdaptersAddresses(channel_, family, flags, reserved,
                                                          buffer, size, &adapters);
  // A failed call, or one made without a buffer, ends here with the service's own code and no
  // records written.
  if (result != ERROR_SUCCESS || buffer == nullptr) return result;
  // Records that would not fit the caller's buffer are not the service's
  // answer to this call.
  if (size == nullptr || nativewifi::LayoutBytes(adapters) > *size) return ERROR_SERVICE_NOT_ACTIVE;
  // Reached only with a non-null size and a layout of at most *size bytes. For example, records
  // needing 900 bytes against a *size of 800 have already returned ERROR_SERVICE_NOT_ACTIVE, so
  // the buffer is not partly filled.
  nativewifi::LayOut(adapters, buffer);
  return result;
}

HDEVINFO RemoteBackend::SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator,
                                             DWORD flags) {
  return client::RemoteSetupDiGetClassDevsW(channel_, classGuid, enumerator, flags);
}

BOOL RemoteBackend::SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
  return client::RemoteSetupDiEnumDeviceInfo(channel_, set, index, data);
}

BOOL RemoteBackend::SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA data,
                                              const DEVPROPKEY* key, DEVPROPTYPE* type,
                                              PBYTE buffer, DWORD bufferSize,
                                              PDWORD requiredSize, DWORD flags) {
  return client::RemoteSetupDiGetDevicePropertyW(channel_, set, data, key, type, buffer,
                                                 bufferSize, requiredSize, flags);
}

BOOL RemoteBackend::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  return client::RemoteSetupDiDestroyDeviceInfoList(channel_, set);
}

}  // namespace qel::sim

#endif
