/*
 * Holds the adapter's link settings and answers the driver requests that read or write them. The
 * constructor loads the defaults through Apply, and InstallOn registers the handlers; these
 * capture this object, so it must outlive their use. Handlers and the direct getters and setters
 * work on the same fields under mu_. Retry settings and the aggregation mode are adapter-wide,
 * whereas channel settings are kept per bsscfg. Channel values from a request are checked before
 * they are stored, while SetBsscfg and Apply store what they are given.
 */
#include "sim/link_params.h"

#include <algorithm>

#include "sim/adapter.h"
#include "sim/bytes.h"

namespace qel::sim {

namespace link {

namespace {

constexpr std::uint32_t kBand24 = 0;
constexpr std::uint32_t kBand5 = 3;
constexpr std::uint32_t kBandwidth20 = 2;
constexpr std::uint32_t kBandwidth40 = 3;
constexpr std::uint32_t kBandwidth80 = 4;

// 5 GHz channels: 20 MHz channels, and the centre channels of the 40 and
// 80 MHz blocks built from them.
constexpr std::uint8_t k5gChannels20[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112, 116,
                                          120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165};
constexpr std::uint8_t k5gCentres40[] = {38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159};
constexpr std::uint8_t k5gCentres80[] = {42, 58, 106, 122, 138, 155};
constexpr std::uint8_t kSocialChannels[] = {1, 6, 11};

template <std::size_t N>
bool Contains(const std::uint8_t (&list)[N], std::uint32_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

// Bits 0-7 hold the channel, 8-10 the sideband, 11-13 the bandwidth and 14-15 the band. For
// example, 0xD024 splits into band 3, bandwidth 2, sideband 0 and channel 36, a valid 20 MHz
// channel at 5 GHz.
bool ValidChanspec(std::uint32_t chanspec) {
  // Keeps band within two bits and makes the later cast to 16 bits in AnswerChanspec lossless.
  if (chanspec > 0xFFFF) return false;
  const std::uint32_t channel = chanspec & 0xFF;
  const std::uint32_t sideband = chanspec >> 8 & 0x7;
  const std::uint32_t bandwidth = chanspec >> 11 & 0x7;
  const std::uint32_t band = chanspec >> 14;
  if (band == kBand24) {
    if (bandwidth == kBandwidth20) return sideband == 0 && channel >= 1 && channel <= 14;
    // For 40 MHz the channel is the centre, two channel numbers away from each 20 MHz half:
    // centres 3 to 11 cover channels 1 to 13. The sideband picks one of the two halves.
    if (bandwidth == kBandwidth40) return sideband <= 1 && channel >= 3 && channel <= 11;
    return false;
  }
  if (band == kBand5) {
    if (bandwidth == kBandwidth20) return sideband == 0 && Contains(k5gChannels20, channel);
    if (bandwidth == kBandwidth40) return sideband <= 1 && Contains(k5gCentres40, channel);
    // An 80 MHz block has four 20 MHz parts, hence sidebands 0 to 3.
    if (bandwidth == kBandwidth80) return sideband <= 3 && Contains(k5gCentres80, channel);
  }
  return false;
}

// Does not check the channel: 36 gives 0xD024, but 15 lands in the 5 GHz band with a value that
// ValidChanspec refuses.
std::uint16_t Chanspec20(std::uint8_t channel) {
  const std::uint32_t band = channel <= 14 ? kBand24 : kBand5;
  return static_cast<std::uint16_t>(band << 14 | kBandwidth20 << 11 | channel);
}

// Looks at two fields; the country and the remaining bytes may hold anything.
bool ValidListenRecord(const ListenRecord& record) {
  return record[kListenOperatingClass] == kOperatingClass24 &&
         Contains(kSocialChannels, record[kListenChannel]);
}

// Fills the four members that Apply reads, so a new LinkParameters starts with a value for each
// setting.
LinkParamsSpec DefaultLinkParams() {
  LinkParamsSpec spec;
  spec.ampduMac = 0;
  // Per access category: short retry limit 7, its fallback 3, long retry
  // limit 4, its fallback 2, no rate cap (16-bit, 0).
  WmeTxParams wme{};
  for (std::size_t ac = 0; ac < 4; ++ac) {
    const std::uint8_t entry[kWmeEntrySize] = {7, 3, 4, 2, 0, 0};
    std::copy(std::begin(entry), std::end(entry), wme.begin() + static_cast<long>(ac * kWmeEntrySize));
  }
  spec.wmeTxParams = wme;
  TidRetryLimits tids{};
  tids.fill(5);
  spec.tidRetryLimits = tids;
  // The primary bsscfg and the peer-to-peer device's: country "XX" for any
  // environment, listen channels 11 and 6 (discoverable), home channels 1
  // and 6 at 20 MHz.
  std::map<std::uint32_t, BsscfgChannels> bsscfgs;
  // 0x1001 is band 0, bandwidth 2, sideband 0, channel 1.
  bsscfgs[0] = {{'X', 'X', 0x04, kOperatingClass24, 11, 0x01}, 0x1001};
  bsscfgs[1] = {{'X', 'X', 0x04, kOperatingClass24, 6, 0x01}, 0x1006};
  spec.bsscfgs = std::move(bsscfgs);
  return spec;
}

}  // namespace link

using namespace link;

LinkParameters::LinkParameters() { Apply(DefaultLinkParams()); }

// Absent members leave the current values alone. A given bsscfgs map replaces the stored one
// whole, so indexes missing from it are gone afterwards.
void LinkParameters::Apply(const LinkParamsSpec& spec) {
  std::lock_guard lock(mu_);
  if (spec.ampduMac) ampduMac_ = *spec.ampduMac;
  if (spec.wmeTxParams) wme_ = *spec.wmeTxParams;
  if (spec.tidRetryLimits) tidLimits_ = *spec.tidRetryLimits;
  if (spec.bsscfgs) bsscfgs_ = *spec.bsscfgs;
}

void LinkParameters::InstallOn(Adapter& adapter) {
  adapter.SetVariableHandler("ampdumac", [this](const DriverRequest& r) { return AnswerAmpduMac(r); });
  adapter.SetVariableHandler("wme_tx_params",
                             [this](const DriverRequest& r) { return AnswerWmeTxParams(r); });
  adapter.SetVariableHandler("ampdu_retry_limit_tid",
                             [this](const DriverRequest& r) { return AnswerTidRetryLimit(r); });
  adapter.SetVariableHandler("chanspec", [this](const DriverRequest& r) { return AnswerChanspec(r); });
  adapter.SetCommandHandler(kListenChannelCommand,
                            [this](const DriverRequest& r) { return AnswerListenChannel(r); });
}

std::uint32_t LinkParameters::AmpduMac() const {
  std::lock_guard lock(mu_);
  return ampduMac_;
}

void LinkParameters::SetAmpduMac(std::uint32_t value) {
  std::lock_guard lock(mu_);
  ampduMac_ = value;
}

WmeTxParams LinkParameters::Wme() const {
  std::lock_guard lock(mu_);
  return wme_;
}

void LinkParameters::SetWme(const WmeTxParams& value) {
  std::lock_guard lock(mu_);
  wme_ = value;
}

// at() throws std::out_of_range for a tid beyond the table, here and in the setter.
std::uint8_t LinkParameters::TidRetryLimit(std::size_t tid) const {
  std::lock_guard lock(mu_);
  return tidLimits_.at(tid);
}

void LinkParameters::SetTidRetryLimit(std::size_t tid, std::uint8_t limit) {
  std::lock_guard lock(mu_);
  tidLimits_.at(tid) = limit;
}

std::optional<BsscfgChannels> LinkParameters::Bsscfg(std::uint32_t bsscfg) const {
  std::lock_guard lock(mu_);
  const auto it = bsscfgs_.find(bsscfg);
  if (it == bsscfgs_.end()) return std::nullopt;
  return it->second;
}

void LinkParameters::SetBsscfg(std::uint32_t bsscfg, const BsscfgChannels& channels) {
  std::lock_guard lock(mu_);
  bsscfgs_[bsscfg] = channels;
}

// Once the entry is gone, chanspec and listen channel requests for the index are refused with
// ERROR_NOT_SUPPORTED.
bool LinkParameters::RemoveBsscfg(std::uint32_t bsscfg) {
  std::lock_guard lock(mu_);
  return bsscfgs_.erase(bsscfg) > 0;
}

namespace {

// The retry variables belong to the adapter as a whole: reachable plainly
// and through bsscfg 0.
bool AdapterWide(const DriverRequest& request) { return request.bsscfg.value_or(0) == 0; }

std::vector<std::uint8_t> Le32Bytes(std::uint32_t value) {
  std::vector<std::uint8_t> bytes;
  AppendLe32(bytes, value);
  return bytes;
}

}  // namespace

DriverAnswer LinkParameters::AnswerAmpduMac(const DriverRequest& request) {
  if (!AdapterWide(request)) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  // The aggregation mode is fixed while the adapter is up.
  if (request.framing != Framing::Query) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  // AmpduMac() takes mu_ itself, so no lock is held here.
  return DriverAnswer::Ok(Le32Bytes(AmpduMac()));
}

DriverAnswer LinkParameters::AnswerWmeTxParams(const DriverRequest& request) {
  if (!AdapterWide(request)) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  std::lock_guard lock(mu_);
  if (request.framing == Framing::Query) return DriverAnswer::Ok({wme_.begin(), wme_.end()});
  // A set must bring the whole table; one of another size changes nothing.
  if (request.payload.size() != kWmeTxParamsSize) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  std::copy(request.payload.begin(), request.payload.end(), wme_.begin());
  return DriverAnswer::Ok();
}

DriverAnswer LinkParameters::AnswerTidRetryLimit(const DriverRequest& request) {
  if (!AdapterWide(request)) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  std::lock_guard lock(mu_);
  if (request.framing == Framing::Query) {
    // The parameter names the TID; the answer is {TID, retry limit}.
    if (request.payload.empty() || request.payload[0] >= kTidCount)
      return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
    const std::uint8_t tid = request.payload[0];
    // With the default limits, a query payload of {3} is answered with {3, 5}.
    return DriverAnswer::Ok({tid, tidLimits_[tid]});
  }
  // A set is exactly {TID, limit}, and any limit byte is accepted.
  if (request.payload.size() != 2 || request.payload[0] >= kTidCount)
    return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  tidLimits_[request.payload[0]] = request.payload[1];
  return DriverAnswer::Ok();
}

DriverAnswer LinkParameters::AnswerChanspec(const DriverRequest& request) {
  std::lock_guard lock(mu_);
  // A plain "chanspec" is the primary bsscfg's.
  const auto it = bsscfgs_.find(request.bsscfg.value_or(0));
  if (it == bsscfgs_.end()) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  if (request.framing == Framing::Query) return DriverAnswer::Ok(Le32Bytes(it->second.chanspec));
  if (request.payload.size() != 4) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  // Bytes 06 10 00 00 read as 0x1006, which is channel 6 at 20 MHz. A refused value leaves the
  // stored one as it was.
  const std::uint32_t chanspec = ReadLe32(request.payload, 0);
  if (!ValidChanspec(chanspec)) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  it->second.chanspec = static_cast<std::uint16_t>(chanspec);
  return DriverAnswer::Ok();
}

DriverAnswer LinkParameters::AnswerListenChannel(const DriverRequest& request) {
  std::lock_guard lock(mu_);
  // The command's value word names the bsscfg, since a command carries no name that could hold the
  // prefix used for variables.
  const auto it = bsscfgs_.find(request.value);
  if (it == bsscfgs_.end()) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  ListenRecord& stored = it->second.listen;
  if (request.framing == Framing::CommandQuery) return DriverAnswer::Ok({stored.begin(), stored.end()});
  if (request.payload.size() < kListenRecordSize) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  // The record is checked as a copy, so a refused one leaves the stored record untouched; payload
  // bytes beyond the record size are ignored.
  ListenRecord record{};
  std::copy_n(request.payload.begin(), kListenRecordSize, record.begin());
  if (!ValidListenRecord(record)) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  stored = record;
  return DriverAnswer::Ok();
}

}  // namespace qel::sim
