// The search for a peer's Wi-Fi Direct device node.
#include "WiFiDirectDevice.h"

#include <cstring>

#include "core/Bytes.h"
#include "core/Log.h"

using qel::wlanapi::ReadLe16;
using qel::wlanapi::ReadLe32;

namespace {

constexpr DWORD kAddressLength = 6;
constexpr DWORD kGuidLength = 16;

// Reads a property of exactly `size` bytes into dest. A longer value fails
// in SetupAPI itself; a shorter one would leave part of dest unread, so it
// fails here with ERROR_INVALID_DATA. The property's type is not looked at.
DWORD ReadExact(HDEVINFO set, SP_DEVINFO_DATA* node, const DEVPROPKEY& key, BYTE* dest,
                DWORD size) {
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  if (!SetupDiGetDevicePropertyW(set, node, &key, &type, dest, size, &required, 0)) {
    return GetLastError();
  }
  if (required != size) {
    SetLastError(ERROR_INVALID_DATA);
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

GUID GuidFromBytes(const BYTE* bytes) {
  GUID guid{};
  guid.Data1 = ReadLe32(bytes);
  guid.Data2 = ReadLe16(bytes + 4);
  guid.Data3 = ReadLe16(bytes + 6);
  std::memcpy(guid.Data4, bytes + 8, sizeof(guid.Data4));
  return guid;
}

// The interface properties of the node whose device address matched.
DWORD ReadConnection(HDEVINFO set, SP_DEVINFO_DATA* node, GUID* localInterfaceGuid,
                     BYTE* peerInterfaceAddress) {
  BYTE guidBytes[kGuidLength] = {};
  DWORD error = ReadExact(set, node, DEVPKEY_WiFiDirect_InterfaceGuid, guidBytes, kGuidLength);
  if (error != ERROR_SUCCESS) return error;
  BYTE address[kAddressLength] = {};
  error = ReadExact(set, node, DEVPKEY_WiFiDirect_InterfaceAddress, address, kAddressLength);
  if (error != ERROR_SUCCESS) return error;
  *localInterfaceGuid = GuidFromBytes(guidBytes);
  std::memcpy(peerInterfaceAddress, address, kAddressLength);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD FindWiFiDirectDevice(const BYTE* peerAddress, GUID* localInterfaceGuid,
                           BYTE* peerInterfaceAddress) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    LogMessage(TEXT("SetupDiGetClassDevs failed\n"));
    return error;
  }
  DWORD result = ERROR_SUCCESS;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA node;
    std::memset(&node, 0, sizeof(node));
    node.cbSize = sizeof(node);
    if (!SetupDiEnumDeviceInfo(set, index, &node)) {
      result = GetLastError();  // ERROR_NO_MORE_ITEMS at the normal end
      break;
    }
    BYTE address[kAddressLength] = {};
    if (ReadExact(set, &node, DEVPKEY_WiFiDirect_DeviceAddress, address, kAddressLength) !=
            ERROR_SUCCESS ||
        std::memcmp(address, peerAddress, kAddressLength) != 0) {
      continue;
    }
    // The first node with the address decides, even when it cannot be read.
    result = ReadConnection(set, &node, localInterfaceGuid, peerInterfaceAddress);
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}
