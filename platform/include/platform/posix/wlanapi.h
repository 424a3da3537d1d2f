// Native Wi-Fi client API: the calls, records and constants that the library
// uses. The functions are answered by the simulated Native Wi-Fi service
// (libqelsim); on Windows the same names come from the system.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

// Everything here hangs off a client handle: WlanOpenHandle yields it, the enumeration, control
// and notification calls take it, and WlanCloseHandle ends it. WlanEnumInterfaces supplies the
// InterfaceGuid values with which WlanIhvControl picks its interface, and the same GUID in a
// notification record tells which interface an event concerns.
#define WLAN_API_VERSION_1_0 0x00000001
#define WLAN_API_VERSION_2_0 0x00000002

// Sources are single bits, so several can be joined with | in dwNotifSource. ALL is wider than the
// named bits, which together give only 0xFC.
#define WLAN_NOTIFICATION_SOURCE_NONE 0x00000000
#define WLAN_NOTIFICATION_SOURCE_ONEX 0x00000004
#define WLAN_NOTIFICATION_SOURCE_ACM 0x00000008
#define WLAN_NOTIFICATION_SOURCE_MSM 0x00000010
#define WLAN_NOTIFICATION_SOURCE_SECURITY 0x00000020
#define WLAN_NOTIFICATION_SOURCE_IHV 0x00000040
#define WLAN_NOTIFICATION_SOURCE_HNWK 0x00000080
#define WLAN_NOTIFICATION_SOURCE_ALL 0x0000FFFF

// NotificationCode has meaning only together with NotificationSource, so test the source first;
// the pair also decides how the dwDataSize bytes at pData are read.
struct WLAN_NOTIFICATION_DATA {
  DWORD NotificationSource;
  DWORD NotificationCode;
  GUID InterfaceGuid;
  DWORD dwDataSize;
  PVOID pData;
};
using PWLAN_NOTIFICATION_DATA = WLAN_NOTIFICATION_DATA*;

// The second argument is the pCallbackContext given at registration, so that object must outlive
// the registration.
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

// Both buffer sizes count bytes, and *pdwBytesReturned tells how much of pOutBuffer was filled.
DWORD WINAPI WlanIhvControl(HANDLE hClientHandle, const GUID* pInterfaceGuid,
                            WLAN_IHV_CONTROL_TYPE Type, DWORD dwInBufferSize, PVOID pInBuffer,
                            DWORD dwOutBufferSize, PVOID pOutBuffer, PDWORD pdwBytesReturned);

// The wireless interfaces that the service knows, for a client handle.
#define WLAN_MAX_NAME_LENGTH 256

enum WLAN_INTERFACE_STATE {
  wlan_interface_state_not_ready = 0,
  wlan_interface_state_connected = 1,
  wlan_interface_state_ad_hoc_network_formed = 2,
  wlan_interface_state_disconnecting = 3,
  wlan_interface_state_disconnected = 4,
  wlan_interface_state_associating = 5,
  wlan_interface_state_discovering = 6,
  wlan_interface_state_authenticating = 7,
};

struct WLAN_INTERFACE_INFO {
  GUID InterfaceGuid;
  WCHAR strInterfaceDescription[WLAN_MAX_NAME_LENGTH];
  WLAN_INTERFACE_STATE isState;
};
using PWLAN_INTERFACE_INFO = WLAN_INTERFACE_INFO*;

// A variable-length record: the array is declared with one entry but runs on past the struct's
// end. With 532-byte entries after an 8-byte head, three interfaces take 8 + 3 * 532 = 1604 bytes,
// while sizeof gives 540, so copying the struct by value loses entries. With dwNumberOfItems 0,
// not even InterfaceInfo[0] may be read.
struct WLAN_INTERFACE_INFO_LIST {
  DWORD dwNumberOfItems;
  DWORD dwIndex;
  WLAN_INTERFACE_INFO InterfaceInfo[1];  // dwNumberOfItems entries
};
using PWLAN_INTERFACE_INFO_LIST = WLAN_INTERFACE_INFO_LIST*;

// *ppInterfaceList receives a list from WlanAllocateMemory; the caller frees
// it with WlanFreeMemory.
DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved,
                                PWLAN_INTERFACE_INFO_LIST* ppInterfaceList);

PVOID WINAPI WlanAllocateMemory(DWORD dwMemorySize);

void WINAPI WlanFreeMemory(PVOID pMemory);
