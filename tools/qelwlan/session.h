// What every command shares: the global options, the library session on the
// chosen interface, and output helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qelwlanapi.h"
#include "status.h"
#include "text.h"

namespace qelwlan {

struct GlobalOptions {
  std::string interfaceGuid;  // empty: the first interface
  std::string scenario;       // empty: QEL_SCENARIO or the embedded default
  bool json = false;
};

// Gets the platform ready (on POSIX: the simulated world and its scenario).
// Runs once; every command that reaches the system calls it first.
void PrepareSystem(const GlobalOptions& options);

// The chosen interface's GUID text: --interface, else the first interface
// that Native Wi-Fi lists. Throws when there is none.
std::string ChooseInterface(const GlobalOptions& options);

// The message of a failed command; when the interface named with
// --interface is not one that Native Wi-Fi lists, a library refusal says so
// (the status name stays).
std::string ExplainFailure(const CommandError& error);

// QelWlanInitialize and QelWlanOpen on the chosen interface; QelWlanClose and
// QelWlanDeinitialize when it goes out of scope.
class Session {
 public:
  explicit Session(const GlobalOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  QELWLAN_HANDLE Handle() const { return handle_; }
  const std::string& InterfaceGuid() const { return guid_; }

 private:
  std::string guid_;
  QELWLAN_HANDLE handle_ = nullptr;
  bool initialized_ = false;
};

// Parses a MAC address argument; a usage error names `what` otherwise.
Mac RequireMac(const std::string& text, const std::string& what);

// Prints `rows` under `headers`, columns padded to their widest cell (cells
// must be terminal-safe already).
void PrintTable(const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// Writes the JSON document on standard output.
void PrintJson(const nlohmann::ordered_json& document);
// Writes the JSON object as one line and flushes it (JSON Lines), so that a
// reader of a stream gets each object as soon as it exists.
void PrintJsonLine(const nlohmann::ordered_json& object);

// Flushes standard output. When writing failed (a full disk, a closed pipe)
// throws CommandError with exit code 1: output that did not arrive is never
// reported as success.
void FlushOutput();

}  // namespace qelwlan
