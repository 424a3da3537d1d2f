// vendor-ie list | add | del: the vendor-specific elements (ID 221) that the
// adapter adds to the frames it sends as a peer-to-peer device.
#include <cstdio>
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
// The driver keeps at most this many elements; each takes 6 bytes (its
// flags, ID and length) and at most 255 bytes of OUI and data in its list.
constexpr std::uint32_t kMaxDriverElements = 64;
constexpr std::uint32_t kFullListBuffer = 4 + kMaxDriverElements * (6 + 255);
// The data after the OUI: an element's length byte counts the OUI too.
constexpr std::size_t kMaxDataBytes = 252;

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

// The driver's list as read: the buffer (its count word first) and the
// library's status.
struct DriverList {
  QELWLAN_STATUS status = QELWLANERR_OK;
  std::uint32_t bufferLength = 0;
  std::vector<std::uint8_t> buffer;
  std::uint32_t Count() const { return buffer.size() >= 4 ? Le32(buffer.data()) : 0; }
};

// Reads the driver's list into `bufferLength` bytes. When that is too small
// and `grow`, reads it again with room for the longest list the driver can
// hold: the count the read reports is never above kMaxDriverElements.
DriverList ReadDriverList(const Session& session, std::uint32_t bufferLength, bool grow) {
  DriverList list;
  for (std::uint32_t length : {bufferLength, kFullListBuffer}) {
    list.bufferLength = length;
    list.buffer.assign(length, 0);
    list.status = QelWlanGetVndrIEs(session.Handle(), list.buffer.data(), length);
    if (list.status != QELWLANERR_WL || !grow || length >= kFullListBuffer) break;
  }
  return list;
}

// Fails the list command for a list that could not be read.
[[noreturn]] void FailListRead(const std::string& operation, const DriverList& list, bool bufferGiven) {
  if (list.status == QELWLANERR_WL && bufferGiven) {
    FailStatus(operation, list.status,
               "the driver's list does not fit in --buffer " + std::to_string(list.bufferLength) +
                   " bytes (4 for the count, then 6 plus the data per element); leave --buffer out to read "
                   "the whole list, or give more, at most " + std::to_string(kMaxListBuffer));
  }
  FailStatus(operation, list.status);
}

// Shows the list that was read.
void ShowList(const GlobalOptions& options, const Session& session, const DriverList& read,
              nlohmann::ordered_json head = nlohmann::ordered_json::object()) {
  const std::vector<std::uint8_t>& buffer = read.buffer;
  const std::uint32_t count = read.Count();
  const auto elements = WalkDriverList(buffer, count);
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const VendorElement& e : elements.value_or(std::vector<VendorElement>{})) {
      list.push_back({{"driver_flags", e.flags},
                      {"hex", Hex(e.element)},
                      {"decoded", RenderJson(DecodeElements(e.element))}});
    }
    nlohmann::ordered_json j = {{"interface", session.InterfaceGuid()}};
    j.update(head);
    j["count"] = count;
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
  const DriverList read = ReadDriverList(session, kDefaultListBuffer, true);
  if (read.status != QELWLANERR_OK) return true;
  const auto elements = WalkDriverList(read.buffer, read.Count());
  if (!elements) return true;  // a list it cannot read: say nothing about it
  std::vector<std::uint8_t> wanted = {221, static_cast<std::uint8_t>(oui.size() + data.size())};
  wanted.insert(wanted.end(), oui.begin(), oui.end());
  wanted.insert(wanted.end(), data.begin(), data.end());
  for (const VendorElement& e : *elements) {
    if (e.element == wanted) return true;
  }
  return false;
}

int RunList(const GlobalOptions& options, std::uint32_t bufferLength, bool bufferGiven) {
  Session session(options);
  const DriverList read = ReadDriverList(session, bufferLength, !bufferGiven);
  if (read.status != QELWLANERR_OK) FailListRead("vendor-ie list", read, bufferGiven);
  ShowList(options, session, read);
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
  if (data->size() > kMaxDataBytes) {
    FailUsage("--data: at most " + std::to_string(kMaxDataBytes) + " bytes (an element holds 255 with the "
              "3-byte OUI), got " + std::to_string(data->size()));
  }
  const std::vector<FrameKinds> kinds = ParseFrameKinds(frames, "--frames");
  // The library sends only the flags a class has and drops the others: a
  // flag the class does not have is refused here, alone or beside others.
  for (const FrameKinds& k : kinds) {
    const std::uint32_t mask = k.frameClass == 1 ? kClass1Mask : k.frameClass == 2 ? kClass2Mask : 0;
    if (mask != 0 && (k.flags & ~mask) != 0) {
      char text[128];
      std::snprintf(text, sizeof text, "flags 0x%x, which class %u does not have (its flags: 0x%x)",
                    k.flags & ~mask, k.frameClass, mask);
      FailUsage("--frames: " + std::string(text) + "; nothing was sent");
    }
  }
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
  const std::string operation = add ? "vendor-ie add" : "vendor-ie del";
  const QELWLAN_STATUS status = add ? QelWlanUpdateVndrIes(session.Handle(), nullptr, 0, list.data(), count)
                                    : QelWlanUpdateVndrIes(session.Handle(), list.data(), count, nullptr, 0);
  if (!add && status == QELWLANERR_WL && !ListHolds(session, *oui, *data)) {
    // The driver refuses to remove what it does not have; its list says so.
    FailStatus(operation, status,
               "the driver has no vendor element with OUI " + Hex(*oui, ":") +
                   (data->empty() ? std::string() : " and data " + Hex(*data, " ")) +
                   " to remove; `qelwlan vendor-ie list` shows the ones it has");
  }
  if (add && status != QELWLANERR_OK) {
    // A full list: the driver keeps a fixed number of elements.
    const DriverList read = ReadDriverList(session, kDefaultListBuffer, true);
    if (read.status == QELWLANERR_OK && read.Count() + count > kMaxDriverElements) {
      FailStatus(operation, status,
                 "the driver holds at most " + std::to_string(kMaxDriverElements) + " vendor elements and has " +
                     std::to_string(read.Count()) + "; remove one first with `qelwlan vendor-ie del`");
    }
  }
  Check(operation, status);
  // The change is made: what follows only shows the list, and a list that
  // cannot be read does not make the change a failure (a script that
  // retried would add the element twice).
  const std::string done = add ? "added" : "removed";
  const DriverList read = ReadDriverList(session, kDefaultListBuffer, true);
  if (read.status != QELWLANERR_OK) {
    const std::string why = "the list could not be read afterwards: " + StatusName(read.status) + " (" +
                            std::to_string(read.status) + "): " + StatusMeaning(read.status);
    if (options.json) {
      PrintJson({{"interface", session.InterfaceGuid()}, {done, true}, {"list_error", why}});
    } else {
      std::cout << "Vendor element " << done << ".\n";
      std::cerr << "qelwlan: " << operation << ": " << why << "\n";
    }
    return kExitOk;
  }
  if (!options.json) std::cout << "Vendor element " << done << ".\n";
  ShowList(options, session, read, {{done, true}});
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
  CLI::Option* buffer =
      list->add_option("--buffer", args.buffer,
                       "Bytes to read the driver's list into (default: 4096, and the whole list "
                       "when it is longer)")
          ->type_name("BYTES")
          ->transform(DecimalRange(17, kMaxListBuffer));
  list->callback([&, buffer] {
    const bool given = buffer->count() > 0;
    action = [&, given] { return RunList(options, args.buffer, given); };
  });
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
