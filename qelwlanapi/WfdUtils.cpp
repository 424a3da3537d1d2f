// Adapter identification: the bsscfg index of the peer-to-peer interface that
// the system knows under an interface GUID.
#include <cstring>

#include "HandleInfo.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;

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
