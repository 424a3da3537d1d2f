// Every environment setting of the simulated world, in one table: its name,
// its default, who reads it and what it does. Code reads a setting through
// Setting(), never through getenv.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qel::sim::client {

struct SettingInfo {
  std::string_view name;
  std::string_view defaultValue;
  std::string_view readBy;
  std::string_view help;
};

inline constexpr std::array<SettingInfo, 7> kSettings = {{
    {"QEL_SIM", "auto", "every program's Native Wi-Fi, IP Helper and SetupAPI calls",
     "auto: the shared service when one listens on its socket, else the embedded world; "
     "embedded: always the embedded world of the process; service: always the service "
     "(calls fail with 1062 when none runs)"},
    {"QEL_SIM_SOCKET", "", "programs, qelsimd, qelwlan sim",
     "the service's socket; empty: $XDG_RUNTIME_DIR/qelsim/socket, else "
     "$TMPDIR/qelsim-<uid>/socket (TMPDIR empty: /tmp)"},
    {"QEL_SCENARIO", "", "the world (embedded, or the service's)",
     "scenario file of the world; empty: the embedded default scenario"},
    {"QEL_SIM_HOST", "", "every program's Native Wi-Fi, IP Helper and SetupAPI calls",
     "the simulated machine (host of the scenario) the program lives on; empty: the first host "
     "(qelwlan --host sets it)"},
    {"QEL_TRACE", "", "the world (embedded, or the service's)",
     "file the trace of every call is appended to; empty: none"},
    {"XDG_RUNTIME_DIR", "", "the default socket path", "the user's runtime folder"},
    {"TMPDIR", "/tmp", "the default socket path without XDG_RUNTIME_DIR",
     "the temporary folder"},
}};

// The value of a setting of the table: the environment's when set and not
// empty, else the default. A name missing from the table is a programming
// error (std::logic_error).
std::string Setting(std::string_view name);
// The value only when the environment sets it (not empty).
std::optional<std::string> SettingIfSet(std::string_view name);

}  // namespace qel::sim::client
