// Status code names and the diagnostic log.
//
// The log is off unless the registry switch read at load time turns it on.
// When it is on, each LogMessage call becomes one CR LF terminated line in
// <temp>\Log\qelwlanapi.log, in the ANSI code page. Logging never fails from
// the caller's point of view and allocates nothing per line.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>

#include "platform/win32.h"
#include "qelwlanapi.h"

// Indexed by status code; the exact constant names of the public header.
extern const WCHAR* const StatusNames[QELWLANERR_COUNT];

// StatusNames[code], or a fixed "unknown" text for a value outside the table,
// so that a stray value can never index past it.
const WCHAR* StatusName(QELWLAN_STATUS code);

namespace qel::wlanapi::log {

// The log switch: nonzero while lines are written. Set once at load from
// "EnableFileLog" (and by the test hook below); it lives here rather than
// behind Library() so that every call site tests it inline.
extern std::atomic<LONG> g_enabled;

inline bool IsEnabled() { return g_enabled.load(std::memory_order_acquire) != 0; }

// Formats and appends one line; call it only behind IsEnabled().
void WriteLine(const WCHAR* format, ...);

}  // namespace qel::wlanapi::log

// printf-style wide log message (%s wide, %S narrow, %d/%ld/%u/%x 32-bit);
// the arguments go on as they would to a C variadic function. When logging
// is off a call is one load and one branch at the call site: the formatting
// is out of line. Keeps the thread's last error.
template <typename... Args>
inline void LogMessage(const WCHAR* format, Args... args) {
  if (qel::wlanapi::log::IsEnabled()) [[unlikely]] {
    qel::wlanapi::log::WriteLine(format, args...);
  }
}
void LogMessageV(const WCHAR* format, va_list args);

// Reads "EnableFileLog" under HKLM\Software\Quenvale\802.11: 1 when the value
// exists, is at most 4 bytes and is not all zero; else 0.
DWORD ReadLogSwitch();

namespace qel::wlanapi::log {

inline constexpr std::size_t kLineChars = 4096;    // message and composed line buffers
inline constexpr std::size_t kMessageChars = 4090; // most characters a message keeps
inline constexpr std::size_t kTimeChars = 256;
inline constexpr std::size_t kPathChars = 260;

// Removes trailing white space (iswspace) from the NUL-terminated text in
// message and appends CR LF; message holds at most kMessageChars characters
// and has room for kLineChars. Returns the new length.
std::size_t TrimAndEndLine(WCHAR* message);

// Composes "%s\ttid-%d\t%s-%d\t%s" into line (kLineChars). The message must end
// in CR LF; when the whole line would not fit, the message is shortened and
// still ends in CR LF. Returns the line's length without the terminator.
std::size_t ComposeLine(WCHAR* line, const WCHAR* timeText, DWORD threadId,
                        const WCHAR* processName, DWORD processId, const WCHAR* message);

// Test hook: switch logging on or off after load (the first switch-on sets up
// the process name and id as the load-time banner would).
void SetEnabledForTesting(bool enabled);

}  // namespace qel::wlanapi::log
