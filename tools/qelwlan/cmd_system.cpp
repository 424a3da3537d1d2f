// interfaces: the wireless interfaces of the computer; info: what the driver
// behind an interface reports about itself.
#include <cstring>
#include <iostream>
#include <optional>

#include "commands.h"
#include "status.h"
#include "wlan_interfaces.h"

namespace qelwlan {
namespace {

// The driver's bsscfg index of the interface, through a library handle on
// it; nothing when the interface cannot be opened (another program holds it)
// or the driver does not say.
std::optional<std::uint32_t> BsscfgOf(const GlobalOptions& options, const std::string& guid) {
  // Works on a copy, so the caller's options keep the interface the user chose while the session
  // below opens this one.
  GlobalOptions on = options;
  on.interfaceGuid = guid;
  try {
    Session session(on);
    std::uint32_t index = 0;
    // A status other than OK leaves the try block for the same nullopt as a failed open, so the
    // caller cannot tell the two apart and one bad interface does not end the listing.
    if (QelWlanGetBsscfgIdxFromGuid(session.Handle(), guid.c_str(), &index) == QELWLANERR_OK) return index;
  } catch (const CommandError&) {
  }
  return std::nullopt;
}

int RunInterfaces(const GlobalOptions& options) {
  PrepareSystem(options);
  std::vector<WlanInterface> interfaces = EnumerateWlanInterfaces();
  AddMacAddresses(interfaces);
  // Filled in the order of `interfaces`: entry n here belongs to interface n, and both outputs
  // below index the two together. Nothing may be sorted or dropped in between.
  std::vector<std::optional<std::uint32_t>> bsscfgs;
  for (const WlanInterface& i : interfaces) bsscfgs.push_back(BsscfgOf(options, i.guid));
  if (options.json) {
    // Made an array outright: a default-constructed value is null, and with no interfaces the
    // output would be null instead of [].
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t n = 0; n < interfaces.size(); ++n) {
      const WlanInterface& i = interfaces[n];
      // An unknown MAC or index becomes null, so the entries all have the same keys. The optional
      // is tested, not the number, so index 0 is printed as 0. The bash completion in
      // doc_generators.cpp picks the "index" and "guid" lines out of this output with sed;
      // renaming either key breaks it.
      list.push_back({{"index", n},
                      {"guid", i.guid},
                      {"mac", i.mac.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(i.mac)},
                      {"bsscfg", bsscfgs[n] ? nlohmann::ordered_json(*bsscfgs[n]) : nlohmann::ordered_json()},
                      {"description", i.description},
                      {"state", i.state}});
    }
    PrintJson({{"interfaces", list}});
    return kExitOk;
  }
  if (interfaces.empty()) {
    std::cout << "No wireless interfaces.\n";
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  // The index is what --interface takes besides the GUID.
  for (std::size_t n = 0; n < interfaces.size(); ++n) {
    const WlanInterface& i = interfaces[n];
    rows.push_back({std::to_string(n), i.guid, i.mac.empty() ? "-" : i.mac,
                    bsscfgs[n] ? std::to_string(*bsscfgs[n]) : "-", TerminalSafe(i.description), i.state});
  }
  PrintTable({"INDEX", "GUID", "MAC", "BSSCFG", "DESCRIPTION", "STATE"}, rows);
  return kExitOk;
}

int RunInfo(const GlobalOptions& options, const std::string& bsscfgOf) {
  Session session(options);
  QELWLAN_HANDLE_INFO info = {};
  info.Size = sizeof info;
  Check("info", QelWlanHandleInfo(session.Handle(), &info));
  // The version text is the driver's: not terminated when it fills the field.
  const auto* version = reinterpret_cast<const std::uint8_t*>(info.Version);
  // strnlen stops at the end of the field: a text that fills it gives the whole field's length,
  // and no byte beyond is read.
  const std::size_t versionLength = strnlen(info.Version, sizeof info.Version);
  const std::span<const std::uint8_t> versionBytes(version, versionLength);
  const bool p2p = (info.Flags & QELWLAN_DI_P2P) != 0;

  // An empty --bsscfg-of counts as not given, and the session's own interface is asked about.
  const std::string guid = bsscfgOf.empty() ? session.InterfaceGuid() : bsscfgOf;
  std::uint32_t bsscfg = 0xFFFFFFFFu;
  // Kept instead of going to Check: a missing index is part of the answer, shown as null or "none"
  // with the status, and the command still ends with kExitOk. `bsscfg` is read only when this is
  // OK.
  const QELWLAN_STATUS bsscfgStatus =
      QelWlanGetBsscfgIdxFromGuid(session.Handle(), guid.c_str(), &bsscfg);

  if (options.json) {
    nlohmann::ordered_json j = {{"interface", session.InterfaceGuid()},
                        {"driver_version", JsonSafe(versionBytes)},
                        {"p2p_supported", p2p},
                        {"bsscfg_guid", JsonSafe({reinterpret_cast<const std::uint8_t*>(guid.data()), guid.size()})}};
    j["bsscfg_index"] = bsscfgStatus == QELWLANERR_OK ? nlohmann::ordered_json(bsscfg) : nlohmann::ordered_json();
    j["bsscfg_status"] = StatusName(bsscfgStatus);
    PrintJson(j);
    return kExitOk;
  }
  std::cout << "Interface:       " << session.InterfaceGuid() << "\n";
  std::cout << "Driver version:  " << TerminalSafe(versionBytes) << "\n";
  std::cout << "Peer-to-peer:    " << (p2p ? "supported" : "not supported") << "\n";
  std::cout << "Bsscfg index:    ";
  if (bsscfgStatus == QELWLANERR_OK) {
    std::cout << bsscfg;
  } else {
    std::cout << "none (" << StatusName(bsscfgStatus) << ": " << StatusMeaning(bsscfgStatus) << ")";
  }
  if (!bsscfgOf.empty()) std::cout << " for " << TerminalSafe(bsscfgOf);
  std::cout << "\n";
  return kExitOk;
}

}  // namespace

void AddSystemCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  // Static because CLI11 writes the parsed text into it and the stored action reads it after this
  // function has returned. `options` and `action` are captured by reference and must likewise
  // outlive parsing and the run.
  static std::string bsscfgOf;
  CLI::App* interfaces =
      app.add_subcommand("interfaces",
                         "List the wireless interfaces (index, GUID, MAC address, bsscfg, description, state)");
  interfaces->callback([&] { action = [&] { return RunInterfaces(options); }; });

  CLI::App* info = app.add_subcommand(
      "info", "Show the driver version, peer-to-peer support and the interface's bsscfg index");
  info->add_option("--bsscfg-of", bsscfgOf,
                   "Ask the bsscfg index of this interface GUID instead (any text holding it)")
      ->type_name("GUID");
  info->callback([&] { action = [&] { return RunInfo(options, bsscfgOf); }; });
}

}  // namespace qelwlan
