// The backend of a program that uses the shared service: every call travels
// over the program's channel (sim/client), and the service answers and
// traces it. Not on Windows, where the world is always embedded.
#pragma once

#if !defined(_WIN32)

#include "sim/call_backend.h"
#include "sim/client/channel.h"

namespace qel::sim {

// Implements CallBackend by sending calls through one borrowed channel. It keeps no handles, sets
// or lists of its own, so a handle passed to a method goes on exactly as the program gave it.
class RemoteBackend final : public CallBackend {
 public:
  // Stores a reference, not a copy, so the channel must outlive this object. The constructor does
  // nothing else with it.
  explicit RemoteBackend(client::Channel& channel) : channel_(channel) {}

  DWORD WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion,
                       PHANDLE clientHandle) override;
  DWORD WlanCloseHandle(HANDLE clientHandle, PVOID reserved) override;
  DWORD WlanRegisterNotification(HANDLE clientHandle, DWORD source, BOOL ignoreDuplicate,
                                 WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                                 PVOID reserved, PDWORD previousSource) override;
  DWORD WlanIhvControl(HANDLE clientHandle, const GUID* interfaceGuid, WLAN_IHV_CONTROL_TYPE type,
                       DWORD inSize, PVOID in, DWORD outSize, PVOID out,
                       PDWORD bytesReturned) override;
  DWORD WlanEnumInterfaces(HANDLE clientHandle, PVOID reserved,
                           PWLAN_INTERFACE_INFO_LIST* list) override;
  // Pairs with WlanFreeMemory below; neither uses channel_.
  PVOID WlanAllocateMemory(DWORD size) override;
  void WlanFreeMemory(PVOID block) override;
  // The one method that does real work on the answer: it writes the adapter records into the
  // caller's buffer after the call has returned.
  ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved,
                             PIP_ADAPTER_ADDRESSES buffer, PULONG size) override;
  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, DWORD flags) override;
  BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) override;
  BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, const DEVPROPKEY* key,
                                 DEVPROPTYPE* type, PBYTE buffer, DWORD bufferSize,
                                 PDWORD requiredSize, DWORD flags) override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;

 private:
  // Not owned. Being a reference, it cannot be pointed at another channel later, which also rules
  // out assigning one backend to another.
  client::Channel& channel_;
};

}  // namespace qel::sim

#endif
