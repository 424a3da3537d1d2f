// connected PEER: whether a Wi-Fi Direct peer is still connected to the
// adapter; rssi PEER: the signal strength of a connected peer.
#include <iostream>

#include "commands.h"
#include "peers_view.h"
#include "status.h"

namespace qelwlan {
namespace {

int RunConnected(const GlobalOptions& options, const std::string& peerText) {
  const Mac peer = RequireMac(peerText, "PEER");
  Session session(options);
  std::uint8_t connected = 0;
  Check("connected", QelWlanIsPeerConnected(session.Handle(), peer.data(), &connected));
  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()},
               {"peer", FormatMac(peer)},
               {"connected", connected != 0}});
  } else {
    std::cout << "Peer:       " << FormatMac(peer) << "\n"
              << "Connected:  " << (connected != 0 ? "yes" : "no") << "\n";
  }
  return kExitOk;
}

int RunRssi(const GlobalOptions& options, const std::string& peerText) {
  const Mac peer = RequireMac(peerText, "PEER");
  Session session(options);
  std::int32_t rssi = 0;
  Check("rssi", QelWlanGetRssi(session.Handle(), peer.data(), &rssi));
  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()}, {"peer", FormatMac(peer)}, {"rssi", rssi}});
  } else {
    std::cout << "Peer:    " << FormatMac(peer) << "\n"
              << "Signal:  " << SignalText(rssi) << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddPeerLinkCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  static std::string peer;
  CLI::App* connected = app.add_subcommand(
      "connected", "Tell whether a Wi-Fi Direct peer is still connected to the adapter");
  connected->add_option("PEER", peer, "The peer's P2P device address")->required();
  connected->callback([&] { action = [&] { return RunConnected(options, peer); }; });

  CLI::App* rssi = app.add_subcommand(
      "rssi", "Show the signal strength of a connected Wi-Fi Direct peer");
  rssi->add_option("PEER", peer, "The peer's P2P device address")->required();
  rssi->callback([&] { action = [&] { return RunRssi(options, peer); }; });
}

}  // namespace qelwlan
