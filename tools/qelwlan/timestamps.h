// Arrival times of what the client shows as it comes (frames, polls).
#pragma once

#include <chrono>
#include <string>

namespace qelwlan {

using WallClock = std::chrono::system_clock;

// "13:22:56.123456", local time: the start of a line on the terminal.
std::string LocalTimeText(WallClock::time_point when);
// "2026-12-15T13:22:56.123456Z": the "time" of a JSON object.
std::string UtcTimeText(WallClock::time_point when);

}  // namespace qelwlan
