// Sweep scripts of the link parameters: the frame retry limits with their
// restore blob, on an adapter of each retry variant, and the Wi-Fi Display
// channels.
#include <string>
#include <vector>

#include "FrameRetry.h"
#include "ScriptSupport.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::sweep {
namespace {

constexpr std::int32_t kVideo = 2;  // access category
constexpr char kGetBlob[] = "QelWlanApiGetFrameRetryRestoreBlob";
constexpr char kSizeQuery[] = "QelWlanApiGetFrameRetryRestoreBlob (size)";

std::string Limits(const QELWLAN_FRAME_RETRY_INFO& info) {
  return "limits=" + std::to_string(info.FirstRetryLimit) + "," + std::to_string(info.SecondRetryLimit);
}

// The video category's blob saved, its limits changed and read, the blob
// restored and the limits read again.
void RetryScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  std::uint32_t size = 0;
  if (r.Call(kSizeQuery, [&] {
        return QelWlanApiGetFrameRetryRestoreBlob(s.Handle(), kVideo, nullptr, &size);
      }) != QELWLANERR_OK) {
    return;
  }
  r.Detail("size=" + std::to_string(size));
  std::vector<unsigned char> blob(size);
  if (r.Call(kGetBlob, [&] {
        return QelWlanApiGetFrameRetryRestoreBlob(s.Handle(), kVideo, blob.data(), &size);
      }) != QELWLANERR_OK) {
    return;
  }
  QELWLAN_FRAME_RETRY_INFO info{};
  info.Size = sizeof(info);
  info.FirstRetryLimit = 9;
  info.SecondRetryLimit = 9;
  if (r.Call("QelWlanApiSetFrameRetryInfo",
             [&] { return QelWlanApiSetFrameRetryInfo(s.Handle(), kVideo, &info); }) != QELWLANERR_OK) {
    return;
  }
  if (r.Call("QelWlanApiGetFrameRetryInfo",
             [&] { return QelWlanApiGetFrameRetryInfo(s.Handle(), kVideo, &info); }) != QELWLANERR_OK) {
    return;
  }
  r.Detail(Limits(info));
  if (r.Call("QelWlanApiSetFrameRetryRestoreBlob", [&] {
        return QelWlanApiSetFrameRetryRestoreBlob(s.Handle(), kVideo, blob.data(), size);
      }) != QELWLANERR_OK) {
    return;
  }
  if (r.Call("QelWlanApiGetFrameRetryInfo (restored)",
             [&] { return QelWlanApiGetFrameRetryInfo(s.Handle(), kVideo, &info); }) == QELWLANERR_OK) {
    r.Detail(Limits(info));
  }
}

// Each run chooses the variant afresh, as a new process would, on an adapter
// whose "ampdumac" reads the given value.
void ArrangeVariant(std::uint32_t ampduMac) {
  qel::wlanapi::frame_retry::ResetVariantForTesting();
  qel::sim::World::Instance().DefaultAdapter().LinkParams().SetAmpduMac(ampduMac);
}

// A failed read of "ampdumac" is no failure: it chooses the TID variant,
// which this adapter uses anyway.
std::optional<Expectation> TidOracle(const Site& site) {
  if (site.label == "get:ampdumac") return Expectation{};
  return std::nullopt;
}

// On the access-category adapter a failed read of "ampdumac" makes the
// process use the TID variant: the size query names a TID blob, and the
// script goes on with that variant's requests, which the driver answers too.
std::optional<Expectation> AcOracle(const Site& site) {
  if (site.label != "get:ampdumac") return std::nullopt;
  Expectation e;
  if (site.step == kSizeQuery) e.detail = "size=12";
  return e;
}

// Each channel set to another value than the driver's and read back.
void ChannelScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  constexpr std::uint32_t kBsscfg = 0;  // listen channel 11, home channel 1
  std::uint32_t channel = 0;
  if (r.Call("QelWlanSetWfdListenChannel",
             [&] { return QelWlanSetWfdListenChannel(s.Handle(), kBsscfg, 6); }) != QELWLANERR_OK) {
    return;
  }
  if (r.Call("QelWlanGetWfdListenChannel",
             [&] { return QelWlanGetWfdListenChannel(s.Handle(), kBsscfg, &channel); }) !=
      QELWLANERR_OK) {
    return;
  }
  r.Detail("channel=" + std::to_string(channel));
  if (r.Call("QelWlanSetWfdOperatingChannel",
             [&] { return QelWlanSetWfdOperatingChannel(s.Handle(), kBsscfg, 36); }) != QELWLANERR_OK) {
    return;
  }
  if (r.Call("QelWlanGetWfdOperatingChannel",
             [&] { return QelWlanGetWfdOperatingChannel(s.Handle(), kBsscfg, &channel); }) ==
      QELWLANERR_OK) {
    r.Detail("channel=" + std::to_string(channel));
  }
}

const ScriptRegistrar kRetryTid{{"FrameRetryPerTid", [] { ArrangeVariant(0); }, RetryScript, TidOracle}};
const ScriptRegistrar kRetryAc{
    {"FrameRetryPerAccessCategory", [] { ArrangeVariant(3); }, RetryScript, AcOracle}};
const ScriptRegistrar kChannels{{"WfdChannels", nullptr, ChannelScript, nullptr}};

}  // namespace
}  // namespace qel::sweep
