// Information element lists: the elements that the IHV service keeps for a
// peer, fetched once into a list that hands out the element sets the
// caller's filters want, one per index.
#pragma once

#include "platform/win32.h"
#include "qelwlanapi.h"

namespace qel::wlanapi::ielist {

inline constexpr DWORD kMaxFilters = 16;
inline constexpr ULONG kFlagPeerInDeviceList = 0x1;

// The IeListQuery message exchanged with the IHV service.
inline constexpr DWORD kMessageWord = 0x00181000u;
inline constexpr DWORD kMessageHeaderLength = 28;
inline constexpr DWORD kCapacityOffset = 24;
inline constexpr DWORD kQueryLength = 16;
inline constexpr DWORD kQueryAddressOffset = 8;

// The element block the service answers with, and its records.
inline constexpr DWORD kBlockHeadLength = 16;
inline constexpr DWORD kBlockRecordsLengthOffset = 8;
inline constexpr DWORD kRecordMinLength = 14;
inline constexpr DWORD kRecordFlagsOffset = 4;
inline constexpr DWORD kRecordClassOffset = 6;
inline constexpr DWORD kRecordDataLengthOffset = 8;
inline constexpr DWORD kRecordDataOffsetOffset = 12;

// How often a fetch may find the elements grown before the list gives up.
inline constexpr int kMaxFetchRestarts = 4;

}  // namespace qel::wlanapi::ielist

// What a QELWLAN_IE_INFO_LIST points to; zero-filled from the process heap.
struct IeInfoList {
  ULONG Flags;
  BYTE* AnswerBuffer;  // owned: the element block as received
  const BYTE* FirstRecord;
  ULONG RecordsLength;  // never beyond the bytes received behind the block head
  QELWLAN_IE_FILTER Filters[qel::wlanapi::ielist::kMaxFilters];
  ULONG FilterCount;
  QELWLAN_DISCOVERED_DEVICE Device;  // the peer's device record, with kFlagPeerInDeviceList
  // Pass state.
  const BYTE* Cursor;
  ULONG Remaining;
  ULONG HandedOut;
  QELWLAN_IE_FILTER WorkingFilters[qel::wlanapi::ielist::kMaxFilters];
  ULONG WorkingFilterCount;
};

inline IeInfoList* ToIeInfoList(QELWLAN_IE_INFO_LIST list) {
  return reinterpret_cast<IeInfoList*>(list);
}
inline QELWLAN_IE_INFO_LIST ToPublicIeInfoList(IeInfoList* list) {
  return reinterpret_cast<QELWLAN_IE_INFO_LIST>(list);
}

// Starts a pass: cursor on the first record, fresh working filters, nothing
// handed out.
void StartIeInfoPass(IeInfoList* list);

// Yields the next element set of the current pass into info (every field but
// Size) and returns true, or returns false at the end of the pass. Never
// reads outside the received records: a malformed record ends the pass.
bool NextIeInfo(IeInfoList* list, QELWLAN_IE_INFO* info);
