// The platform's Native Wi-Fi, IP Helper and SetupAPI calls: each passes its
// parameters to the backend of this process (sim/call_backend.h), which
// answers it (the embedded world) or carries it to the one that does (the
// shared service).
#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "sim/call_backend.h"

using qel::sim::ProcessBackend;

// Defined at global scope under the platform's own name and signature, so program code calls it as
// it would on Windows. Nothing is checked or traced at this level; the backend does both, and its
// result is returned unchanged.
DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                            PHANDLE phClientHandle) {
  return ProcessBackend().WlanOpenHandle(dwClientVersion, pReserved, pdwNegotiatedVersion,
                                         phClientHandle);
}

// The handle must come from WlanOpenHandle of the same process backend, since it is passed on
// without translation.
DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
  return ProcessBackend().WlanCloseHandle(hClientHandle, pReserved);
}

DWORD WINAPI WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource,
                                      BOOL bIgnoreDuplicate,
                                      WLAN_NOTIFICATION_CALLBACK funcCallback,
                                      PVOID pCallbackContext, PVOID pReserved,
                                      PDWORD pdwPrevNotifSource) {
  // The callback and its context are handed over as plain pointers, so the context has to stay
  // valid for as long as notifications may arrive. Registering with WLAN_NOTIFICATION_SOURCE_NONE
  // is how a client unregisters.
  return ProcessBackend().WlanRegisterNotification(hClientHandle, dwNotifSource, bIgnoreDuplicate,
                                                   funcCallback, pCallbackContext, pReserved,
                                                   pdwPrevNotifSource);
}

DWORD WINAPI WlanIhvControl(HANDLE hClientHandle, const GUID* pInterfaceGuid,
                            WLAN_IHV_CONTROL_TYPE Type, DWORD dwInBufferSize, PVOID pInBuffer,
                            DWORD dwOutBufferSize, PVOID pOutBuffer, PDWORD pdwBytesReturned) {
  // Input and output may be the same buffer; the pointers are passed on as given, and the embedded
  // backend copies the input for its trace before it answers.
  return ProcessBackend().WlanIhvControl(hClientHandle, pInterfaceGuid, Type, dwInBufferSize,
                                         pInBuffer, dwOutBufferSize, pOutBuffer,
                                         pdwBytesReturned);
}

DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved,
                                PWLAN_INTERFACE_INFO_LIST* ppInterfaceList) {
  // On success the caller owns the list and releases it with WlanFreeMemory.
  return ProcessBackend().WlanEnumInterfaces(hClientHandle, pReserved, ppInterfaceList);
}

PVOID WINAPI WlanAllocateMemory(DWORD dwMemorySize) {
  // Returns null on failure with the last error set. The block belongs to the backend's allocator,
  // so it goes back through WlanFreeMemory and not through free or delete.
  return ProcessBackend().WlanAllocateMemory(dwMemorySize);
}

void WINAPI WlanFreeMemory(PVOID pMemory) { ProcessBackend().WlanFreeMemory(pMemory); }

ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
  // The size is both input and output in this API: callers commonly ask with a small or null
  // buffer, then repeat with the size they were told.
  return ProcessBackend().GetAdaptersAddresses(Family, Flags, Reserved, AdapterAddresses,
                                               SizePointer);
}

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent,
                                     DWORD Flags) {
  (void)hwndParent;
  // The parent window is dropped because the backend's method has no parameter for it.
  return ProcessBackend().SetupDiGetClassDevsW(ClassGuid, Enumerator, Flags);
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData) {
  // The caller sets cbSize in the record beforehand; the embedded backend refuses the call
  // otherwise.
  return ProcessBackend().SetupDiEnumDeviceInfo(DeviceInfoSet, MemberIndex, DeviceInfoData);
}

BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                      const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                      PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                      PDWORD RequiredSize, DWORD Flags) {
  // Expects a record filled by SetupDiEnumDeviceInfo for the same set, as its Reserved and DevInst
  // fields identify the device.
  return ProcessBackend().SetupDiGetDevicePropertyW(DeviceInfoSet, DeviceInfoData, PropertyKey,
                                                    PropertyType, PropertyBuffer,
                                                    PropertyBufferSize, RequiredSize, Flags);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // Ends the life of a handle from SetupDiGetClassDevsW.
  return ProcessBackend().SetupDiDestroyDeviceInfoList(DeviceInfoSet);
}
