// Peer link state: the signal strength of a connected Wi-Fi Direct peer.
#include <cstring>

#include "HandleInfo.h"
#include "WiFiDirectDevice.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;

namespace {

constexpr char kSource[] = "PeerInfo";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteP2pIf = 278;
constexpr int kSiteSignal = 293;

constexpr DWORD kMacLength = 6;
constexpr DWORD kPrimaryBsscfg = 0;

// Signal strength command: a 12-byte payload, the signed strength at 0 in the
// answer, the station's address at 4 in the request.
constexpr DWORD kSignalCommand = 0xFFE4149Fu;
constexpr DWORD kSignalPayloadLength = 12;
constexpr DWORD kSignalStationOffset = 4;
constexpr DWORD kSignalValueLength = 4;

QELWLAN_STATUS GetRssi(QELWLAN_HANDLE handle, const uint8_t* peerAddress, int32_t* rssi) {
  if (handle == nullptr || peerAddress == nullptr || rssi == nullptr) return QELWLANERR_NULL;

  GUID localInterface{};
  BYTE peerInterfaceAddress[kMacLength] = {};
  DWORD error = FindWiFiDirectDevice(peerAddress, &localInterface, peerInterfaceAddress);
  if (error != ERROR_SUCCESS) {
    LogMessage(TEXT("Couldn't locate interface GUID %d\n"), error);
    return QELWLANERR_NORESOURCE;
  }
  BYTE localMac[kMacLength] = {};
  error = GetAdapterMacAddress(&localInterface, localMac);
  if (error != ERROR_SUCCESS) {
    LogMessage(TEXT("Couldn't get the interface's MAC address %d\n"), error);
    return QELWLANERR_NORESOURCE;
  }

  InterfaceEntry* entry = ToHandleContext(handle)->Entry;
  BYTE index[4] = {};
  LONG result = BsscfgIovarGet(entry, "p2p_if", kPrimaryBsscfg, localMac, kMacLength, index,
                               sizeof(index));
  if (result != kTransportOk) return DecodeDriverResult(kSource, kSiteP2pIf, result);

  BYTE payload[kSignalPayloadLength] = {};
  std::memcpy(payload + kSignalStationOffset, peerInterfaceAddress, kMacLength);
  DWORD length = kSignalPayloadLength;
  result = IhvCommandQuery(entry, kSignalCommand, ReadLe32(index), payload, &length);
  // An answer too short to hold the 32-bit strength counts as one without
  // data: the rest of the word would still be the request's bytes.
  if (result == kTransportOk && length < kSignalValueLength) {
    result = MapWindowsError(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (result != kTransportOk) return DecodeDriverResult(kSource, kSiteSignal, result);
  *rssi = static_cast<int32_t>(ReadLe32(payload));
  return QELWLANERR_OK;
}

}  // namespace

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetRssi(QELWLAN_HANDLE Handle,
                                                                  const uint8_t* PeerAddress,
                                                                  int32_t* Rssi) {
  LogMessage(TEXT("QelWlanGetRssi\n"));
  const QELWLAN_STATUS status = GetRssi(Handle, PeerAddress, Rssi);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanGetRssi failed, error=%s\n"), StatusName(status));
  }
  return status;
}
