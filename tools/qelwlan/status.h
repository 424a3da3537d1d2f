// Status codes of the library as the user reads them, and the client's exit
// codes.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "qelwlanapi.h"

namespace qelwlan {

// Exit codes: 0 success; 1 a failure outside the library (no interface, a
// file that cannot be written, a driver that never reports); 2 a usage error
// or bad input (nothing was sent); 3 a simulated handshake lost on the air
// (sim connect: the request was good and sent, no group formed; trying again
// may succeed); 10 + the status code when the library
// refused (10 to 28); 130 a discovery cancelled with Ctrl-C (the commands
// that show a stream until Ctrl-C, frames and --watch, end with 0 then).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoGroup = 3;
inline constexpr int kExitStatusBase = 10;
inline constexpr int kExitInterrupted = 130;

// "QELWLANERR_BADSTATE"; "status N" for a value outside the table.
std::string StatusName(QELWLAN_STATUS status);
// What the code means for the user, in a few words.
std::string StatusMeaning(QELWLAN_STATUS status);

// Ends a command: main prints "qelwlan: <message>" on standard error and
// exits with the code.
class CommandError : public std::runtime_error {
 public:
  CommandError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  CommandError(int exitCode, const std::string& message, QELWLAN_STATUS status)
      : std::runtime_error(message), exitCode_(exitCode), status_(status) {}
  int ExitCode() const { return exitCode_; }
  // The library's status when the library refused; nullopt otherwise.
  std::optional<QELWLAN_STATUS> Status() const { return status_; }

 private:
  int exitCode_;
  std::optional<QELWLAN_STATUS> status_;
};

// "<operation>: QELWLANERR_X (n): meaning", exit code 10 + n. With
// `whatHappened`, that replaces the status code's general meaning: what the
// user did and what to do instead, where the command can tell.
[[noreturn]] void FailStatus(const std::string& operation, QELWLAN_STATUS status,
                             const std::string& whatHappened = "");
// Throws when `status` is not QELWLANERR_OK.
void Check(const std::string& operation, QELWLAN_STATUS status);
[[noreturn]] void FailUsage(const std::string& message);
[[noreturn]] void FailRuntime(const std::string& message);

}  // namespace qelwlan
