// The medium's control requests and its pictures, as text: what the shared
// service's medium request and an embedded world's `qelwlan sim` commands
// answer.
//
// A request is a JSON object with "action":
//   {"action": "status"}
//   {"action": "move", "host": NAME, "x": METRES, "y": METRES}
//   {"action": "connect", "a": NAME, "b": NAME, "owner": NAME (optional)}
//   {"action": "disconnect", "a": NAME, "b": NAME}
//   {"action": "map"}
// The reply is a JSON object: "ret" 0 and the action's results ("hosts" for
// status, "svg" for map), or "ret" 87 and "error", what is wrong, naming the
// argument. A refused request changes nothing. A connect whose handshake was
// lost on the air (a good request that may succeed when tried again) answers
// "ret" 1231 and "error", what was lost.
#pragma once

#include <string>
#include <string_view>

#include "sim/medium.h"

namespace qel::sim {

inline constexpr unsigned kMediumRequestRefused = 87;         // ERROR_INVALID_PARAMETER
inline constexpr unsigned kMediumHandshakeLost = 1231;        // ERROR_NETWORK_UNREACHABLE

// The hosts of a snapshot as a JSON array (name, position, device name,
// Wi-Fi Display, range, adapters, groups).
std::string MediumSnapshotJson(const MediumSnapshot& snapshot);

std::string HandleMediumRequest(Medium& medium, std::string_view request);

// An SVG picture of the medium: hosts at their positions with their names,
// each host's range, groups as lines labelled with their signal. The layout
// it draws, and its rules, are in sim/medium_map.h.
std::string MediumMapSvg(const MediumSnapshot& snapshot);

}  // namespace qel::sim
