// log on|off|show: the library's diagnostic log. The switch is the registry
// value the library reads when it is loaded; the log is a text file in the
// temporary folder, in the ANSI code page.
#include <iostream>
#include <optional>
#include <string_view>

#include "commands.h"
#include "numbers.h"
#include "platform/win32.h"
#include "status.h"

namespace qelwlan {
namespace {

constexpr const WCHAR* kKey = TEXT("Software\\Quenvale\\802.11");
constexpr const WCHAR* kValue = TEXT("EnableFileLog");
// A log beyond this is shown from its end only.
constexpr DWORD kMaxShownBytes = 4u << 20;

std::string Utf8(const WCHAR* text, int length) {
  if (length <= 0) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// The log file's path as the library builds it: <temp folder>Log\qelwlanapi.log.
std::basic_string<WCHAR> LogPath() {
  WCHAR temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) FailRuntime("the temporary folder cannot be found");
  return std::basic_string<WCHAR>(temp, n) + TEXT("Log\\qelwlanapi.log");
}

// Whether the library switches its log on when it is loaded now: the value
// read as 4 bytes, any non-zero byte switching it on.
bool LogSwitchedOn() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  const LSTATUS status = RegQueryValueExW(key, kValue, nullptr, nullptr, data, &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && (data[0] | data[1] | data[2] | data[3]) != 0;
}

// Where the switch is kept, for the user: the registry file on POSIX.
std::string RegistryLocation() {
#ifndef _WIN32
  return qel::platform::RegistryFilePath();
#else
  return "HKEY_LOCAL_MACHINE";
#endif
}

// Why the registry file cannot be used ("" when it can, or on Windows).
std::string RegistryProblem() {
#ifndef _WIN32
  return qel::platform::RegistryFileProblem();
#else
  return "";
#endif
}

void SetSwitch(DWORD value) {
#ifndef _WIN32
  // A file the registry reader refuses is left exactly as it is.
  if (const std::string problem = RegistryProblem(); !problem.empty()) {
    FailRuntime("the log switch cannot be kept: the registry file " + TerminalSafe(RegistryLocation()) +
                " was left as it is: " + problem + "; QEL_REGISTRY_FILE names another (docs/platform.md)");
  }
#endif
  const LSTATUS status =
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, kValue, REG_DWORD, &value, sizeof value);
  if (status == ERROR_SUCCESS) return;
  const std::string where = "the registry file " + TerminalSafe(RegistryLocation());
  const std::string another = "; QEL_REGISTRY_FILE names another (docs/platform.md)";
  switch (status) {
    case ERROR_PATH_NOT_FOUND:
      FailRuntime(RegistryLocation().empty()
                      ? "the log switch cannot be kept: there is no home folder for a registry file of "
                        "your own" + another
                      : "the log switch cannot be kept: the folder of " + where + " does not exist" + another);
    case ERROR_ACCESS_DENIED:
      FailRuntime("the log switch cannot be kept: " + where +
                  " cannot be written by you (no permission, or a symbolic link stands there)" + another);
    case ERROR_BADDB:
      FailRuntime("the log switch cannot be kept: " + where + " was left as it is: " +
                  (RegistryProblem().empty() ? std::string("the registry reader refuses it")
                                             : RegistryProblem()) +
                  " (docs/platform.md describes registry files)");
    default:
      FailRuntime("the log switch cannot be kept: " + where + " cannot be written (Windows error " +
                  std::to_string(status) + ")");
  }
}

// The process field of a log line ("qelwlan-3625"), the third of its
// tab-separated fields.
std::string_view ProcessField(std::string_view line) {
  const std::size_t first = line.find('\t');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find('\t', first + 1);
  if (second == std::string_view::npos) return {};
  const std::size_t third = line.find('\t', second + 1);
  return line.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
}

// Drops the lines this very process wrote (loading the library to show the
// log logs its own start): those of its process id from its last start on.
// An earlier process that had the same id keeps its lines.
void DropOwnLines(std::vector<std::string>& lines) {
  const std::string suffix = "-" + std::to_string(GetCurrentProcessId());
  auto own = [&](const std::string& line) { return ProcessField(line).ends_with(suffix); };
  std::size_t start = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (own(lines[i]) && lines[i].find("QELWLANAPI START") != std::string::npos) {
      start = i;
      break;
    }
  }
  std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
  for (std::size_t i = start; i < lines.size(); ++i) {
    if (!own(lines[i])) kept.push_back(lines[i]);
  }
  lines = std::move(kept);
}

// The log's lines, converted from the ANSI code page; nullopt when there is
// no log file.
std::optional<std::vector<std::string>> ReadLog(const std::basic_string<WCHAR>& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) {
    bytes.append(chunk, read);
    if (bytes.size() > kMaxShownBytes) bytes.erase(0, bytes.size() - kMaxShownBytes);
  }
  CloseHandle(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    // ANSI code page to UTF-8, through UTF-16 as Windows converts.
    const int wide = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::basic_string<WCHAR> text(static_cast<std::size_t>(wide > 0 ? wide : 0), 0);
    if (wide > 0) {
      MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), text.data(), wide);
    }
    lines.push_back(Utf8(text.data(), wide));
  }
  return lines;
}

int RunLogSwitch(const GlobalOptions& options, bool on) {
  SetSwitch(on ? 1 : 0);
  const std::basic_string<WCHAR> path = LogPath();
  const std::string file = Utf8(path.c_str(), static_cast<int>(path.size()));
  const std::string registry = RegistryLocation();
  if (options.json) {
    PrintJson({{"enabled", on}, {"file", file}, {"registry_file", registry}});
  } else if (on) {
    std::cout << "Diagnostic log switched on for programs that load the library from now on.\n"
              << "Log file: " << TerminalSafePath(file) << "\n"
              << "Switch kept in: " << TerminalSafePath(registry) << "\n";
  } else {
    std::cout << "Diagnostic log switched off for programs that load the library from now on.\n"
              << "Switch kept in: " << TerminalSafePath(registry) << "\n";
  }
  return kExitOk;
}

int RunLogShow(const GlobalOptions& options, std::size_t tail) {
  const std::basic_string<WCHAR> path = LogPath();
  const std::string file = Utf8(path.c_str(), static_cast<int>(path.size()));
  const bool on = LogSwitchedOn();
  auto lines = ReadLog(path);
  std::vector<std::string> shown = lines ? *lines : std::vector<std::string>{};
  DropOwnLines(shown);
  const std::string registry = RegistryLocation();
  if (tail > 0 && shown.size() > tail) shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(tail));
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& line : shown) {
      list.push_back(JsonSafe({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}));
    }
    nlohmann::ordered_json j = {{"enabled", on},
                                {"file", file},
                                {"registry_file", registry},
                                {"exists", lines.has_value()},
                                {"lines", list}};
    if (const std::string problem = RegistryProblem(); !problem.empty()) j["registry_problem"] = problem;
    PrintJson(j);
    return kExitOk;
  }
  std::cout << "Diagnostic log: " << (on ? "on" : "off") << "\nLog file: " << TerminalSafePath(file)
            << (lines ? "" : " (none yet)") << "\nSwitch kept in: " << TerminalSafePath(registry);
  if (const std::string problem = RegistryProblem(); !problem.empty()) {
    std::cout << " (not used: " << problem << ")";
  }
  std::cout << "\n";
  if (!shown.empty()) std::cout << "\n";
  // Log lines carry peers' device names: shown escaped, tabs kept.
  for (const std::string& line : shown) {
    std::string out;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      out += TerminalSafe(std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      out += '\t';
      start = tab + 1;
    }
    std::cout << out << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddLogCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  static std::size_t tail = 0;
  CLI::App* log = app.add_subcommand(
      "log", "Switch the library's diagnostic log on or off (registry), or show it");
  log->require_subcommand(1);
  CLI::App* on = log->add_subcommand("on", "Switch the log on for programs loading the library from now on");
  on->callback([&] { action = [&] { return RunLogSwitch(options, true); }; });
  CLI::App* off = log->add_subcommand("off", "Switch the log off for programs loading the library from now on");
  off->callback([&] { action = [&] { return RunLogSwitch(options, false); }; });
  CLI::App* show = log->add_subcommand("show", "Show whether the log is on, where it is, and its lines");
  show->add_option("--tail", tail, "Only the last N lines (0: all)")
      ->type_name("N")
      ->transform(DecimalRange(0, 100000000))
      ->capture_default_str();
  show->callback([&] { action = [&] { return RunLogShow(options, tail); }; });
}

}  // namespace qelwlan
