// Frame retry settings: the two ways the driver keeps retry limits, and the
// once-per-process choice between them.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "qelwlanapi.h"

struct InterfaceEntry;

// One access category's traffic identifiers, in the order the operations
// take them (the WMM mapping of user priorities to categories).
struct AcTidRow {
  BYTE Tids[4];
  DWORD Count;
};
extern const AcTidRow AcTidMap[4];

using FrameRetryGetBlobOperation = QELWLAN_STATUS (*)(InterfaceEntry* entry, int32_t index,
                                                      BYTE* blob);
using FrameRetrySetBlobOperation = QELWLAN_STATUS (*)(InterfaceEntry* entry, int32_t index,
                                                      const BYTE* blob);
using FrameRetryGetInfoOperation = QELWLAN_STATUS (*)(InterfaceEntry* entry, int32_t index,
                                                      QELWLAN_FRAME_RETRY_INFO* info);
using FrameRetrySetInfoOperation = QELWLAN_STATUS (*)(InterfaceEntry* entry, int32_t index,
                                                      const QELWLAN_FRAME_RETRY_INFO* info);

// One way of keeping retry limits: the size of its restore blob and its four
// operations. A blob operation reads or writes BlobSize bytes at blob.
struct FrameRetryVariant {
  DWORD BlobSize;
  FrameRetryGetBlobOperation GetRestoreBlob;
  FrameRetrySetBlobOperation SetRestoreBlob;
  FrameRetryGetInfoOperation GetRetryInfo;
  FrameRetrySetInfoOperation SetRetryInfo;
};

// Entry 0: per traffic identifier ("ampdu_retry_limit_tid"); entry 1: per
// access category ("wme_tx_params").
inline constexpr int kTidVariant = 0;
inline constexpr int kAcVariant = 1;
extern const FrameRetryVariant FrameRetryVariants[2];

// The variant of this process: chosen under the API lock by the first call,
// from "ampdumac" on that call's interface (3: access category; any other
// value or a failed read: TID), and kept for the life of the process.
const FrameRetryVariant* SelectFrameRetryVariant(QELWLAN_HANDLE handle);

namespace qel::wlanapi::frame_retry {

// Test hook: forget the choice, so that the next call chooses again.
void ResetVariantForTesting();

}  // namespace qel::wlanapi::frame_retry
