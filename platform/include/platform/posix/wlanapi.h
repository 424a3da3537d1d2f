// Native Wi-Fi client API: the calls, records and constants that the library
// uses. The functions are answered by the simulated Native Wi-Fi service
// (libqelsim); on Windows the same names come from the system.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define WLAN_API_VERSION_1_0 0x00000001
#define WLAN_API_VERSION_2_0 0x00000002

#define WLAN_NOTIFICATION_SOURCE_NONE 0x00000000
#define WLAN_NOTIFICATION_SOURCE_ONEX 0x00000004
#define WLAN_NOTIFICATION_SOURCE_ACM 0x00000008
#define WLAN_NOTIFICATION_SOURCE_MSM 0x00000010
#define WLAN_NOTIFICATION_SOURCE_SECURITY 0x00000020
#define WLAN_NOTIFICATION_SOURCE_IHV 0x00000040
#define WLAN_NOTIFICATION_SOURCE_HNWK 0x00000080
#define WLAN_NOTIFICATION_SOURCE_ALL 0x0000FFFF

struct WLAN_NOTIFICATION_DATA {
  DWORD NotificationSource;
  DWORD NotificationCode;
  GUID InterfaceGuid;
  DWORD dwDataSize;
  PVOID pData;
};
using PWLAN_NOTIFICATION_DATA = WLAN_NOTIFICATION_DATA*;

typedef void(WINAPI* WLAN_NOTIFICATION_CALLBACK)(PWLAN_NOTIFICATION_DATA, PVOID);

enum WLAN_IHV_CONTROL_TYPE {
  wlan_ihv_control_type_service = 0,
  wlan_ihv_control_type_driver = 1,
};
using PWLAN_IHV_CONTROL_TYPE = WLAN_IHV_CONTROL_TYPE*;

DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                            PHANDLE phClientHandle);

DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved);

DWORD WINAPI WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource,
                                      BOOL bIgnoreDuplicate,
                                      WLAN_NOTIFICATION_CALLBACK funcCallback,
                                      PVOID pCallbackContext, PVOID pReserved,
                                      PDWORD pdwPrevNotifSource);

DWORD WINAPI WlanIhvControl(HANDLE hClientHandle, const GUID* pInterfaceGuid,
                            WLAN_IHV_CONTROL_TYPE Type, DWORD dwInBufferSize, PVOID pInBuffer,
                            DWORD dwOutBufferSize, PVOID pOutBuffer, PDWORD pdwBytesReturned);

PVOID WINAPI WlanAllocateMemory(DWORD dwMemorySize);

void WINAPI WlanFreeMemory(PVOID pMemory);
