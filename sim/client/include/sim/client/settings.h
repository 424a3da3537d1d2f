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

inline constexpr std::array<SettingInfo, 13> kSettings = {{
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
     "the temporary folder"},
}};

// The value of a setting of the table: the environment's when set and not
// empty, else the default. A name missing from the table is a programming
// error (std::logic_error).
std::string Setting(std::string_view name);
// The value only when the environment sets it (not empty).
std::optional<std::string> SettingIfSet(std::string_view name);

// The name that begins this library's lines on standard error: the name the
// program was started under, without its folder ("qelwlan: ..."), so that
// each line of a terminal names the program that printed it.
const char* ProgramName();
// A setting in milliseconds: the environment's value when it is a whole
// number from `min` to `max`, else (with a warning on stderr) the default.
int MillisecondsSetting(std::string_view name, int min, int max);

}  // namespace qel::sim::client
