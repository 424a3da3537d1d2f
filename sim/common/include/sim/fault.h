// Fault rules: how a test or a scenario makes the simulated driver or service
// misbehave on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
#include "sim/framing.h"

namespace qel::sim {

enum class FaultAction {
  Refuse,      // refuse with `error`; the request has no effect
  NoData,      // succeed with no answer bytes (header only)
  Truncate,    // succeed with only the first `length` answer bytes
  NeedLength,  // refuse with `error` (122 or 234), `length` as the needed length
};

// A rule on driver requests of one adapter. It matches a framing (or any) and
// a variable name or a command code (or anything). Of the matching requests it
// lets the first `skip` pass and acts on the next `times` (-1: on all).
struct FaultRule {
  std::optional<Framing> framing;           // nullopt: any framing
  std::optional<std::string> variable;      // query/set only; nullopt: any
  std::optional<std::uint32_t> command;     // command framings only; nullopt: any
  long skip = 0;
  long times = -1;
  FaultAction action = FaultAction::Refuse;
  DWORD error = ERROR_GEN_FAILURE;
  std::uint32_t length = 0;
  // Bookkeeping: matching requests seen so far.
  long seen = 0;
};

// A rule on calls into the simulated service ("WlanOpenHandle",
// "WlanCloseHandle", "WlanRegisterNotification", "WlanIhvControl",
// "GetAdaptersAddresses"): refuse with `error` after `skip` calls, `times`
// times (-1: always).
struct ServiceFaultRule {
  std::string call;
  DWORD error = ERROR_GEN_FAILURE;
  long skip = 0;
  long times = -1;
  long seen = 0;
};

// Decides whether a rule acts on its next match and counts that match.
bool FaultFires(long& seen, long skip, long times);

}  // namespace qel::sim
