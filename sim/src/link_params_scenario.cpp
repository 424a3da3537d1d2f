/*
 * Reads the "link_params" section of an adapter's JSON into a LinkParamsSpec, checking it
 * strictly: unknown keys, wrong types, wrong lengths and values out of range all end the parse.
 * The helpers report a problem by throwing with the JSON path of the offending value, and
 * ParseLinkParams alone turns that into a false return with a message. Before the section is read,
 * the adapter's ordinary variables are searched for names that belong to it.
 */
#include "link_params_scenario.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <set>
#include <stdexcept>

#include "sim/bytes.h"

namespace qel::sim {

namespace {

using Json = nlohmann::json;

// A type of its own lets ParseLinkParams tell these messages, which already carry their path, from
// the JSON library's exceptions, which get the section's path put in front.
struct SectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw SectionError(path + ": " + what);
}

void CheckKeys(const Json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) Fail(path, "expected an object");
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) Fail(path, "unknown key \"" + item.key() + "\"");
  }
}

// A JSON number, or decimal or "0x" hexadecimal text, from 0 to max.
std::uint32_t Number(const Json& j, const std::string& path, std::uint32_t max) {
  // Held in 64 bits so that a value such as 4294967296 is still whole when compared with `max`,
  // and is refused rather than cut to 0 by the cast at the end.
  std::uint64_t v = 0;
  if (j.is_number_unsigned()) {
    v = j.get<std::uint64_t>();
  } else if (j.is_string()) {
    const std::string s = j.get<std::string>();
    // Needs a digit after the prefix: "0x1F" is read in base 16 as 31, while a bare "0x" is taken
    // as decimal, stops at the x and is refused because `ptr` is not at the end. That same test
    // refuses trailing characters, and a minus sign fails because the target is unsigned.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* first = s.data() + (hex ? 2 : 0);
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    if (ec != std::errc() || ptr != last || first == last) Fail(path, "not a number: \"" + s + "\"");
  } else {
    // Negative numbers and fractions in the JSON also end here, since neither is stored as an
    // unsigned number.
    Fail(path, "expected a number from 0 to " + std::to_string(max));
  }
  if (v > max) Fail(path, "out of range (at most " + std::to_string(max) + ")");
  return static_cast<std::uint32_t>(v);
}

template <std::size_t N>
std::array<std::uint8_t, N> FixedHex(const Json& j, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!j.is_string() || !ParseHex(j.get<std::string>(), &bytes)) Fail(path, "not hexadecimal bytes");
  // The length must match before the copy below, which writes as many bytes as were parsed into an
  // array of exactly N.
  if (bytes.size() != N) Fail(path, "expected " + std::to_string(N) + " bytes");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

const Json& Member(const Json& j, const std::string& path, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) Fail(path, std::string("missing \"") + key + "\"");
  return *it;
}

constexpr std::uint32_t kMaxBsscfg = 255;
// One entry for each index from 0 to kMaxBsscfg; a longer list would have to repeat an index.
constexpr std::size_t kMaxBsscfgs = 256;
const char* const kOwnedNames[] = {"ampdumac", "wme_tx_params", "ampdu_retry_limit_tid", "chanspec"};

bool Owned(const std::string& name) {
  for (const char* owned : kOwnedNames) {
    if (name == owned) return true;
  }
  return false;
}

// Refuses an adapter that sets one of kOwnedNames as a variable, so that each has a single source.
// It applies even when the adapter has no "link_params". Members of another shape than expected
// are passed over here without an error.
void CheckOwnedNames(const Json& adapter, const std::string& path) {
  if (const auto it = adapter.find("variables"); it != adapter.end() && it->is_object()) {
    for (const auto& item : it->items()) {
      if (Owned(item.key()))
        Fail(path + ".variables." + item.key(), "set in \"link_params\", not as a variable");
    }
  }
  if (const auto it = adapter.find("bsscfg_variables"); it != adapter.end() && it->is_array()) {
    std::size_t i = 0;
    for (const Json& e : *it) {
      if (e.is_object() && e.contains("name") && e.at("name").is_string() &&
          Owned(e.at("name").get<std::string>())) {
        Fail(path + ".bsscfg_variables[" + std::to_string(i) + "].name",
             "set in \"link_params\", not as a variable");
      }
      ++i;
    }
  }
}

link::LinkParamsSpec ParseSection(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"ampdumac", "wme_tx_params", "tid_retry_limits", "bsscfgs"});
  link::LinkParamsSpec spec;
  if (const auto it = j.find("ampdumac"); it != j.end())
    spec.ampduMac = Number(*it, path + ".ampdumac", 0xFFFFFFFFu);
  if (const auto it = j.find("wme_tx_params"); it != j.end())
    spec.wmeTxParams = FixedHex<link::kWmeTxParamsSize>(*it, path + ".wme_tx_params");
  if (const auto it = j.find("tid_retry_limits"); it != j.end()) {
    const std::string tpath = path + ".tid_retry_limits";
    if (!it->is_array() || it->size() != link::kTidCount) Fail(tpath, "expected 8 retry limits, TID 0 to 7");
    link::TidRetryLimits limits{};
    // The position in the array is the TID, so the order of the eight limits matters.
    for (std::size_t tid = 0; tid < link::kTidCount; ++tid)
      limits[tid] = static_cast<std::uint8_t>(Number((*it)[tid], tpath + "[" + std::to_string(tid) + "]", 255));
    spec.tidRetryLimits = limits;
  }
  if (const auto it = j.find("bsscfgs"); it != j.end()) {
    const std::string bpath = path + ".bsscfgs";
    if (!it->is_array()) Fail(bpath, "expected an array");
    if (it->size() > kMaxBsscfgs) Fail(bpath, "too many bsscfgs");
    std::map<std::uint32_t, link::BsscfgChannels> bsscfgs;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& e = (*it)[i];
      const std::string epath = bpath + "[" + std::to_string(i) + "]";
      CheckKeys(e, epath, {"bsscfg", "listen", "chanspec"});
      const std::uint32_t index = Number(Member(e, epath, "bsscfg"), epath + ".bsscfg", kMaxBsscfg);
      link::BsscfgChannels channels;
      channels.listen = FixedHex<link::kListenRecordSize>(Member(e, epath, "listen"), epath + ".listen");
      if (!link::ValidListenRecord(channels.listen))
        Fail(epath + ".listen", "not a social channel (1, 6, 11) of operating class 81");
      const std::uint32_t chanspec = Number(Member(e, epath, "chanspec"), epath + ".chanspec", 0xFFFF);
      // Checked at full width before the cast to 16 bits; the limit of 0xFFFF above makes that
      // cast lossless.
      if (!link::ValidChanspec(chanspec)) Fail(epath + ".chanspec", "names no channel the adapter can use");
      channels.chanspec = static_cast<std::uint16_t>(chanspec);
      // emplace leaves an existing entry alone and returns false, so a repeated index is an error
      // and not a silent override.
      if (!bsscfgs.emplace(index, channels).second) Fail(epath + ".bsscfg", "given twice");
    }
    spec.bsscfgs = std::move(bsscfgs);
  }
  return spec;
}

}  // namespace

// Without a "link_params" member this succeeds and leaves `*out` as the caller set it. On failure
// `*out` is untouched too, because the section is built in a local object and assigned only once
// it is complete.
bool ParseLinkParams(const Json& adapter, const std::string& path, link::LinkParamsSpec* out,
                     std::string* error) {
  try {
    CheckOwnedNames(adapter, path);
    if (const auto it = adapter.find("link_params"); it != adapter.end())
      *out = ParseSection(*it, path + ".link_params");
    return true;
  } catch (const SectionError& e) {
    *error = e.what();
  } catch (const Json::exception& e) {
    *error = path + ".link_params: " + e.what();
  }
  return false;
}

}  // namespace qel::sim
