// Handle information (driver version, peer-to-peer support) and the routines
// that the operation families share: the "interface in use" check, the
// adapter MAC address lookup and narrow-to-wide conversion.
#include "HandleInfo.h"

#include <cstring>

#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;

namespace {

constexpr char kSource[] = "HandleInfo";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteVersion = 48;

constexpr DWORD kHandleInfoSize = sizeof(QELWLAN_HANDLE_INFO);
constexpr DWORD kVersionLength = sizeof(QELWLAN_HANDLE_INFO::Version);
constexpr ULONG kFirstAdapterListSize = 15360;
constexpr int kAdapterListAttempts = 3;
constexpr int kAdapterNameChars = 48;
constexpr ULONG kAdapterListFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                                    GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
constexpr ULONG kMacLength = 6;

QELWLAN_STATUS HandleInfo(QELWLAN_HANDLE handle, QELWLAN_HANDLE_INFO* info) {
  if (handle == nullptr || info == nullptr) return QELWLANERR_NULL;
  if (info->Size == 0) return QELWLANERR_ARG;
  if (info->Size < kHandleInfoSize) return QELWLANERR_UNSUPPORTED;

  InterfaceEntry* entry = ToHandleContext(handle)->Entry;
  info->Version[0] = 0;
  // Any text the driver answers, zeros behind it.
  const LONG result = IovarGet(entry, "ver", info->Version, kVersionLength, 1);
  if (result != kTransportOk) return DecodeDriverResult(kSource, kSiteVersion, result);

  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;

  info->Flags = 0;
  // Only whether the driver answers counts here, not the index it names.
  BYTE p2pDevice[4] = {};
  if (IovarGet(entry, "p2p_dev", p2pDevice, sizeof(p2pDevice), 1) == kTransportOk) {
    LogMessage(TEXT("QELWLAN_DI_P2P Flag is set\n"));
    info->Flags |= QELWLAN_DI_P2P;
  }
  return QELWLANERR_OK;
}

// Looks for the adapter in one list read by GetAdaptersAddresses.
DWORD FindAdapterMac(const IP_ADAPTER_ADDRESSES* adapter, const GUID* interfaceGuid, BYTE* mac) {
  for (; adapter != nullptr; adapter = adapter->Next) {
    WCHAR name[kAdapterNameChars] = {};
    if (NarrowToWide(name, adapter->AdapterName, kAdapterNameChars, CP_ACP) == nullptr) continue;
    GUID guid{};
    if (FAILED(CLSIDFromString(name, &guid)) || !(guid == *interfaceGuid)) continue;
    if (adapter->PhysicalAddressLength != kMacLength) return ERROR_BAD_LENGTH;
    std::memcpy(mac, adapter->PhysicalAddress, kMacLength);
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_FOUND;
}

}  // namespace

bool IsNdp2pActive(QELWLAN_HANDLE handle) {
  if (handle == nullptr) return false;
  BYTE value[4] = {};
  const LONG result = IovarGet(ToHandleContext(handle)->Entry, "qel_ndp2p", value, sizeof(value));
  return result == kTransportOk && ReadLe32(value) == 1;
}

DWORD GetAdapterMacAddress(const GUID* interfaceGuid, BYTE* mac) {
  if (interfaceGuid == nullptr || mac == nullptr) return ERROR_INVALID_PARAMETER;
  ULONG size = kFirstAdapterListSize;
  for (int attempt = 1;; ++attempt) {
    auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (list == nullptr) return ERROR_OUTOFMEMORY;
    const ULONG error = GetAdaptersAddresses(AF_UNSPEC, kAdapterListFlags, nullptr, list, &size);
    if (error == ERROR_SUCCESS) {
      const DWORD result = FindAdapterMac(list, interfaceGuid, mac);
      HeapFree(GetProcessHeap(), 0, list);
      return result;
    }
    HeapFree(GetProcessHeap(), 0, list);
    // The list grew since the size was reported: read again with the new
    // size, three reads in all.
    if (error != ERROR_BUFFER_OVERFLOW || attempt >= kAdapterListAttempts) return error;
  }
}

WCHAR* NarrowToWide(WCHAR* dest, const char* src, int destChars, UINT codePage) {
  if (dest == nullptr || destChars <= 0) return nullptr;
  // Callers print dest even when nothing could be converted into it.
  if (src == nullptr || MultiByteToWideChar(codePage, 0, src, -1, dest, destChars) == 0) {
    dest[0] = 0;
    return nullptr;
  }
  return dest;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanHandleInfo(QELWLAN_HANDLE Handle,
                                                                     QELWLAN_HANDLE_INFO* Info) {
  LogMessage(TEXT("QelWlanHandleInfo\n"));
  const QELWLAN_STATUS status = HandleInfo(Handle, Info);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanHandleInfo failed, error=%s\n"), StatusName(status));
  }
  return status;
}
