// channel listen|operating [--bsscfg N] [CHANNEL]: the Wi-Fi Display listen
// channel and operating channel of one of the driver's bsscfgs, shown, or set
// and then shown as the driver reports them.
#include <iostream>
#include <optional>

#include "commands.h"
#include "numbers.h"
#include "status.h"

namespace qelwlan {
namespace {

// The bsscfgs and channel numbers that the library accepts.
constexpr std::uint32_t kMaxBsscfg = 3;
constexpr std::uint32_t kMinChannel = 1;
constexpr std::uint32_t kMaxChannel = 255;

struct ChannelKind {
  const char* command;  // "listen"
  const char* label;    // "Listen channel"
  const char* key;      // "listen_channel"
  QELWLAN_STATUS(QELWLAN_CALL* get)(QELWLAN_HANDLE, std::uint32_t, std::uint32_t*);
  QELWLAN_STATUS(QELWLAN_CALL* set)(QELWLAN_HANDLE, std::uint32_t, std::uint32_t);
};

const ChannelKind kListen = {"listen", "Listen channel", "listen_channel", QelWlanGetWfdListenChannel,
                             QelWlanSetWfdListenChannel};
const ChannelKind kOperating = {"operating", "Operating channel", "operating_channel",
                                QelWlanGetWfdOperatingChannel, QelWlanSetWfdOperatingChannel};

// Wi-Fi Direct devices wait to be discovered on these channels only.
bool IsSocialChannel(std::uint32_t channel) { return channel == 1 || channel == 6 || channel == 11; }

// --bsscfg, else the bsscfg of the interface the session is open on.
std::uint32_t ChooseBsscfg(const Session& session, std::optional<std::uint32_t> given) {
  if (given) return *given;
  std::uint32_t index = 0;
  const QELWLAN_STATUS status =
      QelWlanGetBsscfgIdxFromGuid(session.Handle(), session.InterfaceGuid().c_str(), &index);
  if (status != QELWLANERR_OK) FailStatus("bsscfg index of the interface (--bsscfg names one)", status);
  if (index > kMaxBsscfg) {
    FailRuntime("the interface's bsscfg index is " + std::to_string(index) +
                "; its channels cannot be reached (--bsscfg names another)");
  }
  return index;
}

// The driver answers "not supported" for a bsscfg that it keeps no
// channels for (one that is not in use).
[[noreturn]] void FailNoChannels(const std::string& operation, const ChannelKind& kind, std::uint32_t bsscfg,
                                 QELWLAN_STATUS status) {
  FailStatus(operation, status,
             std::string("the driver keeps no ") + kind.command + " channel for bsscfg " + std::to_string(bsscfg) +
                 " (a bsscfg that is not in use has no channels); `qelwlan interfaces` shows the bsscfg "
                 "of each interface");
}

int RunChannel(const GlobalOptions& options, const ChannelKind& kind, std::optional<std::uint32_t> bsscfgGiven,
               std::optional<std::uint32_t> channel) {
  Session session(options);
  const std::uint32_t bsscfg = ChooseBsscfg(session, bsscfgGiven);
  const std::string operation = std::string("channel ") + kind.command;
  // The setter leaves the driver alone when the channel is already in place;
  // either way the channel is then read back as the driver has it.
  if (channel) {
    const QELWLAN_STATUS status = kind.set(session.Handle(), bsscfg, *channel);
    if (status == QELWLANERR_WL && &kind == &kListen && !IsSocialChannel(*channel)) {
      FailStatus(operation, status,
                 "the driver refused listen channel " + std::to_string(*channel) +
                     ": a listen channel must be a social channel, 1, 6 or 11");
    }
    if (status == QELWLANERR_WL) {
      FailStatus(operation, status,
                 "the driver refused channel " + std::to_string(*channel) + " for bsscfg " +
                     std::to_string(bsscfg) + " (a channel this adapter cannot use here)");
    }
    if (status == QELWLANERR_UNSUPPORTED) FailNoChannels(operation, kind, bsscfg, status);
    Check(operation, status);
  }
  std::uint32_t current = 0;
  const QELWLAN_STATUS status = kind.get(session.Handle(), bsscfg, &current);
  if (status == QELWLANERR_UNSUPPORTED) FailNoChannels(operation, kind, bsscfg, status);
  Check(operation, status);
  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()}, {"bsscfg", bsscfg}, {kind.key, current}});
  } else {
    std::cout << kind.label << " of bsscfg " << bsscfg << ": " << current << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddChannelCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  struct Args {
    std::uint32_t bsscfg = 0;
    std::uint32_t channel = 0;
  };
  static Args args;
  CLI::App* channel = app.add_subcommand(
      "channel", "Show or set the Wi-Fi Display listen channel or operating channel");
  channel->require_subcommand(1);
  for (const ChannelKind* kind : {&kListen, &kOperating}) {
    CLI::App* command = channel->add_subcommand(
        kind->command, std::string("Show the ") +
                           (kind == &kListen ? "listen channel (where the device waits to be discovered)"
                                             : "operating channel") +
                           ", or set it to CHANNEL");
    CLI::Option* bsscfg = command->add_option(
        "--bsscfg", args.bsscfg, "The driver's bsscfg, 0 to 3 (default: the interface's own, as 'info' shows)");
    bsscfg->type_name("N")->transform(DecimalRange(0, kMaxBsscfg));
    CLI::Option* number = command->add_option(
        "CHANNEL", args.channel,
        kind == &kListen ? "The channel to set: 1, 6 or 11" : "The channel to set, 1 to 255");
    number->type_name("CHANNEL")->transform(DecimalRange(kMinChannel, kMaxChannel));
    command->callback([&, kind, bsscfg, number] {
      const std::optional<std::uint32_t> index =
          bsscfg->count() > 0 ? std::optional(args.bsscfg) : std::nullopt;
      const std::optional<std::uint32_t> value =
          number->count() > 0 ? std::optional(args.channel) : std::nullopt;
      action = [&options, kind, index, value] { return RunChannel(options, *kind, index, value); };
    });
  }
}

}  // namespace qelwlan
