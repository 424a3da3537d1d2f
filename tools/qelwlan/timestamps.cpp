/*
 * Turns a clock reading into text with microseconds, as local time of day or as a full UTC date
 * and time. Both forms first split the reading into whole seconds for the C library and a
 * remainder for the fraction.
 */
#include "timestamps.h"

#include <cstdio>
#include <ctime>

namespace qelwlan {
namespace {

struct Split {
  std::time_t seconds;
  long micros;
};

Split SplitTime(WallClock::time_point when) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  auto seconds = micros / 1000000;
  auto rest = micros % 1000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
  // microsecond gives 0 and -1, corrected here to -1 and 999999.
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

}  // namespace

std::string LocalTimeText(WallClock::time_point when) {
  const Split t = SplitTime(when);
  std::tm tm = {};
  localtime_r(&t.seconds, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld", tm.tm_hour, tm.tm_min, tm.tm_sec, t.micros);
  return buf;
}

std::string UtcTimeText(WallClock::time_point when) {
  const Split t = SplitTime(when);
  std::tm tm = {};
  gmtime_r(&t.seconds, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t.micros);
  return buf;
}

}  // namespace qelwlan
