// Local time and its UTF-16 text in the "C" locale.
#include "platform/posix/localtime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The fields count from different bases: years from 1900, months and days of the year from 0. So
// tm_yday 218 is the day that %j prints as 219.
struct tm Sample() {
  struct tm t {};
  t.tm_year = 113;  // 2013-08-07 14:03:27, a Wednesday, day 219
  t.tm_mon = 7;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 27;
  t.tm_wday = 3;
  t.tm_yday = 218;
  return t;
}

TEST(Wcsftime, Conversions) {
  const struct tm t = Sample();
  // The week numbers follow from day 218 and weekday 3: %U gives (218 + 7 - 3) / 7 = 31 for weeks
  // from Sunday, %W gives (218 + 7 - 2) / 7 = 31 for weeks from Monday.
  struct Case {
    const char16_t* format;
    std::u16string text;
  } cases[] = {
      {u"%H:%M:%S, %a, %b %d, %y", u"14:03:27, Wed, Aug 07, 13"},  // the log's time stamp
      {u"%A %B %Y", u"Wednesday August 2013"},
      {u"%m/%j/%p/%I", u"08/219/PM/02"},
      {u"%#d %#m %#H", u"7 8 14"},
      {u"%c|%x|%X", u"08/07/13 14:03:27|08/07/13|14:03:27"},
      {u"%w %U %W", u"3 31 31"},
      {u"100%% \u00e9", u"100% \u00e9"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    char16_t buffer[256];
    EXPECT_EQ(wcsftime(buffer, 256, c.format, &t), c.text.size());
    // An empty format returns 0 just as a failure does, so the buffer is compared too.
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
}

TEST(Wcsftime, RefusesWhatDoesNotFitOrIsInvalid) {
  struct tm t = Sample();
  char16_t buffer[64];
  EXPECT_EQ(wcsftime(buffer, 8, u"%H:%M:%S", &t), 0u);  // 8 characters need 9
  EXPECT_EQ(wcsftime(buffer, 9, u"%H:%M:%S", &t), 8u);
  EXPECT_EQ(wcsftime(buffer, 64, u"%Q", &t), 0u);
  EXPECT_EQ(wcsftime(buffer, 64, u"abc%", &t), 0u);
  // Months run from 0 to 11, so 12 has no name to print.
  t.tm_mon = 12;
  EXPECT_EQ(wcsftime(buffer, 64, u"%b", &t), 0u);
  t = Sample();
  // Hour 0 is 12 AM on the 12-hour clock.
  t.tm_hour = 0;
  EXPECT_EQ(wcsftime(buffer, 64, u"%I %p", &t), 5u);
  EXPECT_EQ(std::u16string(buffer), u"12 AM");
}

TEST(LocaltimeS, ConvertsAndChecks) {
  // A fixed zone makes the expected hour and day independent of the machine's own setting.
  setenv("TZ", "UTC0", 1);
  tzset();
  struct tm t {};
  const time_t when = 1375884207;  // 2013-08-07 14:03:27 UTC
  ASSERT_EQ(localtime_s(&t, &when), 0);
  EXPECT_EQ(t.tm_year, 113);
  EXPECT_EQ(t.tm_yday, 218);
  EXPECT_EQ(t.tm_hour, 14);
  EXPECT_EQ(localtime_s(&t, nullptr), EINVAL);
  // A null time also marks the result as invalid, replacing the 113 stored before.
  EXPECT_EQ(t.tm_year, -1);
  EXPECT_EQ(localtime_s(nullptr, &when), EINVAL);
}

}  // namespace
