// Vendor elements: validation of the caller's element arrays, the
// "p2p_vndr_ie" value built in one exactly sized buffer, and the read of the
// driver's current list.
#include "UpdateVndrIes.h"

#include <cstring>
#include <limits>

#include "HandleInfo.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;
using namespace qel::wlanapi::vndrie;

namespace {

// Turns arrays of vendor elements into one packed driver value and sends it, or reads the driver's
// current list back into the caller's buffer. An update runs BuildVndrIeValue twice, first to
// validate and size, then to fill a heap buffer of that size, which PackVndrIeBlock writes block
// by block. Both operations refuse a null handle first and then an interface on which
// IsNdp2pActive holds. The exported functions add only logging around the internal ones, and no
// state is kept between calls.
constexpr char kSource[] = "UpdateVndrIes";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteSet = 313;
constexpr int kSiteGet = 372;

// Its size counts the NUL: 12 bytes, which the read request relies on for its offsets.
constexpr char kVariable[] = "p2p_vndr_ie";
constexpr DWORD kCommandLength = 4;  // "del" or "add" with its NUL
constexpr DWORD kOuiLength = 3;

// The allowed flags of a frame class; 0 for a class that has none.
DWORD AllowedMask(DWORD frameClass) {
  if (frameClass == 1) return kClass1Mask;
  if (frameClass == 2) return kClass2Mask;
  return 0;
}

// The flags word the driver takes for an element.
DWORD DriverFlags(const QELWLAN_VNDR_IE& ie) {
  // Flags outside the class's mask are dropped silently. Class 2 flags move above the class 1
  // range, so the two never share a bit: class 2 flag 0x001 becomes 0x1000, while class 1 stays
  // within 0x37.
  const DWORD flags = ie.FrameFlags & AllowedMask(ie.FrameClass);
  return ie.FrameClass == 2 ? flags << kClass2Shift : flags;
}

// An empty list takes no bytes, not even a block head. One element with 4 data bytes takes 8 + 9 +
// 4 = 21.
std::uint64_t BlockSize(DWORD count, std::uint64_t total) {
  if (count == 0) return 0;
  return kBlockHeadLength + std::uint64_t{kEntryHeadLength} * count + total;
}

QELWLAN_STATUS UpdateVndrIes(QELWLAN_HANDLE handle, const QELWLAN_VNDR_IE* deleteList,
                             DWORD deleteCount, const QELWLAN_VNDR_IE* addList, DWORD addCount) {
  if (handle == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  std::uint64_t size = 0;
  // Sizing pass: the null destination means nothing is written, and bad lists are refused before
  // anything is allocated.
  QELWLAN_STATUS status = BuildVndrIeValue(deleteList, deleteCount, addList, addCount, nullptr, &size);
  if (status != QELWLANERR_OK) return status;
  // A value beyond 32 bits can never be sent: it is too long for its
  // request, like any value beyond the request's 512 bytes.
  if (size > std::numeric_limits<DWORD>::max()) {
    return DecodeDriverResult(kSource, kSiteSet, kTransportTooLong);
  }
  auto* value = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
  if (value == nullptr) return QELWLANERR_MEM;
  // Here size goes in as the buffer's capacity and comes back as the value's length.
  status = BuildVndrIeValue(deleteList, deleteCount, addList, addCount, value, &size);
  if (status == QELWLANERR_OK) {
    BYTE work[kIovarSetBufferLength];
    const LONG result = IovarSet(ToHandleContext(handle)->Entry, kVariable, value,
                                 static_cast<DWORD>(size), work);
    status = result == kTransportOk ? QELWLANERR_OK : DecodeDriverResult(kSource, kSiteSet, result);
  }
  HeapFree(GetProcessHeap(), 0, value);
  return status;
}

QELWLAN_STATUS GetVndrIes(QELWLAN_HANDLE handle, BYTE* buffer, DWORD length) {
  if (handle == nullptr || buffer == nullptr || length == 0) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  std::memset(buffer, 0, length);
  // The buffer carries the request as well as the answer, so it must hold the 17 request bytes
  // however short the list is. It has already been zeroed when this refusal is returned.
  if (length < kReadRequestLength) return DecodeDriverResult(kSource, kSiteGet, kTransportTooLong);
  std::memcpy(buffer, kVariable, sizeof(kVariable));
  // Request layout: name with NUL at 0 to 11, flags word at 12 to 15, element ID at 16.
  WriteLe32(buffer + sizeof(kVariable), kAllFrameFlags);
  buffer[sizeof(kVariable) + 4] = kVendorElementId;
  InterfaceEntry* entry = ToHandleContext(handle)->Entry;
  // In: the buffer's capacity. Out: the length of the answer, which overwrites the request.
  DWORD answered = length;
  LONG result =
      MapWindowsError(IhvQuery(entry->ClientHandle, &entry->InterfaceGuid, buffer, &answered));
  // The buffer holds the answer and zeros behind it; an answer without the
  // whole count word is a failed read.
  if (result == kTransportOk && answered < 4) result = ShortAnswer();
  if (result != kTransportOk) return DecodeDriverResult(kSource, kSiteGet, result);
  LogMessage(TEXT("Total IEs %d\n"), ReadLe32(buffer));
  return QELWLANERR_OK;
}

}  // namespace

QELWLAN_STATUS ValidateVndrIeList(const QELWLAN_VNDR_IE* list, DWORD count,
                                  std::uint64_t* totalLength) {
  std::uint64_t total = 0;
  if (count != 0) {
    if (list == nullptr) return QELWLANERR_ARG;
    for (DWORD i = 0; i < count; ++i) {
      const QELWLAN_VNDR_IE& ie = list[i];
      const DWORD mask = AllowedMask(ie.FrameClass);
      if (mask == 0) return QELWLANERR_FC;
      // One allowed flag is enough. For class 1 (mask 0x37), 0x08 alone is refused, while 0x09
      // passes and reaches the driver as 0x01.
      if ((ie.FrameFlags & mask) == 0) return QELWLANERR_FT;
      // 252 data bytes plus the 3 OUI bytes make 255, the most the entry's length byte can hold.
      if (ie.Length > kMaxDataLength) return QELWLANERR_BUFTOOLONG;
      // Data and Length must be both present or both absent; a non-null pointer with length 0 is
      // refused too.
      if ((ie.Data == nullptr) != (ie.Length == 0)) return QELWLANERR_ARG;
      total += ie.Length;
    }
  }
  if (totalLength != nullptr) *totalLength = total;
  return QELWLANERR_OK;
}

QELWLAN_STATUS BuildVndrIeValue(const QELWLAN_VNDR_IE* deleteList, DWORD deleteCount,
                                const QELWLAN_VNDR_IE* addList, DWORD addCount,
                                BYTE* destination, std::uint64_t* size) {
  std::uint64_t deleteTotal = 0;
  std::uint64_t addTotal = 0;
  QELWLAN_STATUS status = ValidateVndrIeList(deleteList, deleteCount, &deleteTotal);
  if (status == QELWLANERR_OK) status = ValidateVndrIeList(addList, addCount, &addTotal);
  if (status != QELWLANERR_OK) return status;
  const std::uint64_t deleteSize = BlockSize(deleteCount, deleteTotal);
  // The add block starts where the delete block ends. Deleting one element without data (17 bytes)
  // and adding one with 4 (21 bytes) gives 38, with "add" at offset 17.
  const std::uint64_t valueSize = deleteSize + BlockSize(addCount, addTotal);
  if (destination != nullptr) {
    // Only this mode reads *size, so a sizing call may pass it uninitialized.
    if (*size < valueSize) return QELWLANERR_BUFOVERFLOW;
    if (deleteCount != 0) PackVndrIeBlock("del", deleteList, deleteCount, destination, deleteSize);
    if (addCount != 0) {
      PackVndrIeBlock("add", addList, addCount, destination + deleteSize, valueSize - deleteSize);
    }
  }
  *size = valueSize;
  return QELWLANERR_OK;
}

std::uint64_t PackVndrIeBlock(const char* command, const QELWLAN_VNDR_IE* list, DWORD count,
                              BYTE* destination, std::uint64_t capacity) {
  if (capacity < kBlockHeadLength) return 0;
  // Copies exactly 4 bytes, so command must be a three-letter word with its NUL.
  std::memcpy(destination, command, kCommandLength);
  WriteLe32(destination + kCommandLength, count);
  std::uint64_t at = kBlockHeadLength;
  for (DWORD i = 0; i < count; ++i) {
    const QELWLAN_VNDR_IE& ie = list[i];
    // at never exceeds capacity, so the subtraction cannot wrap.
    if (capacity - at < std::uint64_t{kEntryHeadLength} + ie.Length) return 0;
    BYTE* entry = destination + at;
    WriteLe32(entry, DriverFlags(ie));
    entry[4] = 0;
    // Counts what follows this byte, OUI and data: 4 data bytes give 7.
    entry[5] = static_cast<BYTE>(ie.Length + kOuiLength);
    std::memcpy(entry + 6, ie.Oui, kOuiLength);
    if (ie.Length > 0) std::memcpy(entry + kEntryHeadLength, ie.Data, ie.Length);
    at += kEntryHeadLength + ie.Length;
  }
  return at;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanUpdateVndrIes(
    QELWLAN_HANDLE Handle, const QELWLAN_VNDR_IE* DeleteList, uint32_t DeleteCount,
    const QELWLAN_VNDR_IE* AddList, uint32_t AddCount) {
  LogMessage(TEXT("QelWlanUpdateVndrIes\n"));
  const QELWLAN_STATUS status = UpdateVndrIes(Handle, DeleteList, DeleteCount, AddList, AddCount);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanUpdateVndrIes failed, error=%s\n"), StatusName(status));
  }
  return status;
}

// The length of the answer is not handed back; on success the caller finds the element count in
// the first four bytes of Buffer.
extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetVndrIEs(QELWLAN_HANDLE Handle,
                                                                      uint8_t* Buffer,
                                                                      uint32_t BufferLength) {
  LogMessage(TEXT("QelWlanGetVndrIEs\n"));
  const QELWLAN_STATUS status = GetVndrIes(Handle, Buffer, BufferLength);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanGetVndrIEs failed, error=%s\n"), StatusName(status));
  }
  return status;
}
