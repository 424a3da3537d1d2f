// The driver's link parameters: the frame retry limits (per access category
// in "wme_tx_params", per traffic identifier in "ampdu_retry_limit_tid", and
// "ampdumac", whose value tells a client which of the two it should use), and
// each bsscfg's listen channel record and channel specification ("chanspec").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/driver_request.h"

namespace qel::sim {

class Adapter;

namespace link {

inline constexpr std::uint32_t kListenChannelCommand = 0x0E050113;
inline constexpr std::size_t kWmeTxParamsSize = 24;  // four 6-byte entries, one per category
inline constexpr std::size_t kWmeEntrySize = 6;
inline constexpr std::size_t kTidCount = 8;
inline constexpr std::size_t kListenRecordSize = 6;
// "ampdumac" reads this when the MAC aggregates in hardware; a client then
// sets retry limits per access category instead of per TID.
inline constexpr std::uint32_t kAmpduMacHardware = 3;

// The listen channel record: country string (3 bytes), operating class,
// channel, flags. Only social channels of the 2.4 GHz operating class are
// valid listen channels.
inline constexpr std::size_t kListenOperatingClass = 3;
inline constexpr std::size_t kListenChannel = 4;
inline constexpr std::uint8_t kOperatingClass24 = 81;

using ListenRecord = std::array<std::uint8_t, kListenRecordSize>;
using WmeTxParams = std::array<std::uint8_t, kWmeTxParamsSize>;
using TidRetryLimits = std::array<std::uint8_t, kTidCount>;

// A channel specification: channel in bits 0-7, control sideband in 8-10,
// bandwidth in 11-13 (2: 20 MHz, 3: 40 MHz, 4: 80 MHz), band in 14-15 (0:
// 2.4 GHz, 3: 5 GHz). True when it names a channel that the adapter can use.
bool ValidChanspec(std::uint32_t chanspec);
// The 20 MHz channel specification of `channel`: band 2.4 GHz for channels
// 1 to 14, 5 GHz above.
std::uint16_t Chanspec20(std::uint8_t channel);
// True when the record names a social channel (1, 6, 11) in operating class 81.
bool ValidListenRecord(const ListenRecord& record);

struct BsscfgChannels {
  ListenRecord listen{};
  std::uint16_t chanspec = 0;
};

// What a scenario sets; every field left out keeps the driver's default.
struct LinkParamsSpec {
  std::optional<std::uint32_t> ampduMac;
  std::optional<WmeTxParams> wmeTxParams;
  std::optional<TidRetryLimits> tidRetryLimits;
  // The bsscfgs that exist; nullopt: the default set (bsscfgs 0 and 1).
  std::optional<std::map<std::uint32_t, BsscfgChannels>> bsscfgs;
};

// Defaults: the values an adapter holds after the driver has loaded.
LinkParamsSpec DefaultLinkParams();

}  // namespace link

// The state behind the link parameter variables and the listen channel
// command of one adapter. Thread-safe; the answers follow the driver's rules:
// a set of the wrong length or of a value the adapter cannot use is refused
// with ERROR_INVALID_PARAMETER and changes nothing; a request on a bsscfg that
// does not exist is refused with ERROR_NOT_SUPPORTED.
class LinkParameters {
 public:
  LinkParameters();

  // Every field the given settings name replaces the current one.
  void Apply(const link::LinkParamsSpec& spec);

  // Makes the adapter answer "ampdumac", "wme_tx_params",
  // "ampdu_retry_limit_tid", "chanspec" and the listen channel command from
  // this state; the adapter keeps this object for as long as it lives.
  void InstallOn(Adapter& adapter);

  std::uint32_t AmpduMac() const;
  void SetAmpduMac(std::uint32_t value);
  link::WmeTxParams Wme() const;
  void SetWme(const link::WmeTxParams& value);
  std::uint8_t TidRetryLimit(std::size_t tid) const;
  void SetTidRetryLimit(std::size_t tid, std::uint8_t limit);
  std::optional<link::BsscfgChannels> Bsscfg(std::uint32_t bsscfg) const;
  // Creates the bsscfg when it does not exist; values are stored unchecked,
  // so tests can put anything before the driver.
  void SetBsscfg(std::uint32_t bsscfg, const link::BsscfgChannels& channels);
  bool RemoveBsscfg(std::uint32_t bsscfg);

  // The driver's answers.
  DriverAnswer AnswerAmpduMac(const DriverRequest& request);
  DriverAnswer AnswerWmeTxParams(const DriverRequest& request);
  DriverAnswer AnswerTidRetryLimit(const DriverRequest& request);
  DriverAnswer AnswerChanspec(const DriverRequest& request);
  DriverAnswer AnswerListenChannel(const DriverRequest& request);

 private:
  mutable std::mutex mu_;
  std::uint32_t ampduMac_ = 0;
  link::WmeTxParams wme_{};
  link::TidRetryLimits tidLimits_{};
  std::map<std::uint32_t, link::BsscfgChannels> bsscfgs_;
};

}  // namespace qel::sim
