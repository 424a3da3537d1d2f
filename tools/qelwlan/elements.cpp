/*
 * Turns raw 802.11 element bytes into a tree of items, then renders that tree as text or JSON or
 * condenses it into a peer summary. The element walk cuts the buffer into items and hands each
 * complete body to a decoder chosen by ID; P2P and Wi-Fi Display bodies go on through a second
 * walk that fills the item's children. Decoders only append fields, so an item left without fields
 * or children falls back to hex in the text output. The functions keep no shared state. The byte
 * readers do no bounds checks of their own, so each decoder tests the body size before it reads.
 */
#include "elements.h"

#include <cstdio>
#include <string_view>

#include "text.h"

namespace qelwlan {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Both vendor formats share this OUI under element ID 221; the type byte that follows it tells
// them apart.
constexpr std::uint8_t kWfaOui[3] = {0x50, 0x6F, 0x9A};
constexpr std::uint8_t kP2pType = 0x09;
constexpr std::uint8_t kWfdType = 0x0A;
constexpr std::uint8_t kWscOui[4] = {0x00, 0x50, 0xF2, 0x04};  // device type OUI of WSC
constexpr unsigned kWscDeviceName = 0x1011;

std::string ElementName(unsigned id) {
  switch (id) {
    case 0: return "SSID";
    case 1: return "Supported Rates";
    case 3: return "DS Parameter Set";
    case 5: return "TIM";
    case 7: return "Country";
    case 11: return "BSS Load";
    case 42: return "ERP";
    case 45: return "HT Capabilities";
    case 48: return "RSN";
    case 50: return "Extended Supported Rates";
    case 61: return "HT Operation";
    case 127: return "Extended Capabilities";
    case 191: return "VHT Capabilities";
    case 192: return "VHT Operation";
    case 221: return "Vendor Specific";
    case 255: return "Element Extension";
    default: return "Unknown";
  }
}

// The table is indexed by ID, so the order of its entries matters: a new name must go at the
// position equal to its ID. ID 221 lies far beyond the table and is tested separately.
std::string AttributeName(unsigned id) {
  static constexpr const char* kNames[] = {
      "Status", "Minor Reason Code", "P2P Capability", "P2P Device ID", "Group Owner Intent",
      "Configuration Timeout", "Listen Channel", "P2P Group BSSID", "Extended Listen Timing",
      "Intended P2P Interface Address", "P2P Manageability", "Channel List", "Notice of Absence",
      "P2P Device Info", "P2P Group Info", "P2P Group ID", "P2P Interface", "Operating Channel",
      "Invitation Flags"};
  if (id < std::size(kNames)) return kNames[id];
  if (id == 221) return "Vendor Specific";
  return "Unknown";
}

std::string SubelementName(unsigned id) {
  static constexpr const char* kNames[] = {
      "WFD Device Information", "Associated BSSID", "Audio Formats", "Video Formats",
      "3D Video Formats", "Content Protection", "Coupled Sink Information",
      "Extended Capability", "Local IP Address", "Session Information",
      "Alternative MAC Address"};
  return id < std::size(kNames) ? kNames[id] : "Unknown";
}

// Precondition for both readers: at + 1 must be inside the span, since indexing a span is not
// checked. The bytes 00 06 read as 6 here and as 1536 with Le16.
unsigned Be16(Bytes b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }
unsigned Le16(Bytes b, std::size_t at) { return unsigned{b[at]} | (unsigned{b[at + 1]} << 8); }

// The digits argument is a minimum width padded with zeros: value 5 with 4 digits gives 0x0005. An
// unsigned needs at most eight hex digits plus the prefix, which fits the buffer for the widths of
// 2 and 4 used here.
std::string HexNumber(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return buf;
}

// Expects text that has already been through TerminalSafe; only the double quote is escaped here,
// so that the closing quote stays recognizable.
std::string Quoted(std::string safe) {
  std::string out = "\"";
  for (char c : safe) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The display text is a string but the JSON value stays a number, here and in HexField, so a JSON
// reader gets 10 where the terminal shows 0x000a.
Field Number(std::string name, unsigned value) {
  return {std::move(name), std::to_string(value), value};
}
Field HexField(std::string name, unsigned value, int digits) {
  return {std::move(name), HexNumber(value, digits), value};
}
// Callers must make sure that six bytes remain from the given offset.
Field MacField(std::string name, Bytes b, std::size_t at) {
  const std::string mac = FormatMac(&b[at]);
  return {std::move(name), mac, mac};
}
// Text from the peer: escaped for the terminal, JSON-safe for JSON.
Field PeerText(std::string name, Bytes b) {
  return {std::move(name), Quoted(TerminalSafe(b)), JsonSafe(b)};
}

// Index 0 has no name and holds a null pointer, which must be tested before it becomes a string.
// An empty result tells DeviceTypeText to show the numbers alone.
std::string CategoryName(unsigned category) {
  static constexpr const char* kNames[] = {
      nullptr, "computer", "input device", "printer", "camera", "storage",
      "network infrastructure", "display", "multimedia", "gaming", "telephone", "audio"};
  if (category < std::size(kNames) && kNames[category] != nullptr) return kNames[category];
  return "";
}

// An 8-byte WSC device type: category, OUI, subcategory.
std::string DeviceTypeText(Bytes b, std::size_t at) {
  // Needs eight bytes from the offset. For example, 00 07 00 50 F2 04 00 01 gives category 7 and
  // subcategory 1, and the result is "display (7-0050f204-1)".
  const unsigned category = Be16(b, at);
  const unsigned subcategory = Be16(b, at + 6);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%u-%02x%02x%02x%02x-%u", category, b[at + 2], b[at + 3],
                b[at + 4], b[at + 5], subcategory);
  // The category names apply only under the WSC OUI; under another one the same category number
  // could mean something else, so only the numeric form is returned.
  const bool wsc = std::equal(std::begin(kWscOui), std::end(kWscOui), b.begin() + static_cast<std::ptrdiff_t>(at) + 2);
  const std::string name = wsc ? CategoryName(category) : "";
  return name.empty() ? buf : name + " (" + buf + ")";
}

// The low seven bits count units of 0.5 Mb/s and the top bit marks a basic rate. 0x8B has 11
// halves and the top bit set, so it becomes "5.5*"; 0x0C becomes "6".
std::string RateText(std::uint8_t rate) {
  const unsigned halves = rate & 0x7Fu;
  std::string text = std::to_string(halves / 2);
  if (halves % 2 != 0) text += ".5";
  if ((rate & 0x80) != 0) text += "*";
  return text;
}

// The P2P Device Info body: address, config methods, primary type, secondary
// types, device name (a WSC attribute).
void DecodeDeviceInfo(Item& item) {
  const Bytes b(item.body);
  // The fixed part is 17 bytes: address 6, config methods 2, primary type 8, and the count of
  // secondary types 1. A shorter body gets no fields and is shown as hex.
  if (b.size() < 17) return;
  item.fields.push_back(MacField("device_address", b, 0));
  item.fields.push_back(HexField("config_methods", Be16(b, 6), 4));
  const std::string primary = DeviceTypeText(b, 8);
  item.fields.push_back({"primary_device_type", primary, primary});
  const std::size_t secondary = b[16];
  // Each secondary type takes eight bytes, so a count of 2 puts the name at offset 33. The count
  // is one byte, so the offset stays at 2057 or less and cannot overflow.
  const std::size_t nameAt = 17 + 8 * secondary;
  // A count that claims more types than the body holds drops the whole list. The name offset then
  // lies past the end too, so the next check returns before any read.
  if (secondary > 0 && nameAt <= b.size()) {
    std::string display;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < secondary; ++i) {
      const std::string t = DeviceTypeText(b, 17 + 8 * i);
      display += (i > 0 ? ", " : "") + t;
      list.push_back(t);
    }
    item.fields.push_back({"secondary_device_types", display, list});
  }
  if (nameAt + 4 > b.size() || Be16(b, nameAt) != kWscDeviceName) return;
  const std::size_t n = Be16(b, nameAt + 2);
  // The name has its own length, which can exceed the body even when the enclosing attribute is
  // complete. If it claims 32 bytes and 10 remain, those 10 are shown and the truncation field is
  // added.
  const std::size_t present = std::min(n, b.size() - nameAt - 4);
  item.fields.push_back(PeerText("device_name", b.subspan(nameAt + 4, present)));
  if (present < n) item.fields.push_back({"device_name_truncated", "yes", true});
}

void DecodeChannelAttribute(Item& item) {
  const Bytes b(item.body);
  if (b.size() < 5) return;
  item.fields.push_back(PeerText("country", b.subspan(0, 3)));
  item.fields.push_back(Number("operating_class", b[3]));
  item.fields.push_back(Number("channel", b[4]));
}

// A body too short for its ID adds no field rather than a partial one, so the text output shows
// its bytes as hex. IDs without a case end up the same way.
void DecodeAttribute(Item& item) {
  const Bytes b(item.body);
  switch (item.id) {
    case 0:
      if (b.size() >= 1) item.fields.push_back(Number("status", b[0]));
      break;
    case 2:
      if (b.size() >= 2) {
        item.fields.push_back(HexField("device_capability", b[0], 2));
        item.fields.push_back(HexField("group_capability", b[1], 2));
      }
      break;
    case 3:
    case 7:
    case 9:
      if (b.size() >= 6) item.fields.push_back(MacField(item.id == 7 ? "bssid" : "address", b, 0));
      break;
    case 4:
      if (b.size() >= 1) {
        // The tie breaker is bit 0 and the intent sits above it: 0x1D gives intent 14 and tie
        // breaker 1.
        item.fields.push_back(Number("intent", b[0] >> 1));
        item.fields.push_back(Number("tie_breaker", b[0] & 1u));
      }
      break;
    case 6:
    case 17:
      DecodeChannelAttribute(item);
      break;
    case 13:
      DecodeDeviceInfo(item);
      break;
    case 16:
      if (b.size() >= 6) item.fields.push_back(MacField("device_address", b, 0));
      break;
    default:
      break;
  }
}

std::string WfdDeviceType(unsigned info) {
  switch (info & 0x3u) {
    case 0: return "source";
    case 1: return "primary sink";
    case 2: return "secondary sink";
    default: return "dual-role";
  }
}

void DecodeSubelement(Item& item) {
  const Bytes b(item.body);
  if (item.id == 0 && b.size() >= 6) {
    // Values in this subelement are big-endian, like its length. An info value of 0x0011 has low
    // bits 1, a primary sink, and bits 4 and 5 equal to 1, so the session is available; the other
    // three values of those two bits read as "no".
    const unsigned info = Be16(b, 0);
    item.fields.push_back(HexField("device_info", info, 4));
    item.fields.push_back({"device_type", WfdDeviceType(info), WfdDeviceType(info)});
    const bool available = ((info >> 4) & 0x3u) == 1;
    item.fields.push_back({"session_available", available ? "yes" : "no", available});
    item.fields.push_back(Number("control_port", Be16(b, 2)));
    item.fields.push_back(Number("max_throughput_mbps", Be16(b, 4)));
  } else if (item.id == 1 && b.size() >= 6) {
    item.fields.push_back(MacField("bssid", b, 0));
  }
}

// Walks TLVs of a 1-byte ID and a 2-byte length in the given byte order.
std::vector<Item> DecodeTlvs(Bytes data, bool bigEndianLength, std::string (*name)(unsigned),
                             void (*decode)(Item&)) {
  // The byte order flag covers only the length field; the two callbacks supply the names and the
  // body decoding, so one walk serves both P2P attributes and Wi-Fi Display subelements.
  std::vector<Item> items;
  std::size_t at = 0;
  while (at < data.size()) {
    Item item;
    item.id = data[at];
    item.name = name(item.id);
    // At most one byte follows the ID here, so no length can be read; the item keeps length 0 and
    // is marked truncated.
    if (data.size() - at < 3) {
      // Not even a header: the rest is shown as it is.
      item.truncated = true;
      item.body.assign(data.begin() + static_cast<std::ptrdiff_t>(at) + 1, data.end());
      items.push_back(std::move(item));
      break;
    }
    item.length = bigEndianLength ? Be16(data, at + 1) : Le16(data, at + 1);
    const std::size_t bodyAt = at + 3;
    // Clamping to what remains keeps the copy inside the data. A claim of 10 with 4 bytes left
    // copies 4 and marks the item truncated.
    const std::size_t present = std::min<std::size_t>(item.length, data.size() - bodyAt);
    item.body.assign(data.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                     data.begin() + static_cast<std::ptrdiff_t>(bodyAt + present));
    item.truncated = present < item.length;
    // Decoders see only complete bodies, so a cut value is not shown as if it were whole; its
    // bytes appear as hex instead.
    if (!item.truncated) decode(item);
    items.push_back(std::move(item));
    // Each pass moves at least three bytes on, so the loop ends even when lengths are zero. A
    // truncated item takes the rest and lands exactly on the end.
    at = bodyAt + present;
  }
  return items;
}

// The size test must come first, as it guards the four reads. A true result also tells callers
// that they may skip the four prefix bytes with subspan(4).
bool IsWfaVendor(Bytes body, std::uint8_t type) {
  return body.size() >= 4 && body[0] == kWfaOui[0] && body[1] == kWfaOui[1] &&
         body[2] == kWfaOui[2] && body[3] == type;
}

void DecodeElement(Item& item) {
  const Bytes b(item.body);
  switch (item.id) {
    case 0:
      // No size check is needed, because an SSID may be empty; even then the field is added.
      item.fields.push_back(PeerText("ssid", b));
      break;
    case 1:
    case 50: {
      std::string display;
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (std::uint8_t r : b) {
        display += (display.empty() ? "" : " ") + RateText(r);
        list.push_back({{"mbps", (r & 0x7F) / 2.0}, {"basic", (r & 0x80) != 0}});
      }
      item.fields.push_back({"rates", display + " Mb/s (* basic)", list});
      break;
    }
    case 3:
      if (b.size() >= 1) item.fields.push_back(Number("channel", b[0]));
      break;
    case 221:
      if (IsWfaVendor(b, kP2pType)) {
        // The general vendor name is replaced, and RenderJson compares against this exact name to
        // choose the key for the children, so the two must change together.
        item.name = "P2P";
        item.children = DecodeTlvs(b.subspan(4), false, AttributeName, DecodeAttribute);
      } else if (IsWfaVendor(b, kWfdType)) {
        item.name = "Wi-Fi Display";
        item.children = DecodeTlvs(b.subspan(4), true, SubelementName, DecodeSubelement);
      } else if (b.size() >= 3) {
        const std::string oui = Hex(b.subspan(0, 3), "-");
        item.fields.push_back({"oui", oui, oui});
        if (b.size() >= 4) item.fields.push_back(Number("oui_type", b[3]));
        // With a body of just the three OUI bytes there is no type byte, and an offset of 4 would
        // lie past the end of the span; the minimum makes it an empty tail instead.
        const std::string data = Hex(b.subspan(std::min<std::size_t>(4, b.size())), " ");
        item.fields.push_back({"data", data.empty() ? "(none)" : data, Hex(b.subspan(std::min<std::size_t>(4, b.size())))});
      }
      break;
    default:
      break;
  }
}

std::string Label(const std::string& key) {
  std::string label = key;
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  return label;
}

std::string Header(const Item& item) {
  std::string line = std::to_string(item.id) + " " + item.name + ", " + std::to_string(item.length) +
                     (item.length == 1 ? " byte" : " bytes");
  if (item.truncated) line += " (truncated: " + std::to_string(item.body.size()) + " present)";
  return line;
}

}  // namespace

std::vector<Item> DecodeElements(std::span<const std::uint8_t> ies) {
  std::vector<Item> items;
  std::size_t at = 0;
  while (at < ies.size()) {
    Item item;
    item.id = ies[at];
    item.name = ElementName(item.id);
    // A lone ID byte at the end has no length to read, so it is reported as truncated with length
    // 0 and an empty body.
    if (ies.size() - at < 2) {
      item.truncated = true;
      items.push_back(std::move(item));
      break;
    }
    item.length = ies[at + 1];
    // The subtraction cannot wrap, since the check above guarantees two header bytes. With 12
    // bytes left and a claimed length of 32, ten are kept.
    const std::size_t present = std::min<std::size_t>(item.length, ies.size() - at - 2);
    item.body.assign(ies.begin() + static_cast<std::ptrdiff_t>(at + 2),
                     ies.begin() + static_cast<std::ptrdiff_t>(at + 2 + present));
    item.truncated = present < item.length;
    if (!item.truncated) DecodeElement(item);
    items.push_back(std::move(item));
    at += 2 + present;
  }
  return items;
}

PeerSummary Summarize(std::span<const std::uint8_t> ies) {
  PeerSummary s;
  // A P2P element may be split over several elements: their attribute bytes
  // are one run.
  std::vector<std::uint8_t> p2p;
  for (const Item& e : DecodeElements(ies)) {
    const Bytes b(e.body);
    // Truncated elements add nothing to the summary, so a cut SSID is not presented as the peer's
    // real one.
    if (e.truncated) continue;
    // The first complete SSID wins and later ones are ignored; the channel below follows the same
    // rule.
    if (e.id == 0 && !s.ssid) {
      s.ssid = TerminalSafe(b);
      s.ssidJson = JsonSafe(b);
    } else if (e.id == 3 && b.size() >= 1 && !s.channel) {
      s.channel = b[0];
    } else if (e.id == 221 && IsWfaVendor(b, kP2pType)) {
      s.p2p = true;
      // Only the bytes after the OUI and type are joined. Leaving the prefix in would put four
      // foreign bytes in the middle of an attribute that runs across two elements.
      p2p.insert(p2p.end(), b.begin() + 4, b.end());
    } else if (e.id == 221 && IsWfaVendor(b, kWfdType)) {
      s.wfd = true;
    }
  }
  // Parsing has to wait until all fragments are collected, hence a second loop after the first. It
  // stops at the first Device Info with a name; one without a name can still set the primary type,
  // and the search goes on.
  for (const Item& a : DecodeTlvs(p2p, false, AttributeName, DecodeAttribute)) {
    if (a.id != 13 || a.truncated) continue;
    for (const Field& f : a.fields) {
      if (f.name == "primary_device_type") s.primaryDeviceType = f.json.get<std::string>();
    }
    const Bytes b(a.body);
    // A complete attribute can still be shorter than the fixed part, so the size is checked again
    // before the count at offset 16 is read.
    if (b.size() < 17) continue;
    const std::size_t nameAt = 17 + 8 * std::size_t{b[16]};
    if (nameAt + 4 > b.size() || Be16(b, nameAt) != kWscDeviceName) continue;
    // The name is cut from the raw body again because the decoded field holds only escaped text,
    // while the hex form needs the exact bytes.
    const Bytes name = b.subspan(nameAt + 4, std::min<std::size_t>(Be16(b, nameAt + 2), b.size() - nameAt - 4));
    s.deviceName = TerminalSafe(name);
    s.deviceNameJson = JsonSafe(name);
    s.deviceNameHex = Hex(name);
    break;
  }
  return s;
}

std::vector<std::string> RenderText(const std::vector<Item>& items, int indent) {
  std::vector<std::string> lines;
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const Item& item : items) {
    std::string line = pad + Header(item);
    if (!item.fields.empty()) {
      line += ":";
      for (std::size_t i = 0; i < item.fields.size(); ++i) {
        line += (i == 0 ? " " : ", ") + Label(item.fields[i].name) + " " + item.fields[i].display;
      }
    } else if (item.children.empty() && !item.body.empty()) {
      line += ": " + Hex(item.body, " ");
    }
    lines.push_back(std::move(line));
    // Children follow their parent directly, four columns deeper, which keeps the output in the
    // order of the bytes.
    for (std::string& child : RenderText(item.children, indent + 4)) lines.push_back(std::move(child));
  }
  return lines;
}

nlohmann::ordered_json RenderJson(const std::vector<Item>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Item& item : items) {
    nlohmann::ordered_json j = {{"id", item.id}, {"name", item.name}, {"length", item.length}};
    if (item.truncated) j["truncated"] = true;
    // Fields share one object with the fixed keys, and assignment overwrites. A new field name
    // must therefore avoid id, name, length, truncated, attributes, subelements and hex, and must
    // be unique within its item.
    for (const Field& f : item.fields) j[f.name] = f.json;
    if (!item.children.empty()) {
      j[item.name == "P2P" ? "attributes" : "subelements"] = RenderJson(item.children);
    }
    // Written for decoded items too, so a JSON reader can get back the exact bytes present, even
    // where the text was escaped or the item was truncated.
    j["hex"] = Hex(item.body);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qelwlan
