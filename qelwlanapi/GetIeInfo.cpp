// Information element lists: the element list query to the IHV service, the
// list that owns its answer, and the filtered walk over the answer's records.
#include "GetIeInfo.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "HandleInfo.h"
#include "core/Bytes.h"
#include "core/HeapObjects.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::HeapDelete;
using qel::wlanapi::HeapNew;
using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;
using namespace qel::wlanapi::ielist;

namespace {

constexpr char kSource[] = "GetIeInfo";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteSizeQuery = 243;
constexpr int kSiteFetch = 277;

constexpr DWORD kParamsSize = sizeof(QELWLAN_IE_INFO_LIST_PARAMS);
constexpr DWORD kInfoSize = sizeof(QELWLAN_IE_INFO);
constexpr DWORD kDeviceRecordSize = sizeof(QELWLAN_DISCOVERED_DEVICE);
constexpr DWORD kMacLength = 6;
constexpr DWORD kMaxDword = std::numeric_limits<DWORD>::max();
constexpr DWORD kMessageHeadWords[6] = {kMessageWord, 0, 28, 0, 28, 16};

constexpr ULONG kFrameClass1 = 1;
constexpr ULONG kBeaconFlag = 0x01;
constexpr ULONG kProbeResponseFlag = 0x02;

bool Refusal(DWORD result) { return result == ERROR_INSUFFICIENT_BUFFER || result == ERROR_MORE_DATA; }

// Exchanges one IeListQuery for `peer` that can take `capacity` answer bytes.
// Returns the service's Windows error (ERROR_NOT_ENOUGH_MEMORY when the
// message cannot be had). On success or a refusal for lack of capacity,
// *length is the answer's length word; on success with a length that fits
// the capacity, the answer data is copied to `answer` (when not null, it has
// room for `capacity` bytes) and *length is cut to the data the service
// returned.
DWORD ExchangeQuery(InterfaceEntry* entry, const BYTE* peer, DWORD capacity, BYTE* answer,
                    DWORD* length) {
  const DWORD data = capacity > kQueryLength ? capacity : kQueryLength;
  if (data > kMaxDword - kMessageHeaderLength) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD size = kMessageHeaderLength + data;
  auto* message = static_cast<BYTE*>(WlanAllocateMemory(size));
  if (message == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memset(message, 0, size);
  for (DWORD i = 0; i < 6; ++i) WriteLe32(message + 4 * i, kMessageHeadWords[i]);
  WriteLe32(message + kCapacityOffset, capacity);
  BYTE* query = message + kMessageHeaderLength;
  WriteLe32(query + 4, kQueryLength);
  std::memcpy(query + kQueryAddressOffset, peer, kMacLength);

  DWORD bytesReturned = 0;
  const DWORD result = WlanIhvControl(entry->ClientHandle, &entry->InterfaceGuid,
                                      wlan_ihv_control_type_service, size, message, size, message,
                                      &bytesReturned);
  if (result == ERROR_SUCCESS || Refusal(result)) {
    // The answer's length comes from its length word alone: the byte count
    // the call returns is not used for it (a service may return only the
    // header, or the whole message, to a size query).
    *length = ReadLe32(message + kCapacityOffset);
    if (result == ERROR_SUCCESS && answer != nullptr && *length > 0 && *length <= capacity) {
      // The data copied for the caller are bounded by what the service
      // returned: behind those bytes lies the request's own query, which is
      // never handed out as answer data.
      const DWORD returned = bytesReturned < size ? bytesReturned : size;
      const DWORD answered = returned > kMessageHeaderLength ? returned - kMessageHeaderLength : 0;
      if (*length > answered) *length = answered;
      if (*length > 0) std::memcpy(answer, query, *length);
    }
  }
  WlanFreeMemory(message);
  return result;
}

// The failure of an exchange, through the decoder at its call site.
QELWLAN_STATUS ExchangeFailure(int site, DWORD result) {
  SetLastError(result);
  return DecodeDriverResult(kSource, site, kTransportWinError);
}

// Fetches the peer's element block: a size query, then a fetch of that size,
// again from the size query while the elements keep growing in between (a
// bounded number of times). On success *answer is the heap buffer (of the
// size the service named) and *received the bytes of it the service filled.
QELWLAN_STATUS FetchElementBlock(InterfaceEntry* entry, const BYTE* peer, BYTE** answer,
                                 DWORD* received) {
  DWORD capacity = 0;
  for (int restarts = 0;; ++restarts) {
    DWORD needed = 0;
    DWORD result = ExchangeQuery(entry, peer, capacity, nullptr, &needed);
    if (result != ERROR_SUCCESS && !Refusal(result)) return ExchangeFailure(kSiteSizeQuery, result);
    if (needed == 0) return QELWLANERR_BADSTATE;

    auto* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
    if (buffer == nullptr) return QELWLANERR_MEM;
    DWORD length = 0;
    result = ExchangeQuery(entry, peer, needed, buffer, &length);
    if (result == ERROR_SUCCESS) {
      // A length beyond the fetch's capacity copied nothing: an empty list.
      *answer = buffer;
      *received = length <= needed ? length : 0;
      return QELWLANERR_OK;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    if (!Refusal(result) || restarts == kMaxFetchRestarts) return ExchangeFailure(kSiteFetch, result);
    capacity = length;  // the elements grew meanwhile
  }
}

// The first device of `devices` whose address is `peer`, into `device`.
bool FindPeer(QELWLAN_DISCOVERED_DEVICE_LIST devices, const BYTE* peer,
              QELWLAN_DISCOVERED_DEVICE* device) {
  device->Size = kDeviceRecordSize;
  for (uint32_t index = 0; QelWlanDiscoveredDeviceListEnum(devices, device, index) == QELWLANERR_OK;
       ++index) {
    if (device->Address != nullptr && std::memcmp(device->Address, peer, kMacLength) == 0) {
      return true;
    }
  }
  return false;
}

QELWLAN_STATUS CreateList(QELWLAN_HANDLE handle, const QELWLAN_IE_INFO_LIST_PARAMS* params,
                          QELWLAN_IE_INFO_LIST* out) {
  if (handle == nullptr || params == nullptr || out == nullptr) return QELWLANERR_NULL;
  if (params->Size != kParamsSize) return QELWLANERR_ARG;
  // Both are read below; a null one would be read through.
  if (params->PeerAddress == nullptr || (params->Filters == nullptr && params->FilterCount != 0)) {
    return QELWLANERR_NULL;
  }
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;

  BYTE* answer = nullptr;
  DWORD received = 0;
  const QELWLAN_STATUS status =
      FetchElementBlock(ToHandleContext(handle)->Entry, params->PeerAddress, &answer, &received);
  if (status != QELWLANERR_OK) return status;

  IeInfoList* list = HeapNew<IeInfoList>();
  if (list == nullptr) {
    HeapFree(GetProcessHeap(), 0, answer);
    return QELWLANERR_MEM;
  }
  list->AnswerBuffer = answer;
  list->FirstRecord = answer;
  if (received >= kBlockHeadLength) {
    const DWORD claimed = ReadLe32(answer + kBlockRecordsLengthOffset);
    const DWORD available = received - kBlockHeadLength;
    list->FirstRecord = answer + kBlockHeadLength;
    list->RecordsLength = claimed < available ? claimed : available;
  }

  list->FilterCount = params->FilterCount < kMaxFilters ? params->FilterCount : kMaxFilters;
  if (list->FilterCount > 0) {
    std::memcpy(list->Filters, params->Filters, list->FilterCount * sizeof(QELWLAN_IE_FILTER));
  }
  if (params->DeviceList != nullptr && FindPeer(params->DeviceList, params->PeerAddress, &list->Device)) {
    list->Flags |= kFlagPeerInDeviceList;
  }
  StartIeInfoPass(list);
  *out = ToPublicIeInfoList(list);
  return QELWLANERR_OK;
}

void Yield(QELWLAN_IE_INFO* info, ULONG frameClass, ULONG flags, const BYTE* data, ULONG length) {
  info->FrameClass = frameClass;
  info->FrameFlags = flags;
  info->Data = data;
  info->Length = length;
}

// The first working filter of class 1 that still wants `flag`; the flag is
// taken from it.
bool TakeClass1Flag(IeInfoList* list, ULONG flag) {
  for (ULONG i = 0; i < list->WorkingFilterCount; ++i) {
    QELWLAN_IE_FILTER& filter = list->WorkingFilters[i];
    if (filter.FrameClass == kFrameClass1 && (filter.FrameMask & flag) != 0) {
      filter.FrameMask &= ~flag;
      return true;
    }
  }
  return false;
}

QELWLAN_STATUS EnumerateList(IeInfoList* list, QELWLAN_IE_INFO* info, uint32_t index) {
  if (index < list->HandedOut) StartIeInfoPass(list);
  for (;;) {
    QELWLAN_IE_INFO set{};
    if (!NextIeInfo(list, &set)) return QELWLANERR_BUFOVERFLOW;
    const ULONG number = list->HandedOut++;
    if (number == index) {
      info->FrameClass = set.FrameClass;
      info->FrameFlags = set.FrameFlags;
      info->Data = set.Data;
      info->Length = set.Length;
      return QELWLANERR_OK;
    }
  }
}

}  // namespace

void StartIeInfoPass(IeInfoList* list) {
  list->Cursor = list->FirstRecord;
  list->Remaining = list->RecordsLength;
  list->HandedOut = 0;
  std::memcpy(list->WorkingFilters, list->Filters, sizeof(list->WorkingFilters));
  list->WorkingFilterCount = list->FilterCount;
}

bool NextIeInfo(IeInfoList* list, QELWLAN_IE_INFO* info) {
  if ((list->Flags & kFlagPeerInDeviceList) != 0) {
    const QELWLAN_DISCOVERED_DEVICE& device = list->Device;
    if (TakeClass1Flag(list, kBeaconFlag)) {
      Yield(info, kFrameClass1, kBeaconFlag, device.BeaconIes, device.BeaconIesLength);
      return true;
    }
    if (TakeClass1Flag(list, kProbeResponseFlag)) {
      Yield(info, kFrameClass1, kProbeResponseFlag, device.ProbeResponseIes,
            device.ProbeResponseIesLength);
      return true;
    }
  }
  while (list->Remaining >= kRecordMinLength) {
    const BYTE* record = list->Cursor;
    const ULONG recordLength = ReadLe32(record);
    // 64-bit sum: an element length near 2^32 must not wrap into range.
    const std::uint64_t dataOffset = record[kRecordDataOffsetOffset];
    const std::uint64_t dataLength = ReadLe32(record + kRecordDataLengthOffset);
    if (recordLength < kRecordMinLength || recordLength > list->Remaining ||
        dataOffset + dataLength > list->Remaining) {
      list->Remaining = 0;  // a malformed record ends the pass
      return false;
    }
    const ULONG flags = static_cast<ULONG>(record[kRecordFlagsOffset]) |
                        static_cast<ULONG>(record[kRecordFlagsOffset + 1]) << 8;
    const ULONG frameClass = record[kRecordClassOffset];
    list->Cursor += recordLength;
    list->Remaining -= recordLength;
    for (ULONG i = 0; i < list->WorkingFilterCount; ++i) {
      QELWLAN_IE_FILTER& filter = list->WorkingFilters[i];
      if (filter.FrameClass == frameClass && (filter.FrameMask & flags) != 0) {
        filter.FrameMask &= ~flags;
        Yield(info, frameClass, flags, record + dataOffset, static_cast<ULONG>(dataLength));
        return true;
      }
    }
  }
  return false;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanCreateIeInfoList(
    QELWLAN_HANDLE Handle, const QELWLAN_IE_INFO_LIST_PARAMS* Params, QELWLAN_IE_INFO_LIST* List) {
  LogMessage(TEXT("QelWlanCreateIeInfoList\n"));
  const QELWLAN_STATUS status = CreateList(Handle, Params, List);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanCreateIeInfoList failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanGetIeInfoListEnum(QELWLAN_IE_INFO_LIST List, QELWLAN_IE_INFO* Info, uint32_t Index) {
  LogMessage(TEXT("QelWlanGetIeInfoListEnum\n"));
  QELWLAN_STATUS status = QELWLANERR_OK;
  if (List == nullptr || Info == nullptr) {
    status = QELWLANERR_NULL;
  } else if (Info->Size != kInfoSize) {
    status = QELWLANERR_ARG;
  } else {
    status = EnumerateList(ToIeInfoList(List), Info, Index);
  }
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanGetIeInfoListEnum failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDestroyIeInfoList(QELWLAN_IE_INFO_LIST List) {
  LogMessage(TEXT("QelWlanDestroyIeInfoList\n"));
  if (List == nullptr) {
    LogMessage(TEXT("QelWlanDestroyIeInfoList failed, error=%s\n"), StatusName(QELWLANERR_ARG));
    return QELWLANERR_ARG;
  }
  IeInfoList* list = ToIeInfoList(List);
  HeapFree(GetProcessHeap(), 0, list->AnswerBuffer);
  HeapDelete(list);
  return QELWLANERR_OK;
}
