#include "session.h"

#include <iostream>

#include "status.h"
#include "wlan_interfaces.h"
#ifndef _WIN32
#include "simulated_world.h"
#endif

namespace qelwlan {

void PrepareSystem(const GlobalOptions& options) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
#ifndef _WIN32
  PrepareSimulatedWorld(options.scenario);
#else
  (void)options;
#endif
}

std::string ChooseInterface(const GlobalOptions& options) {
  PrepareSystem(options);
  if (!options.interfaceGuid.empty()) return options.interfaceGuid;
  const auto interfaces = EnumerateWlanInterfaces();
  if (interfaces.empty()) FailRuntime("no wireless interface found");
  return interfaces.front().guid;
}

namespace {

std::u16string Widen(const std::string& ascii) {
  std::u16string out;
  for (char c : ascii) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// The library takes the registry form "{8-4-4-4-12}"; anything else is a
// usage error here, before the library sees it.
bool IsGuidText(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

Session::Session(const GlobalOptions& options) {
  if (!options.interfaceGuid.empty() && !IsGuidText(options.interfaceGuid)) {
    FailUsage("--interface: expected a GUID like {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}, got \"" +
              TerminalSafe(options.interfaceGuid) + "\"");
  }
  guid_ = ChooseInterface(options);
  std::uint32_t negotiated = 0;
  Check("QelWlanInitialize", QelWlanInitialize(QELWLAN_VERSION_1, &negotiated));
  initialized_ = true;
  const std::u16string wide = Widen(guid_);
  std::vector<QELWLAN_WCHAR> text(wide.begin(), wide.end());
  text.push_back(0);
  const QELWLAN_STATUS status = QelWlanOpen(text.data(), &handle_);
  if (status != QELWLANERR_OK) {
    QelWlanDeinitialize();
    initialized_ = false;
    FailStatus("opening interface " + guid_, status);
  }
}

Session::~Session() {
  if (handle_ != nullptr) QelWlanClose(handle_);
  if (initialized_) QelWlanDeinitialize();
}

Mac RequireMac(const std::string& text, const std::string& what) {
  const auto mac = ParseMac(text);
  if (!mac) {
    FailUsage(what + ": expected a MAC address like 02:2a:11:00:00:01, got \"" +
              TerminalSafe(text) + "\"");
  }
  return *mac;
}

void PrintTable(const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size(), 0);
  for (std::size_t c = 0; c < headers.size(); ++c) widths[c] = DisplayWidth(headers[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  }
  auto printRow = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      line += cells[c];
      if (c + 1 < cells.size()) line += std::string(widths[c] - DisplayWidth(cells[c]) + 2, ' ');
    }
    std::cout << line << "\n";
  };
  printRow(headers);
  for (const auto& row : rows) printRow(row);
}

void PrintJson(const nlohmann::ordered_json& document) {
  // Invalid UTF-8 never reaches here (texts are JSON-safe); replace anyway
  // rather than throw.
  std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace qelwlan
