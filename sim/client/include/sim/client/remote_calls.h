// The platform's Native Wi-Fi, IP Helper and SetupAPI calls as a program
// makes them through the shared service: same parameters, same results and
// last errors as the embedded world gives. When the service is gone every
// call fails with ERROR_SERVICE_NOT_ACTIVE, the error Windows gives when its
// Native Wi-Fi service is not running.
#pragma once

#include <vector>

#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "sim/client/channel.h"
#include "sim/network_adapter.h"

namespace qel::sim::client {

DWORD RemoteWlanOpenHandle(Channel& channel, DWORD clientVersion, PVOID reserved,
                           PDWORD negotiatedVersion, PHANDLE clientHandle);
DWORD RemoteWlanCloseHandle(Channel& channel, HANDLE clientHandle, PVOID reserved);
// `note` is the trace note of an unregistration, written when the call is
// made from inside a notification callback.
DWORD RemoteWlanRegisterNotification(Channel& channel, HANDLE clientHandle, DWORD source,
                                     BOOL ignoreDuplicate, WLAN_NOTIFICATION_CALLBACK callback,
                                     PVOID context, PVOID reserved, PDWORD previousSource,
                                     const std::string& note);
DWORD RemoteWlanIhvControl(Channel& channel, HANDLE clientHandle, const GUID* interfaceGuid,
                           WLAN_IHV_CONTROL_TYPE type, DWORD inSize, PVOID in, DWORD outSize,
                           PVOID out, PDWORD bytesReturned);
DWORD RemoteWlanEnumInterfaces(Channel& channel, HANDLE clientHandle, PVOID reserved,
                               PWLAN_INTERFACE_INFO_LIST* list);
// The Native Wi-Fi allocator of a program that uses the service.
PVOID RemoteAllocate(DWORD size);
void RemoteFree(PVOID block);

// The result, *size as the service answers it, and on success the adapters
// for the caller to lay out in its buffer.
ULONG RemoteGetAdaptersAddresses(Channel& channel, ULONG family, ULONG flags, PVOID reserved,
                                 PIP_ADAPTER_ADDRESSES buffer, PULONG size,
                                 std::vector<NetworkAdapter>* adapters);

HDEVINFO RemoteSetupDiGetClassDevsW(Channel& channel, const GUID* classGuid, PCWSTR enumerator,
                                    DWORD flags);
BOOL RemoteSetupDiEnumDeviceInfo(Channel& channel, HDEVINFO set, DWORD index,
                                 PSP_DEVINFO_DATA data);
BOOL RemoteSetupDiGetDevicePropertyW(Channel& channel, HDEVINFO set, PSP_DEVINFO_DATA data,
                                     const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                     DWORD bufferSize, PDWORD requiredSize, DWORD flags);
BOOL RemoteSetupDiDestroyDeviceInfoList(Channel& channel, HDEVINFO set);

}  // namespace qel::sim::client
