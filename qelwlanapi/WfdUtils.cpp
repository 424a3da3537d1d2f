// Adapter identification (the bsscfg index of the peer-to-peer interface that
// the system knows under an interface GUID) and the Wi-Fi Display channels
// (the listen and operating channel of a bsscfg).
#include <cstring>

#include "HandleInfo.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;

namespace {

constexpr char kSource[] = "WfdUtils";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteP2pIf = 273;

constexpr DWORD kNoBsscfg = 0xFFFFFFFFu;
constexpr std::size_t kGuidTextBuffer = 512;
constexpr DWORD kMacLength = 6;

// Copies the GUID text out of `text` into out (kGuidTextBuffer bytes, zeroed):
// the text behind the first '{' (or all of it) up to the first '}'. Text
// beyond the buffer's last byte is cut off, and a '{' is looked for only in
// what is kept, so that the copy never starts past the kept text.
void ExtractGuidText(const char* text, char* out) {
  std::size_t length = std::strlen(text);
  if (length >= kGuidTextBuffer) length = kGuidTextBuffer - 1;
  const auto* brace = static_cast<const char*>(std::memchr(text, '{', length));
  if (brace != nullptr) {
    const auto position = static_cast<std::size_t>(brace - text);
    // Brings the terminator along when the text was not cut.
    std::memcpy(out, brace + 1, length - position);
  } else {
    std::memcpy(out, text, length);
  }
  char* close = std::strchr(out, '}');
  if (close != nullptr) *close = 0;
}

QELWLAN_STATUS GetBsscfgIndex(QELWLAN_HANDLE handle, const char* guidText, uint32_t* index) {
  if (index != nullptr) *index = kNoBsscfg;
  if (handle == nullptr || guidText == nullptr || index == nullptr) return QELWLANERR_NULL;

  char extracted[kGuidTextBuffer] = {};
  ExtractGuidText(guidText, extracted);
  // The narrow text becomes at most as many wide characters as it has bytes.
  WCHAR wide[kGuidTextBuffer] = {};
  const int wideChars = static_cast<int>(std::strlen(extracted) + 1);
  GUID guid{};
  RPC_STATUS rpc = RPC_S_INVALID_STRING_UUID;
  if (NarrowToWide(wide, extracted, wideChars, CP_THREAD_ACP) != nullptr) {
    rpc = UuidFromStringW(reinterpret_cast<RPC_WSTR>(wide), &guid);
  }
  if (rpc != RPC_S_OK) {
    LogMessage(TEXT("QelWlanGetBsscfgIdxFromGuid failed to convert a GUID-string to a GUID, err=%d\n"),
               rpc);
    // The caller's text names no interface.
    return QELWLANERR_ARG;
  }

  BYTE mac[kMacLength] = {};
  const DWORD error = GetAdapterMacAddress(&guid, mac);
  if (error != ERROR_SUCCESS) {
    LogMessage(TEXT("Couldn't get the MAC address for interface '%s', err=%d\n"), wide, error);
    return QELWLANERR_NORESOURCE;
  }
  LogMessage(TEXT("interface %s MAC address=%02x:%02x:%02x:%02x:%02x:%02x\n"), wide, mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);

  BYTE answer[4] = {};
  const LONG result = BsscfgIovarGet(ToHandleContext(handle)->Entry, "p2p_if", 0, mac, kMacLength,
                                     answer, sizeof(answer));
  if (result != kTransportOk) {
    const QELWLAN_STATUS status = DecodeDriverResult(kSource, kSiteP2pIf, result);
    LogMessage(TEXT("QelWlanGetBsscfgIdxFromGuid 'p2p_if' failed, error=%s\n"), StatusName(status));
    return status;
  }
  *index = ReadLe32(answer);
  LogMessage(TEXT("QelWlanGetBsscfgIdxFromGuid get bsscfgIdx %d for the interface '%s'\n"), *index,
             wide);
  return QELWLANERR_OK;
}

}  // namespace

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanGetBsscfgIdxFromGuid(QELWLAN_HANDLE Handle, const char* GuidText, uint32_t* BsscfgIndex) {
  LogMessage(TEXT(" QelWlanGetBsscfgIdxFromGuid\n"));
  const QELWLAN_STATUS status = GetBsscfgIndex(Handle, GuidText, BsscfgIndex);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanGetBsscfgIdxFromGuid failed, error=%s\n"), StatusName(status));
  }
  return status;
}

// ---- Wi-Fi Display channels: the listen channel and the operating channel
// of one bsscfg ----

namespace {

constexpr char kChannelSource[] = "WfdUtils";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteGetListenRead = 44;
constexpr int kSiteSetListenWrite = 95;
constexpr int kSiteSetListenRead = 104;
constexpr int kSiteGetOperatingRead = 150;
constexpr int kSiteSetOperatingWrite = 195;

constexpr DWORD kBsscfgCount = 4;
constexpr DWORD kMaxChannel = 255;

// The driver's listen channel record: 6 bytes, the channel in byte 4; the
// other bytes are the driver's and go back to it as they came.
constexpr DWORD kListenChannelCommand = 0x0E050113;
constexpr DWORD kListenRecordLength = 6;
constexpr DWORD kListenChannelByte = 4;

// Channel specification: channel in bits 0-7, 20 MHz bandwidth (2 in bits
// 11-13), band 2.4 GHz (0) up to channel 14 and 5 GHz (3 in bits 14-15) above.
constexpr DWORD kChanspecBandwidth20 = 0x1000;
constexpr DWORD kChanspecBand5 = 0xC000;
constexpr DWORD kLastChannel24 = 14;

DWORD ComposeChanspec(DWORD channel) {
  return channel | kChanspecBandwidth20 | (channel <= kLastChannel24 ? 0 : kChanspecBand5);
}

// The checks of every channel operation after its null checks.
bool ValidBsscfg(uint32_t bsscfgIdx) {
  if (bsscfgIdx < kBsscfgCount) return true;
  LogMessage(TEXT("Invalid bsscfgIdx %d specified\n"), bsscfgIdx);
  return false;
}

// Channel numbers are 8 bits wide in the driver's records; 0 names no
// channel. A number outside 1 to 255 would be cut short on the way, and in a
// chanspec it would overwrite the band and bandwidth fields.
bool ValidChannel(uint32_t channel) {
  if (channel >= 1 && channel <= kMaxChannel) return true;
  LogMessage(TEXT("Invalid channel %d specified\n"), channel);
  return false;
}

// Reads the bsscfg's listen channel record (its first bytes, at most 6);
// the answer must hold the channel byte. A shorter answer holds no channel:
// it counts as a failed read that is the driver's fault, QELWLANERR_DATA,
// rather than a channel 0 of our own fill. *answered is the record's length.
QELWLAN_STATUS ReadListenRecord(InterfaceEntry* entry, uint32_t bsscfgIdx, BYTE* record,
                                int site, DWORD* answered) {
  constexpr DWORD needed = kListenChannelByte + 1;
  std::memset(record, 0, kListenRecordLength);
  DWORD length = kListenRecordLength;
  const LONG result = IhvCommandQuery(entry, kListenChannelCommand, bsscfgIdx, record, &length);
  QELWLAN_STATUS status = QELWLANERR_OK;
  if (result != kTransportOk) {
    LogMessage(TEXT("Query for listen channel failed\n"));
    status = DecodeDriverResult(kChannelSource, site, result);
  } else if (length < needed) {
    LogMessage(TEXT("Query for listen channel failed\n"));
    status = QELWLANERR_DATA;
  }
  *answered = length;
  return status;
}

QELWLAN_STATUS GetListenChannel(QELWLAN_HANDLE handle, uint32_t bsscfgIdx, uint32_t* channel) {
  if (handle == nullptr || channel == nullptr) return QELWLANERR_NULL;
  if (!ValidBsscfg(bsscfgIdx)) return QELWLANERR_ARG;
  BYTE record[kListenRecordLength];
  DWORD answered = 0;
  const QELWLAN_STATUS status =
      ReadListenRecord(ToHandleContext(handle)->Entry, bsscfgIdx, record, kSiteGetListenRead, &answered);
  if (status != QELWLANERR_OK) return status;
  *channel = record[kListenChannelByte];
  LogMessage(TEXT("Current listen channel is %d\n"), *channel);
  return QELWLANERR_OK;
}

QELWLAN_STATUS SetListenChannel(QELWLAN_HANDLE handle, uint32_t bsscfgIdx, uint32_t channel) {
  if (handle == nullptr) return QELWLANERR_NULL;
  if (!ValidBsscfg(bsscfgIdx) || !ValidChannel(channel)) return QELWLANERR_ARG;
  InterfaceEntry* entry = ToHandleContext(handle)->Entry;
  BYTE record[kListenRecordLength];
  DWORD answered = 0;
  const QELWLAN_STATUS status = ReadListenRecord(entry, bsscfgIdx, record, kSiteSetListenRead, &answered);
  if (status != QELWLANERR_OK) return status;
  if (channel == record[kListenChannelByte]) {
    LogMessage(TEXT("Current channel is the same as %d, no need to set\n"), channel);
    return QELWLANERR_OK;
  }
  // The record goes back to the driver whole: a sixth byte it never sent
  // would be one of ours written as the driver's.
  if (answered < kListenRecordLength) {
    LogMessage(TEXT("Query for listen channel failed\n"));
    return QELWLANERR_DATA;
  }
  record[kListenChannelByte] = static_cast<BYTE>(channel);
  const LONG result =
      IhvCommand(entry, kListenChannelCommand, bsscfgIdx, record, kListenRecordLength);
  if (result != kTransportOk) {
    LogMessage(TEXT("Set for listen channel failed\n"));
    return DecodeDriverResult(kChannelSource, kSiteSetListenWrite, result);
  }
  LogMessage(TEXT("Succesfully set the listen channel to %d\n"), channel);
  return QELWLANERR_OK;
}

QELWLAN_STATUS GetOperatingChannel(QELWLAN_HANDLE handle, uint32_t bsscfgIdx, uint32_t* channel) {
  if (handle == nullptr || channel == nullptr) return QELWLANERR_NULL;
  if (!ValidBsscfg(bsscfgIdx)) return QELWLANERR_ARG;
  // Only the channel number, the answer's first byte, is read.
  BYTE chanspec[4] = {};
  const LONG result = BsscfgIovarGet(ToHandleContext(handle)->Entry, "chanspec", bsscfgIdx,
                                     nullptr, 0, chanspec, sizeof(chanspec), 1);
  if (result != kTransportOk) {
    LogMessage(TEXT("Query for operating channel failed\n"));
    return DecodeDriverResult(kChannelSource, kSiteGetOperatingRead, result);
  }
  // The channel number alone; sideband, bandwidth and band are not reported.
  *channel = chanspec[0];
  LogMessage(TEXT("Current operating channel is %d (0x%x)\n"), *channel, *channel);
  return QELWLANERR_OK;
}

QELWLAN_STATUS SetOperatingChannel(QELWLAN_HANDLE handle, uint32_t bsscfgIdx, uint32_t channel) {
  if (handle == nullptr) return QELWLANERR_NULL;
  // The exported getter, with its own log lines, checks bsscfgIdx. A bad
  // index goes to it first, so that a bad index with a bad channel logs the
  // index line, as the listen-channel setter does; a bad channel with a good
  // index is refused before any request.
  uint32_t current = 0;
  if (bsscfgIdx >= kBsscfgCount) return QelWlanGetWfdOperatingChannel(handle, bsscfgIdx, &current);
  if (!ValidChannel(channel)) return QELWLANERR_ARG;
  const QELWLAN_STATUS status = QelWlanGetWfdOperatingChannel(handle, bsscfgIdx, &current);
  if (status != QELWLANERR_OK) return status;
  if (channel == current) {
    LogMessage(TEXT("Current operating channel is the same as %d, no need to set\n"), channel);
    return QELWLANERR_OK;
  }
  const DWORD chanspec = ComposeChanspec(channel);
  BYTE value[4];
  WriteLe32(value, chanspec);
  const LONG result = BsscfgIovarSet(ToHandleContext(handle)->Entry, "chanspec", bsscfgIdx, value,
                                     sizeof(value));
  if (result != kTransportOk) {
    LogMessage(TEXT("Set for operating channel failed\n"));
    return DecodeDriverResult(kChannelSource, kSiteSetOperatingWrite, result);
  }
  LogMessage(TEXT("Succesfully set the operating channel to %d (chanspec=0x%x)\n"), channel,
             chanspec);
  return QELWLANERR_OK;
}

}  // namespace

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanGetWfdListenChannel(QELWLAN_HANDLE Handle, uint32_t BsscfgIdx, uint32_t* Channel) {
  LogMessage(TEXT("QelWlanGetWfdListenChannel bsscfgIdx=%d\n"), BsscfgIdx);
  const QELWLAN_STATUS status = GetListenChannel(Handle, BsscfgIdx, Channel);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanGetWfdListenChannel failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanSetWfdListenChannel(QELWLAN_HANDLE Handle, uint32_t BsscfgIdx, uint32_t Channel) {
  LogMessage(TEXT("QelWlanSetWfdListenChannel bsscfgIdx=%d, channel=%d\n"), BsscfgIdx, Channel);
  const QELWLAN_STATUS status = SetListenChannel(Handle, BsscfgIdx, Channel);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanSetWfdListenChannel failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanGetWfdOperatingChannel(QELWLAN_HANDLE Handle, uint32_t BsscfgIdx, uint32_t* Channel) {
  LogMessage(TEXT("QelWlanGetWfdOperatingChannel bsscfgIdx=%d\n"), BsscfgIdx);
  const QELWLAN_STATUS status = GetOperatingChannel(Handle, BsscfgIdx, Channel);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanGetWfdOperatingChannel failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanSetWfdOperatingChannel(QELWLAN_HANDLE Handle, uint32_t BsscfgIdx, uint32_t Channel) {
  LogMessage(TEXT("QelWlanSetWfdOperatingChannel bsscfgIdx=%d, channel=%d(0x%x)\n"), BsscfgIdx,
             Channel, Channel);
  const QELWLAN_STATUS status = SetOperatingChannel(Handle, BsscfgIdx, Channel);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanSetWfdOperatingChannel failed, error=%s\n"), StatusName(status));
  }
  return status;
}
