// Vendor elements: the "p2p_vndr_ie" value that removes and adds the
// adapter's own vendor-specific elements in one driver request, and the
// read-back of the driver's list.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "qelwlanapi.h"

namespace qel::wlanapi::vndrie {

inline constexpr DWORD kMaxDataLength = 252;
inline constexpr DWORD kClass1Mask = 0x37;
inline constexpr DWORD kClass2Mask = 0x1FF;
inline constexpr DWORD kClass2Shift = 12;
inline constexpr DWORD kBlockHeadLength = 8;   // command word and count
inline constexpr DWORD kEntryHeadLength = 9;   // flags, 0, length byte, OUI
inline constexpr DWORD kReadRequestLength = 17;
inline constexpr DWORD kAllFrameFlags = 0xFFFFFFFFu;
inline constexpr BYTE kVendorElementId = 221;

}  // namespace qel::wlanapi::vndrie

// Checks one array entry by entry (the first failing test decides) and gives
// the sum of its Length fields through totalLength (may be null). A count of
// 0 is valid whatever the pointer.
QELWLAN_STATUS ValidateVndrIeList(const QELWLAN_VNDR_IE* list, DWORD count,
                                  std::uint64_t* totalLength);

// With a null destination, computes the value size into *size; otherwise
// writes the value (delete block, then add block) into destination, whose
// capacity is *size (QELWLANERR_BUFOVERFLOW when below the value size).
// *size receives the value size only on success. The size is 64-bit: no
// count or length can wrap it.
QELWLAN_STATUS BuildVndrIeValue(const QELWLAN_VNDR_IE* deleteList, DWORD deleteCount,
                                const QELWLAN_VNDR_IE* addList, DWORD addCount,
                                BYTE* destination, std::uint64_t* size);

// Writes one block ("del" or "add", its count, the entries) into destination
// and returns the bytes written; 0 when the next piece would not fit.
std::uint64_t PackVndrIeBlock(const char* command, const QELWLAN_VNDR_IE* list, DWORD count,
                              BYTE* destination, std::uint64_t capacity);
