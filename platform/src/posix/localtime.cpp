// localtime_s and a UTF-16 wcsftime for the "C" locale.
#include "platform/posix/localtime.h"

#include <cerrno>
#include <string>

namespace {

// Turns a time into local calendar fields and formats such fields as UTF-16 text with English
// names. wcsftime checks the field ranges once, because the converters index the name tables
// without checking. ConvertAll walks the format and hands each specifier to Convert, which calls
// ConvertAll again for composite forms. The text gathers in a string and is copied out only when
// complete and short enough, so a failure leaves an empty string in a usable buffer.
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Second 60 allows for a leap second and day 365 for the end of a leap year. The tm_year bounds
// stand for years 0 to 9999, which keeps %Y within four digits.
bool FieldsInRange(const struct tm& t) {
  return t.tm_sec >= 0 && t.tm_sec <= 60 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_hour >= 0 &&
         t.tm_hour <= 23 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_mon >= 0 && t.tm_mon <= 11 &&
         t.tm_wday >= 0 && t.tm_wday <= 6 && t.tm_yday >= 0 && t.tm_yday <= 365 && t.tm_year >= -1900 &&
         t.tm_year <= 8099;
}

// The width is a minimum: 7 with width 2 gives "07", or "7" without padding, while longer numbers
// are not cut.
void Number(std::u16string& out, long value, int width, bool pad) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (pad) {
    while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  }
  if (value < 0) out.push_back(u'-');
  for (char c : digits) out.push_back(static_cast<char16_t>(c));
}

void Ascii(std::u16string& out, const char* text, std::size_t limit = std::string::npos) {
  for (std::size_t i = 0; text[i] != '\0' && i < limit; ++i) out.push_back(static_cast<char16_t>(text[i]));
}

// Week of the year with weeks starting on `firstDay` (0 Sunday, 1 Monday).
long WeekNumber(const struct tm& t, int firstDay) {
  // Days since the week began. For Wednesday 10 January (tm_yday 9, tm_wday 3) and Monday weeks
  // this is 2, and (9 + 7 - 2) / 7 gives week 2. Days before the year's first start day fall in
  // week 0.
  const int weekday = (t.tm_wday + 7 - firstDay) % 7;
  return (t.tm_yday + 7 - weekday) / 7;
}

bool Convert(std::u16string& out, char16_t spec, bool alternate, const struct tm& t);

// On false, out may already hold part of the text; the caller must discard it.
bool ConvertAll(std::u16string& out, const char16_t* format, const struct tm& t) {
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    bool alternate = false;
    // Stepping onto the '#' leaves the specifier at p[1], the same place as without the flag.
    if (p[1] == u'#') {
      alternate = true;
      ++p;
    }
    if (p[1] == 0) return false;  // lone '%' at the end
    if (!Convert(out, *++p, alternate, t)) return false;
  }
  return true;
}

// The flag drops zero padding from numbers and picks the long form of %c and %x; other specifiers
// ignore it. The recursion ends because the composite formats contain no composite specifier
// themselves.
bool Convert(std::u16string& out, char16_t spec, bool alternate, const struct tm& t) {
  const bool pad = !alternate;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  switch (spec) {
    case u'a': Ascii(out, kDays[t.tm_wday], 3); return true;
    case u'A': Ascii(out, kDays[t.tm_wday]); return true;
    case u'b': Ascii(out, kMonths[t.tm_mon], 3); return true;
    case u'B': Ascii(out, kMonths[t.tm_mon]); return true;
    case u'c':
      return alternate ? ConvertAll(out, u"%A, %B %#d, %Y %H:%M:%S", t) : ConvertAll(out, u"%m/%d/%y %H:%M:%S", t);
    case u'd': Number(out, t.tm_mday, 2, pad); return true;
    case u'H': Number(out, t.tm_hour, 2, pad); return true;
    case u'I': Number(out, hour12, 2, pad); return true;
    case u'j': Number(out, t.tm_yday + 1, 3, pad); return true;
    case u'm': Number(out, t.tm_mon + 1, 2, pad); return true;
    case u'M': Number(out, t.tm_min, 2, pad); return true;
    case u'p': Ascii(out, t.tm_hour < 12 ? "AM" : "PM"); return true;
    case u'S': Number(out, t.tm_sec, 2, pad); return true;
    case u'U': Number(out, WeekNumber(t, 0), 2, pad); return true;
    case u'w': Number(out, t.tm_wday, 1, pad); return true;
    case u'W': Number(out, WeekNumber(t, 1), 2, pad); return true;
    case u'x': return alternate ? ConvertAll(out, u"%A, %B %#d, %Y", t) : ConvertAll(out, u"%m/%d/%y", t);
    case u'X': return ConvertAll(out, u"%H:%M:%S", t);
    case u'y': Number(out, (t.tm_year + 1900) % 100, 2, pad); return true;
    case u'Y': Number(out, t.tm_year + 1900L, 4, pad); return true;
    case u'z':
    case u'Z': {
      // The zone as the host knows it for this time.
      char zone[64];
      // A result of 0 leaves the buffer contents unspecified, so the terminator written at n turns
      // that case into empty text.
      const std::size_t n = std::strftime(zone, sizeof zone, spec == u'z' ? "%z" : "%Z", &t);
      zone[n] = '\0';
      Ascii(out, zone);
      return true;
    }
    case u'%': out.push_back(u'%'); return true;
    default: return false;
  }
}

}  // namespace

errno_t localtime_s(struct tm* tmDest, const time_t* sourceTime) {
  if (tmDest == nullptr) return EINVAL;
  // The null test must come before the dereference. Times before 1970 are refused too, and every
  // failure here sets the fields to -1.
  if (sourceTime == nullptr || *sourceTime < 0 || localtime_r(sourceTime, tmDest) == nullptr) {
    tmDest->tm_sec = tmDest->tm_min = tmDest->tm_hour = tmDest->tm_mday = tmDest->tm_mon = tmDest->tm_year =
        tmDest->tm_wday = tmDest->tm_yday = tmDest->tm_isdst = -1;
    return EINVAL;
  }
  return 0;
}

std::size_t wcsftime(char16_t* strDest, std::size_t maxsize, const char16_t* format, const struct tm* timeptr) {
  if (strDest == nullptr || maxsize == 0) return 0;
  strDest[0] = 0;
  if (format == nullptr || timeptr == nullptr || !FieldsInRange(*timeptr)) return 0;
  std::u16string out;
  if (!ConvertAll(out, format, *timeptr)) return 0;
  // The terminator needs room as well: 8 characters fit only if maxsize is at least 9. An empty
  // result also returns 0, so 0 alone does not prove failure.
  if (out.size() + 1 > maxsize) return 0;
  out.copy(strDest, out.size());
  strDest[out.size()] = 0;
  return out.size();
}
