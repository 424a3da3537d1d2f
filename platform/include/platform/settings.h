// Every environment setting of the project, in one table: its name, its
// default, who reads it and what it does (`qelwlan --man` lists them all).
// Code reads a setting through these functions, never through getenv: the
// platform layer, the port I/O library, the simulated world, the service and
// the programs alike. Header-only, so that every library can read it on
// every platform (on Windows the platform layer is the system's).
#pragma once

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qel::platform {

struct SettingInfo {
  std::string_view name;
  std::string_view defaultValue;
  std::string_view readBy;
  std::string_view help;
};

inline constexpr std::array<SettingInfo, 26> kSettings = {{
    // The simulated world, its service and the programs that use them
    // (docs/sim-service.md).
    {"QEL_SIM", "auto", "every program's Native Wi-Fi, IP Helper and SetupAPI calls",
     "auto: the shared service when one listens on its socket, else the embedded world; "
     "embedded: always the embedded world of the process; service: always the service "
     "(calls fail with 1062 when none runs)"},
    {"QEL_SIM_SOCKET", "", "programs, qelsimd, qelwlan sim",
     "the service's socket; empty: $XDG_RUNTIME_DIR/qelsim/socket, else "
     "$TMPDIR/qelsim-<uid>/socket (TMPDIR empty: /tmp)"},
    {"QEL_SIM_TCP_FILE", "", "every program's Native Wi-Fi, IP Helper and SetupAPI calls",
     "the service's TCP address file (its addresses and token; the file \"tcp\" beside the "
     "socket): the program reaches the service over TCP; empty: the Unix socket, and the file "
     "beside it when nothing listens there"},
    {"QEL_SIM_TCP", "", "every program's Native Wi-Fi, IP Helper and SetupAPI calls",
     "host:port of the service's TCP transport (a loopback address: 127.0.0.1:N, [::1]:N, or a "
     "port forwarded to a service elsewhere), with QEL_SIM_TOKEN; before QEL_SIM_TCP_FILE"},
    {"QEL_SIM_TOKEN", "", "programs using QEL_SIM_TCP",
     "the service's token (the token line of its address file) for QEL_SIM_TCP"},
    {"QEL_SCENARIO", "", "the world (embedded, or the service's)",
     "scenario file of the world; empty: the embedded default scenario"},
    {"QEL_SIM_HOST", "", "every program's Native Wi-Fi, IP Helper and SetupAPI calls",
     "the simulated machine (host of the scenario) the program lives on; empty: the first host "
     "(qelwlan --host sets it)"},
    {"QEL_TRACE", "", "the world (embedded, or the service's)",
     "file the trace of every call is appended to; empty: none"},
    {"QEL_SIM_TIMEOUT_MS", "5000", "programs using the service, qelwlan sim",
     "time limit of every call into the service, in milliseconds (1 to 600000): a service "
     "that does not answer within it is taken as not answering (1062) for the rest of the "
     "program's life"},
    {"QEL_SIM_START_MS", "10000", "qelwlan sim start",
     "how long sim start waits for the service it started to say it is ready (it reads its "
     "scenario first), in milliseconds (1 to 600000); a service not ready by then is ended and "
     "sim start fails with exit 1, saying what the service had not done yet"},
    {"QEL_SIMD_HELLO_MS", "2000", "qelsimd",
     "a connection that has not said hello this many milliseconds after it was accepted is "
     "closed"},
    {"QEL_SIMD_SEND_MS", "2000", "qelsimd",
     "a program that leaves a reply unread this many milliseconds (its socket full) is "
     "detached"},
    {"QEL_SIMD_STALL_MS", "5000", "qelsimd",
     "a program whose event socket takes no event for this many milliseconds while events "
     "wait is detached (one that reads, however slowly, loses its oldest events instead)"},
    {"QEL_SIMD_STOP_GRACE_MS", "3000", "qelwlan sim stop",
     "how long sim stop waits for a service that does not answer to end after SIGTERM "
     "before it sends SIGKILL"},
    {"XDG_RUNTIME_DIR", "", "the default socket path", "the user's runtime folder"},
    {"TMPDIR", "/tmp", "the default socket path without XDG_RUNTIME_DIR",
     "the temporary folder (also the platform's GetTempPath without TMP and TEMP)"},
    // The platform layer (docs/platform.md) and the port I/O library
    // (docs/launcher.md).
    {"QEL_REGISTRY_FILE", "", "the platform's registry calls (the library's switches)",
     "the registry file (.reg text) that holds HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, such "
     "as the diagnostic log's switches; empty: the user's own file, "
     "$XDG_CONFIG_HOME/qelwlan/registry.reg, else ~/.config/qelwlan/registry.reg. A file that "
     "is not a regular file, is over 16 MiB or is not registry text is read as empty and never "
     "written"},
    {"XDG_CONFIG_HOME", "", "the default registry file", "the user's configuration folder"},
    {"HOME", "", "the default registry file without XDG_CONFIG_HOME",
     "the user's home folder; empty: the one the user database names"},
    {"QEL_DRIVE_MAP", "", "the platform's DOS paths",
     "extra drive letters, e.g. D=/tmp/cd;E=/srv/x (Z: is always /)"},
    {"QEL_ANSI_CODEPAGE", "65001", "the platform's code pages",
     "ANSI code page of paths and text (a decimal code page number; 932 for double-byte)"},
    {"TMP", "", "the platform's GetTempPath", "the temporary folder, when an absolute path"},
    {"TEMP", "", "the platform's GetTempPath without TMP",
     "the temporary folder, when an absolute path"},
    {"QEL_PCI_BUS_FILE", "", "vyr (port I/O)",
     "simulated PCI bus description; unset: the host's bus (sysfs; on Windows no bus)"},
    {"QEL_PORT_TRACE", "", "vyr (port I/O)",
     "file every port access is appended to (out 0cf8 80000000, in 0cfc ffffffff); empty: none"},
    {"QEL_PORT_FAIL_READ", "", "vyr (port I/O), for tests",
     "the k-th data port read (counted from 1) answers all ones, as a library that cannot "
     "reach the ports would; 0 or anything else: none"},
}};

namespace detail {

inline const SettingInfo& FindSetting(std::string_view name) {
  for (const SettingInfo& s : kSettings) {
    if (s.name == name) return s;
  }
  throw std::logic_error("setting not in the table: " + std::string(name));
}

}  // namespace detail

// The value when the environment has the setting at all, even empty (for
// the few settings where an empty value means something of its own).
inline std::optional<std::string> SettingPresent(std::string_view name) {
  const std::string key(detail::FindSetting(name).name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The value only when the environment sets it (not empty).
inline std::optional<std::string> SettingIfSet(std::string_view name) {
  auto value = SettingPresent(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The value of a setting of the table: the environment's when set and not
// empty, else the default. A name missing from the table is a programming
// error (std::logic_error).
inline std::string Setting(std::string_view name) {
  if (auto value = SettingIfSet(name)) return *value;
  return std::string(detail::FindSetting(name).defaultValue);
}

// The name that begins a library's lines on standard error: the name the
// program was started under, without its folder ("qelwlan: ..."), so that
// each line of a terminal names the program that printed it.
inline const char* ProgramName() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#else
  return "qelsim";
#endif
}

// A setting in milliseconds: the environment's value when it is a whole
// number from `min` to `max`, else (with a warning on stderr) the default.
inline int MillisecondsSetting(std::string_view name, int min, int max) {
  const SettingInfo& s = detail::FindSetting(name);
  const int fallback = std::atoi(std::string(s.defaultValue).c_str());
  const auto value = SettingIfSet(name);
  if (!value) return fallback;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(value->c_str(), &end, 10);
  if (errno != 0 || end == value->c_str() || *end != '\0' || parsed < min || parsed > max) {
    std::fprintf(stderr, "%s: %s=%s is not a number of milliseconds from %d to %d; using %d\n",
                 ProgramName(), std::string(name).c_str(), value->c_str(), min, max, fallback);
    return fallback;
  }
  return static_cast<int>(parsed);
}

}  // namespace qel::platform
