// vendor-ie list | add | del: the vendor-specific elements (ID 221) that the
// adapter adds to the frames it sends as a peer-to-peer device.
#include <iostream>

#include "commands.h"
#include "elements.h"
#include "frame_kinds.h"
#include "numbers.h"
#include "status.h"

namespace qelwlan {
namespace {

constexpr std::uint32_t kDefaultListBuffer = 4096;
constexpr std::uint32_t kMaxListBuffer = 65536;

struct VendorElement {
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> element;  // 221, length, OUI, body
};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The driver's list after its count: per element its 32-bit flags and the
// element as it is sent. The layout is the driver's; when the bytes do not
// walk that way, nullopt (and the list is shown as hex).
std::optional<std::vector<VendorElement>> WalkDriverList(const std::vector<std::uint8_t>& buffer,
                                                         std::uint32_t count) {
  std::vector<VendorElement> out;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (buffer.size() - at < 6) return std::nullopt;
    const std::size_t length = buffer[at + 5];
    if (buffer[at + 4] != 221 || buffer.size() - at - 6 < length) return std::nullopt;
    out.push_back({Le32(&buffer[at]), {buffer.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                       buffer.begin() + static_cast<std::ptrdiff_t>(at + 6 + length)}});
    at += 6 + length;
  }
  return out;
}

// Reads the list and shows it; returns nothing, throws on a library failure.
void ShowList(const GlobalOptions& options, const Session& session, std::uint32_t bufferLength) {
  std::vector<std::uint8_t> buffer(bufferLength);
  Check("vendor-ie list", QelWlanGetVndrIEs(session.Handle(), buffer.data(), bufferLength));
  const std::uint32_t count = Le32(buffer.data());
  const auto elements = WalkDriverList(buffer, count);
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const VendorElement& e : elements.value_or(std::vector<VendorElement>{})) {
      list.push_back({{"driver_flags", e.flags},
                      {"hex", Hex(e.element)},
                      {"decoded", RenderJson(DecodeElements(e.element))}});
    }
    nlohmann::ordered_json j = {{"interface", session.InterfaceGuid()}, {"count", count}};
    if (elements) {
      j["elements"] = list;
    } else {
      j["driver_list_hex"] = Hex(std::span(buffer).subspan(4));
    }
    PrintJson(j);
    return;
  }
  std::cout << count << (count == 1 ? " vendor element" : " vendor elements") << " added by the driver\n";
  if (!elements) {
    std::cout << "  (the driver's list, undecoded)\n";
    return;
  }
  for (const VendorElement& e : *elements) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%08x", e.flags);
    std::cout << "  driver flags " << flags << "\n";
    for (const std::string& line : RenderText(DecodeElements(e.element), 4)) std::cout << line << "\n";
  }
}

// Whether the driver's list holds an element with this OUI and body.
bool ListHolds(const Session& session, const std::vector<std::uint8_t>& oui,
               const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> buffer(kDefaultListBuffer);
  if (QelWlanGetVndrIEs(session.Handle(), buffer.data(), kDefaultListBuffer) != QELWLANERR_OK) return true;
  const auto elements = WalkDriverList(buffer, Le32(buffer.data()));
  if (!elements) return true;  // a list it cannot read: say nothing about it
  std::vector<std::uint8_t> wanted = {221, static_cast<std::uint8_t>(oui.size() + data.size())};
  wanted.insert(wanted.end(), oui.begin(), oui.end());
  wanted.insert(wanted.end(), data.begin(), data.end());
  for (const VendorElement& e : *elements) {
    if (e.element == wanted) return true;
  }
  return false;
}

int RunList(const GlobalOptions& options, std::uint32_t bufferLength) {
  Session session(options);
  ShowList(options, session, bufferLength);
  return kExitOk;
}

int RunUpdate(const GlobalOptions& options, bool add, const std::string& ouiText,
              const std::string& dataText, const std::string& frames) {
  std::string problem;
  const auto oui = ParseHex(ouiText, &problem);
  if (!oui) FailUsage("--oui: expected 3 bytes such as 00:11:22: " + problem);
  if (oui->size() != 3) {
    FailUsage("--oui: expected 3 bytes such as 00:11:22, got " + std::to_string(oui->size()));
  }
  const auto data = ParseHex(dataText, &problem);
  if (!data) FailUsage("--data: expected hex bytes: " + problem);
  const std::vector<FrameKinds> kinds = ParseFrameKinds(frames, "--frames");
  // One element per frame class named; the library checks classes, flags and
  // lengths before it sends anything.
  std::vector<QELWLAN_VNDR_IE> list;
  for (const FrameKinds& k : kinds) {
    QELWLAN_VNDR_IE e = {};
    e.FrameClass = k.frameClass;
    e.FrameFlags = k.flags;
    std::copy(oui->begin(), oui->end(), e.Oui);
    e.Data = data->empty() ? nullptr : data->data();
    e.Length = static_cast<std::uint32_t>(data->size());
    list.push_back(e);
  }
  Session session(options);
  const auto count = static_cast<std::uint32_t>(list.size());
  const QELWLAN_STATUS status = add ? QelWlanUpdateVndrIes(session.Handle(), nullptr, 0, list.data(), count)
                                    : QelWlanUpdateVndrIes(session.Handle(), list.data(), count, nullptr, 0);
  if (!add && status == QELWLANERR_WL && !ListHolds(session, *oui, *data)) {
    // The driver refuses to remove what it does not have; its list says so.
    FailStatus("vendor-ie del", status,
               "the driver has no vendor element with OUI " + Hex(*oui, ":") +
                   (data->empty() ? std::string() : " and data " + Hex(*data, " ")) +
                   " to remove; `qelwlan vendor-ie list` shows the ones it has");
  }
  Check(add ? "vendor-ie add" : "vendor-ie del", status);
  ShowList(options, session, kDefaultListBuffer);
  return kExitOk;
}

}  // namespace

void AddVendorCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  struct Args {
    std::uint32_t buffer = kDefaultListBuffer;
    std::string oui;
    std::string data;
    std::string frames = "beacon,probe-response";
  };
  static Args args;
  CLI::App* vendor = app.add_subcommand(
      "vendor-ie", "List, add or remove the adapter's own vendor-specific elements");
  vendor->require_subcommand(1);
  CLI::App* list = vendor->add_subcommand("list", "The vendor elements the driver adds to its frames");
  list->add_option("--buffer", args.buffer, "Bytes to read the driver's list into")
      ->type_name("BYTES")
      ->transform(DecimalRange(17, kMaxListBuffer))
      ->capture_default_str();
  list->callback([&] { action = [&] { return RunList(options, args.buffer); }; });
  for (const bool add : {true, false}) {
    CLI::App* update = vendor->add_subcommand(
        add ? "add" : "del",
        add ? "Add a vendor element to the frames named" : "Remove a vendor element added before");
    update->add_option("--oui", args.oui, "The element's OUI, 3 bytes (e.g. 00:11:22)")
        ->type_name("HEX")
        ->required();
    update->add_option("--data", args.data, "The body after the OUI, as hex (at most 252 bytes)")
        ->type_name("HEX");
    update->add_option("--frames", args.frames,
                       "Frames that carry it: beacon, probe-response, assoc-request, all, CLASS:FLAGS")
        ->type_name("LIST")
        ->capture_default_str();
    update->callback([&, add] {
      action = [&, add] { return RunUpdate(options, add, args.oui, args.data, args.frames); };
    });
  }
}

}  // namespace qelwlan
