// Peer link state: whether a Wi-Fi Direct peer is still connected to the
// adapter, and the signal strength of a connected peer.
#include "PeerInfo.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "HandleInfo.h"
#include "P2PElement.h"
#include "WiFiDirectDevice.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;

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

// The connection check looks on the peer-to-peer bsscfgs 1 to 3.
constexpr DWORD kFirstPeerBsscfg = 1;
constexpr DWORD kLastPeerBsscfg = 3;

// Station record: the station's address and zero fill as parameters, the
// first 160 bytes of the answer kept, the idle seconds at 12.
constexpr DWORD kStaInfoLength = 160;
constexpr DWORD kStaIdleOffset = 12;

// Authorized station list: a count, then 6-byte addresses from offset 4.
constexpr DWORD kAuthorizedListBufferLength = 8192;
constexpr DWORD kAuthorizedListHeader = 4;

// BSSID of the BSS a bsscfg joined, as a command query with a 6-byte answer.
constexpr DWORD kBssidCommand = 0xFFE41437u;

// Station probing settings: scb_timeout, scb_activity_time, scb_max_probe.
constexpr DWORD kScbProbeLength = 12;

// Station idle timeout: 10 seconds at load, at least 5 from the registry.
constexpr DWORD kDefaultStaIdleTimeout = 10;
constexpr DWORD kMinStaIdleTimeout = 5;

// Elements of an associated station, as the IHV service keeps them.
constexpr uint32_t kStationFrameClass = 1;
constexpr uint32_t kStationFrameMask = 0x20;
constexpr BYTE kVendorElementId = 221;
constexpr BYTE kP2POuiAndType[4] = {0x50, 0x6F, 0x9A, 0x09};

// Process-wide for the life of the process; several threads may run the
// check at once.
std::atomic<DWORD> gStaIdleTimeout{kDefaultStaIdleTimeout};
std::atomic<bool> gStaIdleTimeoutConfigured{false};

void LogMac(const WCHAR* format, const BYTE* a) {
  LogMessage(format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Takes "StaInfoIdleTimeout" into gStaIdleTimeout when the value can be read.
void ReadStaIdleTimeout() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Quenvale\\802.11"), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  // Four bytes, whatever type the value is stored with.
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, TEXT("StaInfoIdleTimeout"), nullptr, nullptr, data, &size) ==
      ERROR_SUCCESS) {
    const DWORD seconds = ReadLe32(data);
    gStaIdleTimeout.store(seconds < kMinStaIdleTimeout ? kMinStaIdleTimeout : seconds);
  }
  RegCloseKey(key);
}

// The idle rule: a station found idle for twice the timeout or longer counts
// as disconnected, as a backup to the driver's own station timeout.
void ApplyIdleRule(const BYTE* staInfo, uint8_t* connected) {
  const DWORD idle = ReadLe32(staInfo + kStaIdleOffset);
  LogMessage(TEXT("Idle value is %d seconds"), idle);
  // In 64 bits: twice a timeout above 2^31 seconds does not wrap.
  if (uint64_t{idle} < 2 * uint64_t{gStaIdleTimeout.load()}) {
    *connected = 1;
  } else {
    LogMessage(TEXT("Idle value is %d seconds, double the timeout so indicate a device disconnect ")
                   TEXT("as a backup mechanism"),
               idle);
  }
}

// A station record too short to hold the idle time is a refused read.
LONG GetStaInfo(InterfaceEntry* entry, DWORD bsscfg, const BYTE* station, BYTE* record) {
  BYTE params[kStaInfoLength] = {};
  std::memcpy(params, station, kMacLength);
  return BsscfgIovarGet(entry, "sta_info", bsscfg, params, kStaInfoLength, record, kStaInfoLength,
                        kStaIdleOffset + 4);
}

// The first P2P element (ID 221, OUI 50 6F 9A, type 9) of a run of elements,
// or null. The walk stops at an element that does not fit in what remains.
const BYTE* FindP2PElement(const BYTE* data, DWORD length) {
  DWORD at = 0;
  while (data != nullptr && length - at >= 2) {
    const BYTE id = data[at];
    const DWORD bodyLength = data[at + 1];
    if (2 + bodyLength > length - at) break;
    if (id == kVendorElementId && bodyLength >= sizeof(kP2POuiAndType) &&
        std::memcmp(data + at + 2, kP2POuiAndType, sizeof(kP2POuiAndType)) == 0) {
      return data + at;
    }
    at += 2 + bodyLength;
  }
  return nullptr;
}

// Way 2 on one bsscfg: a listed station whose elements name the peer. True
// when the check ended there (the idle rule was applied).
bool CheckAuthorizedStations(QELWLAN_HANDLE handle, InterfaceEntry* entry, DWORD bsscfg,
                             const BYTE* peer, uint8_t* connected) {
  BYTE list[kAuthorizedListBufferLength];
  DWORD received = 0;
  if (BsscfgIovarGetLarge(entry, "autho_sta_list", bsscfg, nullptr, 0, list,
                          kAuthorizedListBufferLength, &received) != kTransportOk ||
      received < kAuthorizedListHeader) {
    return false;  // refused, or too short to hold the count
  }
  const auto count = static_cast<int32_t>(ReadLe32(list));
  if (count <= 0) return false;
  // Only addresses that lie wholly within the received answer are examined.
  const DWORD inAnswer =
      received > kAuthorizedListHeader ? (received - kAuthorizedListHeader) / kMacLength : 0;
  const DWORD listed = static_cast<DWORD>(count) < inAnswer ? static_cast<DWORD>(count) : inAnswer;
  for (DWORD n = 0; n < listed; ++n) {
    const BYTE* station = list + kAuthorizedListHeader + n * kMacLength;
    BYTE record[kStaInfoLength];
    if (GetStaInfo(entry, bsscfg, station, record) != kTransportOk) continue;
    if (IsAddressMatch(handle, peer, station)) {
      LogMac(TEXT("sta_info based on interface match is available for - ")
                 TEXT("%02x:%02x:%02x:%02x:%02x:%02x"),
             station);
      ApplyIdleRule(record, connected);
      return true;
    }
    LogMac(TEXT("Interface address is not for this device address. Unmatched sta_info available ")
               TEXT("for - %02x:%02x:%02x:%02x:%02x:%02x"),
           station);
  }
  return false;
}

// Way 3 on one bsscfg: the adapter is a client in the peer's group.
bool JoinedPeersBss(InterfaceEntry* entry, DWORD bsscfg, const BYTE* peer) {
  BYTE bssid[kMacLength] = {};
  DWORD length = kMacLength;
  if (IhvCommandQuery(entry, kBssidCommand, bsscfg, bssid, &length) != kTransportOk) return false;
  // A shorter answer would compare the zero fill behind it as BSSID bytes.
  return length == kMacLength && std::memcmp(bssid, peer, kMacLength) == 0;
}

void CheckPeer(QELWLAN_HANDLE handle, const BYTE* peer, uint8_t* connected) {
  if (!gStaIdleTimeoutConfigured.load()) {
    // Set only, never cleared: a thread whose configuration failed does not
    // undo one that succeeded meanwhile.
    if (ConfigureStaIdleTimeout(handle)) {
      gStaIdleTimeoutConfigured.store(true);
      LogMessage(TEXT("Idle Timeout set to %d seconds"), gStaIdleTimeout.load());
    }
  }
  InterfaceEntry* entry = ToHandleContext(handle)->Entry;
  for (DWORD bsscfg = kFirstPeerBsscfg; bsscfg <= kLastPeerBsscfg; ++bsscfg) {
    BYTE record[kStaInfoLength];
    if (GetStaInfo(entry, bsscfg, peer, record) == kTransportOk) {
      LogMac(TEXT("sta_info based on device match is available for - ")
                 TEXT("%02x:%02x:%02x:%02x:%02x:%02x"),
             peer);
      ApplyIdleRule(record, connected);
      return;
    }
    if (CheckAuthorizedStations(handle, entry, bsscfg, peer, connected)) return;
    if (JoinedPeersBss(entry, bsscfg, peer)) {
      *connected = 1;
      return;
    }
  }
}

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

bool ConfigureStaIdleTimeout(QELWLAN_HANDLE handle) {
  ReadStaIdleTimeout();
  const DWORD timeout = gStaIdleTimeout.load();
  InterfaceEntry* entry = ToHandleContext(handle)->Entry;
  BYTE buffer[kIovarBufferLength];
  DWORD received = 0;
  if (BsscfgIovarGetLarge(entry, "scb_probe", kPrimaryBsscfg, nullptr, 0, buffer,
                          kIovarBufferLength, &received) != kTransportOk ||
      received < kScbProbeLength) {
    // Refused, or too short to hold the three settings (the rest would be the
    // request's bytes, to be written back as settings).
    return false;
  }
  BYTE settings[kScbProbeLength];
  std::memcpy(settings, buffer, kScbProbeLength);
  const DWORD activityTime = ReadLe32(settings + 4);
  const DWORD maxProbe = ReadLe32(settings + 8);
  LogMessage(TEXT("Current scb_probe settings, scb_timeout=%d, scb_activity_time=%d, ")
                 TEXT("scb_max_probe = %d"),
             ReadLe32(settings), activityTime, maxProbe);
  if (ReadLe32(settings) == timeout) {
    LogMessage(TEXT("No new settings required for scb_probe"));
    return true;
  }
  WriteLe32(settings, timeout);
  if (BsscfgIovarSet(entry, "scb_probe", kPrimaryBsscfg, settings, kScbProbeLength) !=
      kTransportOk) {
    LogMessage(TEXT("Unable to set scb_probe"));
    return false;
  }
  LogMessage(TEXT("New scb_probe settings, scb_timeout=%d, scb_activity_time=%d, ")
                 TEXT("scb_max_probe = %d"),
             timeout, activityTime, maxProbe);
  return true;
}

bool IsAddressMatch(QELWLAN_HANDLE handle, const BYTE* deviceAddress,
                    const BYTE* interfaceAddress) {
  const QELWLAN_IE_FILTER filter = {kStationFrameClass, kStationFrameMask};
  QELWLAN_IE_INFO_LIST_PARAMS params;
  std::memset(&params, 0, sizeof(params));
  params.Size = sizeof(params);
  params.Filters = &filter;
  params.FilterCount = 1;
  params.PeerAddress = interfaceAddress;
  params.DeviceList = nullptr;
  QELWLAN_IE_INFO_LIST list = nullptr;
  QELWLAN_IE_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.Size = sizeof(info);
  const bool created = QelWlanCreateIeInfoList(handle, &params, &list) == QELWLANERR_OK;
  if (!created || QelWlanGetIeInfoListEnum(list, &info, 0) != QELWLANERR_OK) {
    LogMessage(TEXT("IsAddressMatch - No IEs found!\n"));
    if (created) QelWlanDestroyIeInfoList(list);
    return false;
  }
  LogMac(TEXT("IsAddressMatch - getting IEs for %02x:%02x:%02x:%02x:%02x:%02x"), interfaceAddress);
  bool match = false;
  uint32_t index = 0;
  do {
    // Only the first P2P element of each element set is decoded.
    const BYTE* element = FindP2PElement(info.Data, info.Length);
    if (element == nullptr) continue;
    WCHAR name[kP2PDeviceNameChars] = {};
    BYTE address[kMacLength] = {};
    if (DecodeP2PIE(element, name, address) &&
        std::memcmp(address, deviceAddress, kMacLength) == 0) {
      LogMessage(TEXT("IsAddressMatch - Device and Interface address match found for %s\n"), name);
      match = true;
    }
  } while (!match && QelWlanGetIeInfoListEnum(list, &info, ++index) == QELWLANERR_OK);
  QelWlanDestroyIeInfoList(list);
  return match;
}

namespace qel::wlanapi::peerinfo {

DWORD StaIdleTimeout() { return gStaIdleTimeout.load(); }
bool StaIdleTimeoutConfigured() { return gStaIdleTimeoutConfigured.load(); }

void ResetStaIdleTimeoutForTesting() {
  gStaIdleTimeout.store(kDefaultStaIdleTimeout);
  gStaIdleTimeoutConfigured.store(false);
}

}  // namespace qel::wlanapi::peerinfo

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanIsPeerConnected(QELWLAN_HANDLE Handle,
                                                                          const uint8_t* PeerAddress,
                                                                          uint8_t* Connected) {
  if (PeerAddress == nullptr || Connected == nullptr) {
    LogMessage(TEXT("QelWlanIsPeerConnected failed, error=%s\n"), StatusName(QELWLANERR_NULL));
    return QELWLANERR_NULL;
  }
  *Connected = 0;
  LogMac(TEXT("QelWlanIsPeerConnected, checking for - %02x:%02x:%02x:%02x:%02x:%02x"), PeerAddress);
  if (Handle == nullptr) {
    LogMessage(TEXT("QelWlanIsPeerConnected failed, error=%s\n"), StatusName(QELWLANERR_NULL));
    return QELWLANERR_NULL;
  }
  // Whatever the driver refused, the check ran: the answer is in *Connected.
  CheckPeer(Handle, PeerAddress, Connected);
  return QELWLANERR_OK;
}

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
