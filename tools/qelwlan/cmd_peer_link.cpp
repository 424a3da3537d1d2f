// connected PEER: whether a Wi-Fi Direct peer is still connected to the
// adapter; rssi PEER: the signal strength of a connected peer. With --watch
// either asks again every interval, a line each, until Ctrl-C or --count.
#include <chrono>
#include <iostream>
#include <thread>

#include "commands.h"
#include "interrupt.h"
#include "numbers.h"
#include "peers_view.h"
#include "simulated_world.h"
#include "status.h"
#include "timestamps.h"

namespace qelwlan {
namespace {

struct WatchArgs {
  bool watch = false;
  std::uint32_t intervalMs = 1000;
  std::uint32_t count = 0;  // 0: until Ctrl-C
};

constexpr std::uint32_t kMinIntervalMs = 100;
constexpr std::uint32_t kMaxIntervalMs = 3600000;

bool Connected(const Session& session, const Mac& peer) {
  std::uint8_t connected = 0;
  Check("connected", QelWlanIsPeerConnected(session.Handle(), peer.data(), &connected));
  return connected != 0;
}

std::int32_t Rssi(const Session& session, const Mac& peer) {
  std::int32_t rssi = 0;
  const QELWLAN_STATUS status = QelWlanGetRssi(session.Handle(), peer.data(), &rssi);
  if (status == QELWLANERR_NORESOURCE) {
    // The library finds the peer through its Wi-Fi Direct device node; a
    // peer that is not paired and connected has none.
    FailStatus("rssi", status,
               FormatMac(peer) + " is not a connected Wi-Fi Direct peer of this adapter (no device of it "
                                 "in the system); `qelwlan connected " + FormatMac(peer) +
                   "` tells whether it is connected");
  }
  Check("rssi", status);
  return rssi;
}

// Waits until the next poll is due; false when Ctrl-C came first.
bool WaitInterval(std::chrono::steady_clock::time_point due) {
  while (std::chrono::steady_clock::now() < due) {
    if (Interrupted()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !Interrupted();
}

// Polls `sample` every interval; each sample is a line of text or a JSON
// object on a line of its own. Ctrl-C ends the watch as a success.
template <typename Sample, typename Text, typename Json>
int Watch(const GlobalOptions& options, const WatchArgs& args, Sample sample, Text text, Json json) {
  WatchForInterrupt();
  auto due = std::chrono::steady_clock::now();
  for (std::uint32_t n = 0; args.count == 0 || n < args.count; ++n) {
    if (n > 0) {
      due += std::chrono::milliseconds(args.intervalMs);
      if (!WaitInterval(due)) break;
    }
    // A sample from a service that has ended is no answer: the watch ends
    // with an error instead of showing it.
    const auto value = [&] {
      try {
        auto v = sample();
        if (const std::string lost = LostServiceText(); !lost.empty()) FailRuntime(lost);
        return v;
      } catch (...) {
        if (const std::string lost = LostServiceText(); !lost.empty()) FailRuntime(lost);
        throw;
      }
    }();
    const WallClock::time_point now = WallClock::now();
    if (options.json) {
      nlohmann::ordered_json j = {{"time", UtcTimeText(now)}};
      json(j, value);
      PrintJsonLine(j);
    } else {
      std::cout << LocalTimeText(now) << "  " << text(value) << "\n";
      FlushOutput();
    }
  }
  return kExitOk;
}

int RunConnected(const GlobalOptions& options, const std::string& peerText, const WatchArgs& args) {
  const Mac peer = RequireMac(peerText, "PEER");
  Session session(options);
  if (args.watch) {
    return Watch(
        options, args, [&] { return Connected(session, peer); },
        [&](bool connected) { return FormatMac(peer) + "  connected " + (connected ? "yes" : "no"); },
        [&](nlohmann::ordered_json& j, bool connected) {
          j["interface"] = session.InterfaceGuid();
          j["peer"] = FormatMac(peer);
          j["connected"] = connected;
        });
  }
  const bool connected = Connected(session, peer);
  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()},
               {"peer", FormatMac(peer)},
               {"connected", connected}});
  } else {
    std::cout << "Peer:       " << FormatMac(peer) << "\n"
              << "Connected:  " << (connected ? "yes" : "no") << "\n";
  }
  return kExitOk;
}

int RunRssi(const GlobalOptions& options, const std::string& peerText, const WatchArgs& args) {
  const Mac peer = RequireMac(peerText, "PEER");
  Session session(options);
  if (args.watch) {
    return Watch(
        options, args, [&] { return Rssi(session, peer); },
        [&](std::int32_t rssi) { return FormatMac(peer) + "  " + SignalText(rssi); },
        [&](nlohmann::ordered_json& j, std::int32_t rssi) {
          j["interface"] = session.InterfaceGuid();
          j["peer"] = FormatMac(peer);
          j["rssi"] = rssi;
        });
  }
  const std::int32_t rssi = Rssi(session, peer);
  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()}, {"peer", FormatMac(peer)}, {"rssi", rssi}});
  } else {
    std::cout << "Peer:    " << FormatMac(peer) << "\n"
              << "Signal:  " << SignalText(rssi) << "\n";
  }
  return kExitOk;
}

void AddWatchOptions(CLI::App* command, WatchArgs& args) {
  CLI::Option* watch =
      command->add_flag("--watch", args.watch, "Ask again every interval, a line each, until Ctrl-C or --count");
  command->add_option("--interval", args.intervalMs, "With --watch: milliseconds between two lines")
      ->type_name("MS")
      ->transform(DecimalRange(kMinIntervalMs, kMaxIntervalMs))
      ->needs(watch)
      ->capture_default_str();
  command->add_option("--count", args.count, "With --watch: stop after this many lines (0: no limit)")
      ->type_name("N")
      ->transform(DecimalRange(0, 0xFFFFFFFF))
      ->needs(watch)
      ->capture_default_str();
}

}  // namespace

void AddPeerLinkCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  static std::string peer;
  static WatchArgs args;
  CLI::App* connected = app.add_subcommand(
      "connected", "Tell whether a Wi-Fi Direct peer is still connected to the adapter");
  connected->add_option("PEER", peer, "The peer's P2P device address")->type_name("MAC")->required();
  AddWatchOptions(connected, args);
  connected->callback([&] { action = [&] { return RunConnected(options, peer, args); }; });

  CLI::App* rssi = app.add_subcommand(
      "rssi", "Show the signal strength of a connected Wi-Fi Direct peer");
  rssi->add_option("PEER", peer, "The peer's P2P device address")->type_name("MAC")->required();
  AddWatchOptions(rssi, args);
  rssi->callback([&] { action = [&] { return RunRssi(options, peer, args); }; });
}

}  // namespace qelwlan
