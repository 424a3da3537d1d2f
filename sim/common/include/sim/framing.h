// The four framings in which requests reach the adapter's driver through
// WlanIhvControl. Fault rules match on them, the driver decodes them
// (sim/driver_request.h).
#pragma once

namespace qel::sim {

enum class Framing { Query, Set, Command, CommandQuery };

constexpr const char* FramingName(Framing framing) {
  switch (framing) {
    case Framing::Query: return "query";
    case Framing::Set: return "set";
    case Framing::Command: return "command";
    case Framing::CommandQuery: return "command_query";
  }
  return "?";
}

}  // namespace qel::sim
