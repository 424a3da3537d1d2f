// ies: the element sets that a peer sent, as the adapter's service keeps
// them; decode: information elements given as hex, decoded offline exactly
// the same way.
#include <iostream>
#include <cstdio>
#include <iterator>

#include "commands.h"
#include "elements.h"
#include "frame_kinds.h"
#include "peers_view.h"
#include "status.h"

namespace qelwlan {
namespace {

// More than any frame can carry; input beyond it is refused.
constexpr std::size_t kMaxDecodeInput = 1 << 20;

// Reads in blocks of 4096 bytes. The last, short block makes read fail but still has a count, so
// the second condition keeps it: 10000 bytes arrive as 4096, 4096 and 1808. The next read counts 0
// and ends the loop.
std::string ReadStandardInput() {
  std::string text;
  char buffer[4096];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    // Checked after each block, so endless input is refused after at most one block too many. The
    // limit counts characters of hex text, not decoded bytes.
    if (text.size() > kMaxDecodeInput) FailUsage("decode: input longer than 1 MiB");
  }
  return text;
}

int RunDecode(const GlobalOptions& options, const std::vector<std::string>& input) {
  // Bytes may come as one argument or as several ("decode 00 03 61 62 63").
  std::string text;
  // The dash means standard input only when it stands alone; among other arguments it is joined in
  // as text and goes to the hex parser.
  if (input.size() == 1 && input.front() == "-") {
    text = ReadStandardInput();
  } else {
    // A space goes between parts but not before the first, so the arguments 00 and 03 become "00
    // 03", the same text as one quoted argument.
    for (const std::string& part : input) text += (text.empty() ? "" : " ") + part;
  }
  std::string problem;
  const auto bytes = ParseHex(text, &problem);
  if (!bytes) FailUsage("decode: expected hex bytes (for example 00 03 61 62 63): " + problem);
  const std::vector<Item> items = DecodeElements(*bytes);
  if (options.json) {
    PrintJson({{"length", bytes->size()}, {"elements", RenderJson(items)}});
    return kExitOk;
  }
  for (const std::string& line : RenderText(items)) std::cout << line << "\n";
  return kExitOk;
}

// An owned copy of one set, so that it outlives the library's list it was read from.
struct ElementSet {
  std::uint32_t frameClass = 0;
  std::uint32_t frameFlags = 0;
  std::vector<std::uint8_t> data;
};

// Collects every set into our own memory, releases the library's lists, and only then reports a
// failure or prints. Both arguments are parsed before the session opens, so a typing error never
// reaches the adapter.
int RunIes(const GlobalOptions& options, const std::string& peerText, const std::string& frames,
           bool fromDeviceList) {
  const Mac peer = RequireMac(peerText, "PEER");
  const std::vector<FrameKinds> kinds = ParseFrameKinds(frames, "--frames");
  std::vector<QELWLAN_IE_FILTER> filters;
  // One filter for each parsed kind. The parameters below point into this vector, so nothing may
  // be added to it once they are filled in.
  for (const FrameKinds& k : kinds) filters.push_back({k.frameClass, k.flags});

  Session session(options);
  QELWLAN_DISCOVERED_DEVICE_LIST devices = nullptr;
  if (fromDeviceList) {
    Check("ies: device list", QelWlanCreateDiscoveredDeviceList(session.Handle(), nullptr, &devices));
  }
  QELWLAN_IE_INFO_LIST_PARAMS params = {};
  params.Size = sizeof params;
  params.Filters = filters.data();
  params.FilterCount = static_cast<std::uint32_t>(filters.size());
  params.PeerAddress = peer.data();
  // Stays null without --device-list, and the service's own sets are then the only source named
  // here.
  params.DeviceList = devices;
  QELWLAN_IE_INFO_LIST list = nullptr;
  // The status is kept and not checked at once, because the device list has to be released first
  // on failure as well as on success.
  const QELWLAN_STATUS created = QelWlanCreateIeInfoList(session.Handle(), &params, &list);
  std::vector<ElementSet> sets;
  if (created == QELWLANERR_OK) {
    // No count is asked for: the index rises until the library returns anything but OK, which is
    // taken as the end of the list.
    for (std::uint32_t index = 0;; ++index) {
      QELWLAN_IE_INFO info = {};
      // The record is zeroed anew in each round, so its size has to be set again before each call.
      info.Size = sizeof info;
      if (QelWlanGetIeInfoListEnum(list, &info, index) != QELWLANERR_OK) break;
      ElementSet set{info.FrameClass, info.FrameFlags, {}};
      // Copied now because the list is destroyed below. A set without data is kept with length 0
      // and still appears in the output.
      if (info.Data != nullptr) set.data.assign(info.Data, info.Data + info.Length);
      sets.push_back(std::move(set));
    }
    QelWlanDestroyIeInfoList(list);
  }
  if (devices != nullptr) QelWlanDestroyDiscoveredDeviceList(devices);
  if (created == QELWLANERR_BADSTATE) {
    // The service answered that it keeps no elements of this address.
    FailStatus("ies", created,
               "the adapter's service holds no elements from " + FormatMac(peer) +
                   " (no peer with this address has been seen); `qelwlan discover` lists the "
                   "peers around");
  }
  // Handles the other failures; it comes after both lists are released, so nothing is left behind.
  Check("ies", created);

  if (options.json) {
    nlohmann::ordered_json shown = nlohmann::ordered_json::array();
    for (const ElementSet& set : sets) {
      shown.push_back({{"frame_class", set.frameClass},
                      {"frame_flags", set.frameFlags},
                      {"frames", FrameFlagList(set.frameClass, set.frameFlags)},
                      {"length", set.data.size()},
                      {"hex", Hex(set.data)},
                      {"elements", RenderJson(DecodeElements(set.data))}});
    }
    PrintJson({{"interface", session.InterfaceGuid()}, {"peer", FormatMac(peer)}, {"sets", shown}});
    return kExitOk;
  }
  // Finding no matching set is not an error: the exit code stays OK, and with --json the sets
  // array is simply empty.
  if (sets.empty()) std::cout << "No elements of these frames from " << FormatMac(peer) << ".\n";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const ElementSet& set = sets[i];
    // Large enough for any 32-bit value: "0x", eight digits and the terminator take 11 characters.
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", set.frameFlags);
    // The blank line goes in front of each set but the first, so the output neither starts nor
    // ends with one.
    std::cout << (i > 0 ? "\n" : "") << "Set " << i << ": class " << set.frameClass << ", flags "
              << flags << " (" << FrameFlagNames(set.frameClass, set.frameFlags) << "), "
              << set.data.size() << " bytes\n";
    for (const std::string& line : RenderText(DecodeElements(set.data), 2)) std::cout << line << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddElementCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  // These outlive the function because the parser fills them later and the actions read them after
  // that. The initial values of frames and fromDeviceList are the defaults when the options are
  // not given.
  static std::vector<std::string> input;
  static std::string peer;
  static std::string frames = "all";
  static bool fromDeviceList = false;
  CLI::App* ies = app.add_subcommand(
      "ies", "Show the element sets that a peer sent (as the adapter's service keeps them)");
  ies->add_option("PEER", peer, "The peer's MAC address")->type_name("MAC")->required();
  ies->add_option("--frames", frames,
                  "Which frames: beacon, probe-response, assoc-request, all, or CLASS:FLAGS "
                  "(comma-separated; CLASS decimal, FLAGS decimal or 0x hex)")
      ->type_name("LIST")
      ->capture_default_str();
  ies->add_flag("--device-list", fromDeviceList,
                "Offer the driver's latest discovery result first (its beacon and probe "
                "response of the peer)");
  ies->callback([&] { action = [&] { return RunIes(options, peer, frames, fromDeviceList); }; });

  CLI::App* decode = app.add_subcommand(
      "decode", "Decode information elements given as hex (offline; '-' reads standard input)");
  decode->add_option("HEX", input, "The elements as hex, in one argument or several, or - for standard input")
      ->type_name("HEX...")
      ->required();
  decode->callback([&] { action = [&] { return RunDecode(options, input); }; });
}

}  // namespace qelwlan
