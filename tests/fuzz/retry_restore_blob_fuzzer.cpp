// The restore blob a caller hands back to QelWlanApiSetFrameRetryRestoreBlob:
// any bytes, of any length, for any access category, on an adapter of either
// retry variant. The first byte picks the variant (bit 0: per access
// category) and the category (bits 1-3, from -2 to 5); the rest is the blob,
// passed with its exact length in a buffer of its own, so that a read past it
// is seen. Beyond "no crash" the status and the driver's retry state after
// the call are checked against a model of the blob's layout: a rejected blob
// changes nothing, an accepted one sets exactly the limits it carries.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FrameRetry.h"
#include "LibraryFuzzSupport.h"
#include "core/Bytes.h"
#include "sim/adapter.h"
#include "sim/link_params.h"

namespace {

using qel::sim::link::TidRetryLimits;
using qel::sim::link::WmeTxParams;

qel::fuzz::LibraryUnderFuzz* g_lib = nullptr;

constexpr std::size_t kAcBlobSize = 10;   // "AC  ", the category's 6-byte entry
constexpr std::size_t kTidBlobSize = 12;  // "TID ", two {TID, limit} slots, slot count
constexpr std::uint8_t kRowTids[4][2] = {{0, 3}, {1, 2}, {4, 5}, {6, 7}};

qel::sim::LinkParameters& Params() { return g_lib->Adapter().LinkParams(); }

// A recognisable state before each input: no two limits alike.
void ResetState(bool byCategory) {
  WmeTxParams wme{};
  for (std::size_t i = 0; i < wme.size(); ++i) wme[i] = static_cast<std::uint8_t>(0x40 + i);
  Params().SetWme(wme);
  for (std::size_t tid = 0; tid < 8; ++tid) Params().SetTidRetryLimit(tid, static_cast<std::uint8_t>(0x20 + tid));
  Params().SetAmpduMac(byCategory ? qel::sim::link::kAmpduMacHardware : 0);
  qel::wlanapi::frame_retry::ResetVariantForTesting();
}

TidRetryLimits TidState() {
  TidRetryLimits limits{};
  for (std::size_t tid = 0; tid < limits.size(); ++tid) limits[tid] = Params().TidRetryLimit(tid);
  return limits;
}

// What the call must return, and the state it must leave, for this blob.
QELWLAN_STATUS ModelAc(int32_t category, const std::uint8_t* blob, std::size_t size, WmeTxParams& wme) {
  if (size < kAcBlobSize || std::memcmp(blob, "AC  ", 4) != 0) return QELWLANERR_ARG;
  if (category < 0 || category > 3) return QELWLANERR_UNSUPPORTED;
  std::memcpy(wme.data() + static_cast<std::size_t>(category) * 6, blob + 4, 6);
  return QELWLANERR_OK;
}

QELWLAN_STATUS ModelTid(int32_t category, const std::uint8_t* blob, std::size_t size,
                        TidRetryLimits& limits) {
  if (size < kTidBlobSize || std::memcmp(blob, "TID ", 4) != 0) return QELWLANERR_ARG;
  if (category < 0 || category > 3) return QELWLANERR_UNSUPPORTED;
  const auto& tids = kRowTids[category];
  if (qel::wlanapi::ReadLe32(blob + 8) != 2) return QELWLANERR_DATA;
  if (blob[4] != tids[0] || blob[6] != tids[1]) return QELWLANERR_DATA;
  limits[tids[0]] = blob[5];
  limits[tids[1]] = blob[7];
  return QELWLANERR_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qel::fuzz::LibraryUnderFuzz lib;
  g_lib = &lib;
  qel::sim::World::Instance().GetTrace().SetCapacity(64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_lib->TrimLog();
  qel::fuzz::InputReader input(data, size);
  const std::uint8_t pick = input.U8();
  const bool byCategory = (pick & 1) != 0;
  const int32_t category = static_cast<int32_t>(pick >> 1 & 7) - 2;
  const auto bytes = input.Rest();
  // The blob in a block of exactly its length (one byte for an empty blob,
  // whose length is still passed as 0).
  const std::size_t blobSize = bytes.size();
  auto blob = std::make_unique<std::uint8_t[]>(blobSize == 0 ? 1 : blobSize);
  if (blobSize > 0) std::memcpy(blob.get(), bytes.data(), blobSize);

  ResetState(byCategory);
  WmeTxParams wme = Params().Wme();
  TidRetryLimits limits = TidState();
  const QELWLAN_STATUS expected = byCategory ? ModelAc(category, blob.get(), blobSize, wme)
                                             : ModelTid(category, blob.get(), blobSize, limits);
  const QELWLAN_STATUS status = QelWlanApiSetFrameRetryRestoreBlob(
      g_lib->Handle(), category, blob.get(), static_cast<std::uint32_t>(blobSize));
  FUZZ_CHECK(status == expected);
  FUZZ_CHECK(Params().Wme() == wme);
  FUZZ_CHECK(TidState() == limits);
  return 0;
}
