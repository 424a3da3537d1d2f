// Local time and its UTF-16 text.
#pragma once

#include <cstddef>
#include <ctime>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

using errno_t = int;

// Windows argument order: the result first. 0, or EINVAL for null arguments
// or a time that cannot be represented (all fields of *tmDest are then -1).
errno_t localtime_s(struct tm* tmDest, const time_t* sourceTime);

// strftime for UTF-16 text, as the C runtime does it in the "C" locale.
// Conversions: %a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %W %x %X %y %Y
// %z %Z %%, with the '#' flag (%#d: no leading zero). Returns the number of
// characters written without the terminator, or 0 when the text and its
// terminator do not fit, when the format holds an unknown conversion or a
// field of *timeptr is out of range.
std::size_t wcsftime(char16_t* strDest, std::size_t maxsize, const char16_t* format, const struct tm* timeptr);
