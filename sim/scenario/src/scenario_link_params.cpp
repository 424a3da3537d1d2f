// "link_params": retry limits, the retry variant the driver announces, and
// each bsscfg's listen channel and channel specification.
#include "scenario_sections.h"

#include <set>
#include <stdexcept>

#include "scenario_json.h"
#include "sim/bytes.h"

namespace qel::sim {

namespace {

using scenario_json::Array;
using scenario_json::CheckKeys;
using scenario_json::Fail;
using scenario_json::Json;
using scenario_json::Member;
using scenario_json::Unsigned;

// A code (a number or its decimal or "0x" text), or a whole number, 0 to max.
std::uint32_t LinkCode(const Json& j, const std::string& path, std::uint32_t max) {
  // The cast loses nothing, because Code has refused values above max, itself a 32-bit number.
  return static_cast<std::uint32_t>(scenario_json::Code(j, path, max));
}
std::uint32_t LinkNumber(const Json& j, const std::string& path, std::uint32_t max) {
  return static_cast<std::uint32_t>(Unsigned(j, path, max));
}

// Reads exactly N bytes; N comes from the caller's template argument, so each record size is
// checked against its own constant.
template <std::size_t N>
std::array<std::uint8_t, N> FixedHex(const Json& j, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  // The string test comes first so that a value of another type gets this error with its path, not
  // the JSON library's own exception from get.
  if (!j.is_string() || !ParseHex(j.get<std::string>(), &bytes)) Fail(path, "not hexadecimal bytes");
  if (bytes.size() != N) Fail(path, "expected " + std::to_string(N) + " bytes");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}


constexpr std::uint32_t kMaxBsscfg = 255;
// Indexes run from 0 to kMaxBsscfg and none may repeat, so 256 entries are the most a valid list
// can have.
constexpr std::size_t kMaxBsscfgs = 256;
}  // namespace

// Each key is optional, and an absent one leaves its field as LinkParamsSpec sets it. An empty
// object is therefore valid.
link::LinkParamsSpec ParseLinkParams(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"ampdumac", "wme_tx_params", "tid_retry_limits", "bsscfgs"});
  link::LinkParamsSpec spec;
  if (const auto it = j.find("ampdumac"); it != j.end())
    spec.ampduMac = LinkCode(*it, path + ".ampdumac", 0xFFFFFFFFu);
  if (const auto it = j.find("wme_tx_params"); it != j.end())
    spec.wmeTxParams = FixedHex<link::kWmeTxParamsSize>(*it, path + ".wme_tx_params");
  if (const auto it = j.find("tid_retry_limits"); it != j.end()) {
    const std::string tpath = path + ".tid_retry_limits";
    // The position in the array is the TID, so a shorter list cannot be matched to TIDs and all
    // the entries are required.
    if (!it->is_array() || it->size() != link::kTidCount) Fail(tpath, "expected 8 retry limits, TID 0 to 7");
    link::TidRetryLimits limits{};
    for (std::size_t tid = 0; tid < link::kTidCount; ++tid)
      limits[tid] = static_cast<std::uint8_t>(LinkNumber((*it)[tid], tpath + "[" + std::to_string(tid) + "]", 255));
    spec.tidRetryLimits = limits;
  }
  if (const auto it = j.find("bsscfgs"); it != j.end()) {
    const std::string bpath = path + ".bsscfgs";
    Array(*it, bpath, kMaxBsscfgs, "bsscfgs");
    // Filled locally and moved into the spec after the last entry. The map orders entries by
    // index, whatever their order in the file.
    std::map<std::uint32_t, link::BsscfgChannels> bsscfgs;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& e = (*it)[i];
      const std::string epath = bpath + "[" + std::to_string(i) + "]";
      CheckKeys(e, epath, {"bsscfg", "listen", "chanspec"});
      const std::uint32_t index = LinkNumber(Member(e, epath, "bsscfg"), epath + ".bsscfg", kMaxBsscfg);
      link::BsscfgChannels channels;
      channels.listen = FixedHex<link::kListenRecordSize>(Member(e, epath, "listen"), epath + ".listen");
      // FixedHex has checked only the size; this checks what the bytes say.
      if (!link::ValidListenRecord(channels.listen))
        Fail(epath + ".listen", "not a social channel (1, 6, 11) of operating class 81");
      // Validated at full width and narrowed afterwards; the limit of 0xFFFF makes the cast to 16
      // bits exact.
      const std::uint32_t chanspec = LinkCode(Member(e, epath, "chanspec"), epath + ".chanspec", 0xFFFF);
      if (!link::ValidChanspec(chanspec)) Fail(epath + ".chanspec", "names no channel the adapter can use");
      channels.chanspec = static_cast<std::uint16_t>(chanspec);
      // emplace keeps the first entry and reports false for a repeated index, so the error names
      // the later entry rather than letting it replace the earlier one.
      if (!bsscfgs.emplace(index, channels).second) Fail(epath + ".bsscfg", "given twice");
    }
    spec.bsscfgs = std::move(bsscfgs);
  }
  return spec;
}

}  // namespace qel::sim
