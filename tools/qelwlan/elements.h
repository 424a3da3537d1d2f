// The client's decoder of 802.11 information elements for display: names each
// element and decodes the well-known ones (SSID, supported rates, DS
// parameter set, the P2P element's attributes, the Wi-Fi Display element's
// subelements); everything else is shown as hex. Used by every command that
// shows elements (discover, peers, ies, decode), so they all agree.
//
// Input is whatever a peer sent: every length is checked against the bytes
// that are there, and a part that claims more than remains is shown as
// truncated with the bytes that do remain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelwlan {

// One decoded value: how a terminal shows it and how JSON carries it.
struct Field {
  std::string name;     // JSON key and terminal label
  std::string display;  // terminal text, already made terminal-safe
  nlohmann::ordered_json json;  // JSON value (text already JSON-safe)
};

// An element, a P2P attribute or a Wi-Fi Display subelement.
struct Item {
  unsigned id = 0;
  std::string name;                  // "SSID", "P2P Device Info", ...
  std::uint32_t length = 0;          // the length its header claims
  std::vector<std::uint8_t> body;    // the bytes present (fewer than length when truncated)
  bool truncated = false;
  std::vector<Field> fields;         // decoded values (none: shown as hex)
  std::vector<Item> children;        // attributes / subelements
};

// Decodes a run of elements (1-byte ID, 1-byte length, body).
std::vector<Item> DecodeElements(std::span<const std::uint8_t> ies);

// What the peer table shows, gathered from a run of elements.
struct PeerSummary {
  std::optional<std::string> ssid;             // terminal-safe
  std::optional<std::string> ssidJson;         // JSON-safe
  std::optional<std::string> deviceName;       // terminal-safe, from P2P Device Info
  std::optional<std::string> deviceNameJson;   // JSON-safe
  std::optional<std::string> deviceNameHex;    // the exact bytes
  std::optional<std::string> primaryDeviceType;  // "display (7-0050f204-1)"
  std::optional<unsigned> channel;             // DS parameter set
  bool p2p = false;
  bool wfd = false;
};
PeerSummary Summarize(std::span<const std::uint8_t> ies);

// Text rendering, one line per item, children indented below their parent.
std::vector<std::string> RenderText(const std::vector<Item>& items, int indent = 0);
// JSON rendering: an array of objects {id, name, length, [truncated], fields...,
// [attributes|subelements], [hex]}.
nlohmann::ordered_json RenderJson(const std::vector<Item>& items);

}  // namespace qelwlan
