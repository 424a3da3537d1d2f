// Frame retry settings: read and set the retry limits of an access category
// and save them in a restore blob, on whichever of the driver's two retry
// variables this adapter uses.
#include "FrameRetry.h"

#include <algorithm>
#include <cstring>

#include "HandleInfo.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;

// Reads, sets, saves and restores the retry limits of an access category, through one of two
// driver variables. Each export checks its arguments, lets SelectFrameRetryVariant pick the
// function table for the adapter, and calls through it. The choice is made once, under the API
// lock, and then shared by all handles. The access-category functions edit one entry of a variable
// that holds all four; the TID functions visit each TID that AcTidMap gives for the category. A
// restore blob begins with its variant's tag, so the other variant refuses it.
constexpr AcTidRow AcTidMap[4] = {
    {{0, 3, 0, 0}, 2},  // best effort
    {{1, 2, 0, 0}, 2},  // background
    {{4, 5, 0, 0}, 2},  // video
    {{6, 7, 0, 0}, 2},  // voice
};

namespace {

constexpr char kSource[] = "FrameRetry";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteGetAcBlob = 79;
constexpr int kSiteGetAcInfo = 119;
constexpr int kSiteSetAcBlobRead = 161;
constexpr int kSiteSetAcBlobWrite = 168;
constexpr int kSiteSetAcInfoRead = 210;
constexpr int kSiteSetAcInfoWrite = 217;
constexpr int kSiteGetTidBlob = 293;
constexpr int kSiteGetTidInfo = 350;
constexpr int kSiteSetTidBlob = 411;
constexpr int kSiteSetTidInfo = 457;

constexpr int32_t kCategories = 4;
constexpr DWORD kRetryInfoSize = sizeof(QELWLAN_FRAME_RETRY_INFO);
constexpr DWORD kTagLength = 4;
// Padded with spaces to exactly four bytes and without a terminator, so the tags are compared by
// length and not as strings.
constexpr BYTE kTidTag[kTagLength] = {'T', 'I', 'D', ' '};
constexpr BYTE kAcTag[kTagLength] = {'A', 'C', ' ', ' '};
constexpr DWORD kAmpduMacHardware = 3;  // "ampdumac": the access-category variant

// Access-category variant: "wme_tx_params" holds one 6-byte entry per
// category, short retry limit in byte 0 and long retry limit in byte 2; the
// blob is the tag and the category's entry as the driver returned it.
constexpr DWORD kWmeTxParamsLength = 24;
constexpr DWORD kWmeEntryLength = 6;
constexpr DWORD kWmeShortLimit = 0;
constexpr DWORD kWmeLongLimit = 2;
constexpr DWORD kAcBlobEntry = 4;
// 4 + 6 = 10 bytes.
constexpr DWORD kAcBlobSize = kAcBlobEntry + kWmeEntryLength;

// TID variant: "ampdu_retry_limit_tid" is a {TID, retry limit} pair; the blob
// is the tag, one pair per slot and the number of slots filled.
constexpr DWORD kTidPairLength = 2;
constexpr DWORD kTidSlots = 2;
constexpr DWORD kTidBlobSlots = 4;
// Slots lie at 4 and 6, so the count is at 4 + 2 * 2 = 8 and the whole blob takes 12 bytes.
constexpr DWORD kTidBlobSlotCount = kTidBlobSlots + kTidSlots * kTidPairLength;
constexpr DWORD kTidBlobSize = kTidBlobSlotCount + 4;

// Evaluated at compile time. A row with three TIDs would stop the build here instead of letting
// GetTidRestoreBlob write its third pair over the slot count.
constexpr bool EveryRowFitsTheBlob() {
  for (const AcTidRow& row : AcTidMap) {
    if (row.Count > kTidSlots) return false;
  }
  return true;
}
static_assert(EveryRowFitsTheBlob(), "a TID restore blob has a slot for each TID of a category");

// Set under the API lock by the first choice; never cleared.
const FrameRetryVariant* ActiveFrameRetryVariant = nullptr;

// Adds the source name, so that a failure path states only its call site.
QELWLAN_STATUS Decode(int site, LONG result) { return DecodeDriverResult(kSource, site, result); }

// ---- Access-category variant ----

bool ValidAcIndex(int32_t index) { return static_cast<uint32_t>(index) < kCategories; }

LONG ReadWmeTxParams(InterfaceEntry* entry, BYTE* params) {
  return IovarGet(entry, "wme_tx_params", params, kWmeTxParamsLength);
}

// Sends the entries of all four categories, so params must come from a fresh ReadWmeTxParams with
// only the wanted entry changed.
LONG WriteWmeTxParams(InterfaceEntry* entry, const BYTE* params) {
  BYTE work[kIovarSetBufferLength];
  return IovarSet(entry, "wme_tx_params", params, kWmeTxParamsLength, work);
}

// The index must have passed ValidAcIndex. Category 2 starts at byte 2 * 6 = 12 and ends at 17,
// and category 3 ends at 23, the last byte of the variable.
BYTE* WmeEntry(BYTE* params, int32_t index) {
  return params + static_cast<DWORD>(index) * kWmeEntryLength;
}

// The blob is written only after the read succeeded, so on failure the caller's buffer is
// unchanged. The entry is saved whole, including the bytes that are not retry limits.
QELWLAN_STATUS GetAcRestoreBlob(InterfaceEntry* entry, int32_t index, BYTE* blob) {
  if (!ValidAcIndex(index)) return QELWLANERR_UNSUPPORTED;
  BYTE params[kWmeTxParamsLength];
  const LONG result = ReadWmeTxParams(entry, params);
  if (result != kTransportOk) return Decode(kSiteGetAcBlob, result);
  std::memcpy(blob + kAcBlobEntry, WmeEntry(params, index), kWmeEntryLength);
  std::memcpy(blob, kAcTag, kTagLength);
  return QELWLANERR_OK;
}

// Puts back all six bytes of the entry, not only the two limits. The tag is checked before the
// driver is asked for anything.
QELWLAN_STATUS SetAcRestoreBlob(InterfaceEntry* entry, int32_t index, const BYTE* blob) {
  if (std::memcmp(blob, kAcTag, kTagLength) != 0) return QELWLANERR_ARG;
  if (!ValidAcIndex(index)) return QELWLANERR_UNSUPPORTED;
  BYTE params[kWmeTxParamsLength];
  LONG result = ReadWmeTxParams(entry, params);
  if (result != kTransportOk) return Decode(kSiteSetAcBlobRead, result);
  // Only this category's bytes change; the other three go back as they were just read.
  std::memcpy(WmeEntry(params, index), blob + kAcBlobEntry, kWmeEntryLength);
  result = WriteWmeTxParams(entry, params);
  if (result != kTransportOk) return Decode(kSiteSetAcBlobWrite, result);
  return QELWLANERR_OK;
}

// Reports the short limit as the first and the long limit as the second. For category 1 these are
// bytes 6 and 8 of the variable. GetTidRetryInfo does require Size, so a caller that leaves it
// unset succeeds only on adapters with this variant.
QELWLAN_STATUS GetAcRetryInfo(InterfaceEntry* entry, int32_t index, QELWLAN_FRAME_RETRY_INFO* info) {
  // Size is not looked at: callers that never set it keep working.
  if (!ValidAcIndex(index)) return QELWLANERR_UNSUPPORTED;
  BYTE params[kWmeTxParamsLength];
  const LONG result = ReadWmeTxParams(entry, params);
  if (result != kTransportOk) return Decode(kSiteGetAcInfo, result);
  const BYTE* wme = WmeEntry(params, index);
  info->FirstRetryLimit = wme[kWmeShortLimit];
  info->SecondRetryLimit = wme[kWmeLongLimit];
  return QELWLANERR_OK;
}

QELWLAN_STATUS SetAcRetryInfo(InterfaceEntry* entry, int32_t index,
                              const QELWLAN_FRAME_RETRY_INFO* info) {
  if (info->Size != kRetryInfoSize) return QELWLANERR_ARG;
  if (!ValidAcIndex(index)) return QELWLANERR_UNSUPPORTED;
  BYTE params[kWmeTxParamsLength];
  LONG result = ReadWmeTxParams(entry, params);
  if (result != kTransportOk) return Decode(kSiteSetAcInfoRead, result);
  BYTE* wme = WmeEntry(params, index);
  // The other four bytes of the entry keep the values just read. SetRetryInfo has already limited
  // both numbers to 0 to 255, so the mask drops nothing.
  wme[kWmeShortLimit] = static_cast<BYTE>(info->FirstRetryLimit & 0xFF);
  wme[kWmeLongLimit] = static_cast<BYTE>(info->SecondRetryLimit & 0xFF);
  result = WriteWmeTxParams(entry, params);
  if (result != kTransportOk) return Decode(kSiteSetAcInfoWrite, result);
  return QELWLANERR_OK;
}

// ---- TID variant ----

bool ValidTidIndex(int32_t index) { return index >= 0 && index < kCategories; }

// Reads one TID's {TID, retry limit}; params are the TID and one more byte.
LONG ReadTid(InterfaceEntry* entry, const BYTE* params, BYTE* answer) {
  return BsscfgIovarGet(entry, "ampdu_retry_limit_tid", 0, params, kTidPairLength, answer,
                        kTidPairLength);
}

LONG WriteTid(InterfaceEntry* entry, const BYTE* pair) {
  BYTE work[kIovarSetBufferLength];
  return IovarSet(entry, "ampdu_retry_limit_tid", pair, kTidPairLength, work);
}

BYTE* TidSlot(BYTE* blob, DWORD slot) { return blob + kTidBlobSlots + slot * kTidPairLength; }
const BYTE* TidSlot(const BYTE* blob, DWORD slot) {
  return blob + kTidBlobSlots + slot * kTidPairLength;
}

// For category 3 the TIDs are 6 and 7: the pairs go to bytes 4 and 6, the count 2 to byte 8 and
// the tag to byte 0. If the read for TID 7 fails, the count becomes 1 and the tag is not written.
QELWLAN_STATUS GetTidRestoreBlob(InterfaceEntry* entry, int32_t index, BYTE* blob) {
  if (!ValidTidIndex(index)) return QELWLANERR_UNSUPPORTED;
  const AcTidRow& row = AcTidMap[index];
  QELWLAN_STATUS status = QELWLANERR_OK;
  DWORD filled = 0;
  for (DWORD i = 0; i < row.Count; ++i) {
    BYTE* slot = TidSlot(blob, i);
    // The slot doubles as the query: its first byte names the TID, and the driver's pair then
    // replaces both bytes.
    slot[0] = row.Tids[i];
    BYTE answer[kTidPairLength];
    const LONG result = ReadTid(entry, slot, answer);
    if (result != kTransportOk) {
      status = Decode(kSiteGetTidBlob, result);
      break;
    }
    std::memcpy(slot, answer, kTidPairLength);
    ++filled;
  }
  WriteLe32(blob + kTidBlobSlotCount, filled);
  // Only a complete blob carries the tag, so a partial one is never restored.
  if (status == QELWLANERR_OK) std::memcpy(blob, kTidTag, kTagLength);
  return status;
}

// The count and every TID are checked before the first write, so a blob that does not match
// changes nothing in the driver. A write that fails later leaves the earlier TIDs restored.
QELWLAN_STATUS SetTidRestoreBlob(InterfaceEntry* entry, int32_t index, const BYTE* blob) {
  if (std::memcmp(blob, kTidTag, kTagLength) != 0) return QELWLANERR_ARG;
  if (!ValidTidIndex(index)) return QELWLANERR_UNSUPPORTED;
  const AcTidRow& row = AcTidMap[index];
  if (ReadLe32(blob + kTidBlobSlotCount) != row.Count) return QELWLANERR_DATA;
  for (DWORD i = 0; i < row.Count; ++i) {
    // Catches a blob saved for another category: one from category 3 holds TIDs 6 and 7, while
    // category 0 expects 0 and 3.
    if (TidSlot(blob, i)[0] != row.Tids[i]) return QELWLANERR_DATA;
  }
  for (DWORD i = 0; i < row.Count; ++i) {
    const LONG result = WriteTid(entry, TidSlot(blob, i));
    if (result != kTransportOk) return Decode(kSiteSetTidBlob, result);
  }
  return QELWLANERR_OK;
}

// Here the two limits belong to the category's first and second TID, not to short and long
// retries. For category 0, FirstRetryLimit is that of TID 0 and SecondRetryLimit that of TID 3.
QELWLAN_STATUS GetTidRetryInfo(InterfaceEntry* entry, int32_t index, QELWLAN_FRAME_RETRY_INFO* info) {
  if (info->Size != kRetryInfoSize) return QELWLANERR_ARG;
  if (!ValidTidIndex(index)) return QELWLANERR_UNSUPPORTED;
  const AcTidRow& row = AcTidMap[index];
  // -1 marks a limit that was not read. If the second read fails, the first field already holds
  // its value and the second still shows -1.
  info->FirstRetryLimit = -1;
  info->SecondRetryLimit = -1;
  int32_t* limits[kTidSlots] = {&info->FirstRetryLimit, &info->SecondRetryLimit};
  for (DWORD i = 0; i < std::min(row.Count, kTidSlots); ++i) {
    const BYTE params[kTidPairLength] = {row.Tids[i], 0};
    BYTE answer[kTidPairLength];
    const LONG result = ReadTid(entry, params, answer);
    if (result != kTransportOk) return Decode(kSiteGetTidInfo, result);
    *limits[i] = answer[1];
  }
  return QELWLANERR_OK;
}

// Writes FirstRetryLimit to each TID of the category and never reads SecondRetryLimit. That loses
// nothing, because ValidLimits has required the two to be equal.
QELWLAN_STATUS SetTidRetryInfo(InterfaceEntry* entry, int32_t index,
                               const QELWLAN_FRAME_RETRY_INFO* info) {
  if (info->Size != kRetryInfoSize) return QELWLANERR_ARG;
  if (!ValidTidIndex(index)) return QELWLANERR_UNSUPPORTED;
  const AcTidRow& row = AcTidMap[index];
  for (DWORD i = 0; i < row.Count; ++i) {
    // Only the first Count entries of Tids are meaningful; the zeros behind them are filler and
    // not TID 0.
    const BYTE pair[kTidPairLength] = {row.Tids[i], static_cast<BYTE>(info->FirstRetryLimit & 0xFF)};
    const LONG result = WriteTid(entry, pair);
    // The TIDs written before stay written.
    if (result != kTransportOk) return Decode(kSiteSetTidInfo, result);
  }
  return QELWLANERR_OK;
}

// ---- The exports ----

InterfaceEntry* EntryOf(QELWLAN_HANDLE handle) { return ToHandleContext(handle)->Entry; }

// Meant to be called twice, first with a null blob for the size and then with a buffer. Once a
// variant is selected, the needed size is stored whatever the outcome, so a caller whose buffer
// was too small learns the right one. The earlier error returns leave blobSize untouched.
QELWLAN_STATUS GetRestoreBlob(QELWLAN_HANDLE handle, int32_t index, void* blob, uint32_t* blobSize) {
  if (handle == nullptr || blobSize == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  const FrameRetryVariant* variant = SelectFrameRetryVariant(handle);
  QELWLAN_STATUS status = QELWLANERR_OK;  // a null blob asks for the size only
  if (blob != nullptr) {
    status = *blobSize < variant->BlobSize
                 ? QELWLANERR_BUFOVERFLOW
                 : variant->GetRestoreBlob(EntryOf(handle), index, static_cast<BYTE*>(blob));
  }
  *blobSize = variant->BlobSize;
  return status;
}

QELWLAN_STATUS SetRestoreBlob(QELWLAN_HANDLE handle, int32_t index, const void* blob,
                              uint32_t blobSize) {
  if (handle == nullptr || blob == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  const FrameRetryVariant* variant = SelectFrameRetryVariant(handle);
  // A larger blob is accepted and its extra bytes are ignored. A 12-byte TID blob therefore passes
  // this test on the access-category variant, which needs 10, and is refused by its tag.
  if (blobSize < variant->BlobSize) return QELWLANERR_ARG;
  return variant->SetRestoreBlob(EntryOf(handle), index, static_cast<const BYTE*>(blob));
}

QELWLAN_STATUS GetRetryInfo(QELWLAN_HANDLE handle, int32_t index, QELWLAN_FRAME_RETRY_INFO* info) {
  if (handle == nullptr || info == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  return SelectFrameRetryVariant(handle)->GetRetryInfo(EntryOf(handle), index, info);
}

// Both limits equal and within 0 to 255.
bool ValidLimits(const QELWLAN_FRAME_RETRY_INFO* info) {
  // A negative first limit becomes a large unsigned number and fails; the second needs no such
  // cast, being equal to the first. GetRetryInfo can return two different limits, and such a pair
  // cannot be set again here: the restore blob is the way to put it back.
  return info->FirstRetryLimit == info->SecondRetryLimit &&
         static_cast<uint32_t>(info->FirstRetryLimit) <= 255 && info->SecondRetryLimit <= 255;
}

QELWLAN_STATUS SetRetryInfo(QELWLAN_HANDLE handle, int32_t index,
                            const QELWLAN_FRAME_RETRY_INFO* info) {
  if (handle == nullptr || info == nullptr) return QELWLANERR_NULL;
  // Checked before the interface is looked at, so wrong limits give ARG even while NDP2P is
  // active.
  if (!ValidLimits(info)) return QELWLANERR_ARG;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  return SelectFrameRetryVariant(handle)->SetRetryInfo(EntryOf(handle), index, info);
}

}  // namespace

// SelectFrameRetryVariant indexes this array with kTidVariant and kAcVariant, so the order of the
// rows must agree with those constants. Each row keeps a blob size together with the functions
// that read and write that layout.
constexpr FrameRetryVariant FrameRetryVariants[2] = {
    {kTidBlobSize, GetTidRestoreBlob, SetTidRestoreBlob, GetTidRetryInfo, SetTidRetryInfo},
    {kAcBlobSize, GetAcRestoreBlob, SetAcRestoreBlob, GetAcRetryInfo, SetAcRetryInfo},
};

// The lock makes the test and the assignment one step, so concurrent first calls settle on one
// variant. It is released on return; the pointer stays usable because it leads into a constant
// table.
const FrameRetryVariant* SelectFrameRetryVariant(QELWLAN_HANDLE handle) {
  ApiLockGuard lock;
  if (ActiveFrameRetryVariant == nullptr) {
    BYTE value[4] = {};
    const LONG result = IovarGet(EntryOf(handle), "ampdumac", value, sizeof(value));
    // Any value but 3, and also a failed read, selects the TID variant. That result is kept as
    // well: later calls do not ask the driver again, whichever handle they bring.
    const bool byCategory = result == kTransportOk && ReadLe32(value) == kAmpduMacHardware;
    ActiveFrameRetryVariant = &FrameRetryVariants[byCategory ? kAcVariant : kTidVariant];
  }
  return ActiveFrameRetryVariant;
}

namespace qel::wlanapi::frame_retry {

// Makes the next call query "ampdumac" again, so one process can go through both variants.
void ResetVariantForTesting() {
  ApiLockGuard lock;
  ActiveFrameRetryVariant = nullptr;
}

}  // namespace qel::wlanapi::frame_retry

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiGetFrameRetryRestoreBlob(
    QELWLAN_HANDLE Handle, int32_t AccessCategory, void* Blob, uint32_t* BlobSize) {
  LogMessage(TEXT("QelWlanApiGetFrameRetryRestoreBlob\n"));
  const QELWLAN_STATUS status = GetRestoreBlob(Handle, AccessCategory, Blob, BlobSize);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanApiGetFrameRetryRestoreBlob failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiSetFrameRetryRestoreBlob(
    QELWLAN_HANDLE Handle, int32_t AccessCategory, const void* Blob, uint32_t BlobSize) {
  LogMessage(TEXT("QelWlanApiSetFrameRetryRestoreBlob\n"));
  const QELWLAN_STATUS status = SetRestoreBlob(Handle, AccessCategory, Blob, BlobSize);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanApiSetFrameRetryRestoreBlob failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiGetFrameRetryInfo(
    QELWLAN_HANDLE Handle, int32_t AccessCategory, QELWLAN_FRAME_RETRY_INFO* Info) {
  LogMessage(TEXT("QelWlanApiGetFrameRetryInfo\n"));
  const QELWLAN_STATUS status = GetRetryInfo(Handle, AccessCategory, Info);
  if (status == QELWLANERR_OK) {
    // OK is returned only for a non-null Info, so the limits may be read here but not on the
    // failure path.
    LogMessage(TEXT("Get retry info: %d, %d\n"), Info->FirstRetryLimit, Info->SecondRetryLimit);
  } else {
    LogMessage(TEXT("QelWlanApiGetFrameRetryInfo failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiSetFrameRetryInfo(
    QELWLAN_HANDLE Handle, int32_t AccessCategory, const QELWLAN_FRAME_RETRY_INFO* Info) {
  LogMessage(TEXT("QelWlanApiSetFrameRetryInfo\n"));
  const QELWLAN_STATUS status = SetRetryInfo(Handle, AccessCategory, Info);
  if (status == QELWLANERR_OK) {
    LogMessage(TEXT("Set retry info: %d, %d\n"), Info->FirstRetryLimit, Info->SecondRetryLimit);
  } else {
    LogMessage(TEXT("QelWlanApiSetFrameRetryInfo failed, error=%s\n"), StatusName(status));
  }
  return status;
}
