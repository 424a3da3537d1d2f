#include "session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "numbers.h"

#include "status.h"
#include "wlan_interfaces.h"
#ifndef _WIN32
#include "platform/posix/registry.h"
#include "simulated_world.h"
#endif

namespace qelwlan {

void PrepareSystem(const GlobalOptions& options) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
#ifndef _WIN32
  // The library reads its log switch from the registry file when it is
  // loaded; a file the reader refuses is read as empty, which is said once.
  if (const std::string problem = qel::platform::RegistryFileProblem(); !problem.empty()) {
    std::cerr << "qelwlan: the registry file " << TerminalSafe(qel::platform::RegistryFilePath())
              << " is not used (read as empty): " << problem << "\n";
  }
  PrepareSimulatedWorld(options.scenario);
#else
  (void)options;
#endif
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

bool SameGuid(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

constexpr const char* kListHint = "`qelwlan interfaces` lists them";

// A GUID named with --interface that Native Wi-Fi does not list. The library
// opens a handle on any GUID; the driver requests on it then fail, and the
// failure is explained with this.
std::string g_unlistedInterface;

bool Listed(const std::string& guid) {
  for (const WlanInterface& i : EnumerateWlanInterfaces()) {
    if (SameGuid(i.guid, guid)) return true;
  }
  return false;
}

}  // namespace

std::string ExplainFailure(const CommandError& error) {
  const std::string message = error.what();
  if (g_unlistedInterface.empty() || !error.Status()) return message;
  // "<operation>: QELWLANERR_X (n): <meaning>": the meaning is replaced.
  const std::size_t name = message.find(StatusName(*error.Status()) + " (");
  const std::size_t meaning = name == std::string::npos ? name : message.find("): ", name);
  if (meaning == std::string::npos) return message;
  return message.substr(0, meaning + 3) + "no wireless interface " + g_unlistedInterface + "; " + kListHint;
}

std::string ChooseInterface(const GlobalOptions& options) {
  const std::string& given = options.interfaceGuid;
  const bool isIndex = !given.empty() && given.find_first_not_of("0123456789") == std::string::npos;
  if (!given.empty() && !isIndex && !IsGuidText(given)) {
    FailUsage("--interface: expected a GUID like {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B} or the "
              "index that `qelwlan interfaces` shows, got \"" + TerminalSafe(given) + "\"");
  }
  PrepareSystem(options);
  if (!given.empty() && !isIndex) {
    if (!Listed(given)) g_unlistedInterface = given;
    return given;
  }
  const auto interfaces = EnumerateWlanInterfaces();
  if (interfaces.empty()) FailRuntime("no wireless interface found");
  if (!isIndex) return interfaces.front().guid;
  const auto index = ParseDecimal(given, 0, static_cast<std::int64_t>(interfaces.size()) - 1);
  if (!index) {
    FailUsage("--interface " + TerminalSafe(given) + ": no wireless interface has this index (" +
              (interfaces.size() == 1 ? std::string("only 0") : "0 to " + std::to_string(interfaces.size() - 1)) +
              "); " + kListHint);
  }
  return interfaces[static_cast<std::size_t>(*index)].guid;
}

Session::Session(const GlobalOptions& options) {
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
    std::string whatHappened;
    if (status == QELWLANERR_NORESOURCE && g_unlistedInterface.empty()) {
      whatHappened = "another program holds interface " + guid_ +
                     " (one program at a time); try again once it has finished";
    }
    FailStatus("opening interface " + guid_, status, whatHappened);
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
  FlushOutput();
}

void PrintJsonLine(const nlohmann::ordered_json& object) {
  std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  FlushOutput();
}

void FlushOutput() {
  // A write that failed before left the stream bad and its cause in errno
  // (callers flush right after writing, so nothing changed errno since).
  const bool failedBefore = !std::cout;
  int error = failedBefore ? errno : 0;
  if (!failedBefore) errno = 0;
  std::cout.flush();
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return;
  if (error == 0) error = errno;
  // Nothing more can reach the reader; later writes must not hide this.
  std::cout.setstate(std::ios::badbit);
  FailRuntime(std::string("writing the output failed") + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
}

}  // namespace qelwlan
