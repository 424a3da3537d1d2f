/*
 * Formats a warning into a fixed buffer and writes it to standard error only if a poll that does
 * not wait finds room; otherwise it raises a count, which the next warning reports first.
 */
#include "sim/warning.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qel::sim {

namespace {

std::mutex warningMu;
std::uint64_t lostWarnings = 0;

// Writes `text` when standard error has room now. A pipe that polls
// writable takes PIPE_BUF bytes without blocking; lines are shorter.
bool WriteNow(const char* text, std::size_t size) {
#if defined(_WIN32)
  return std::fwrite(text, 1, size, stderr) == size;
#else
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  // A partial write counts as lost too.
  return ::write(STDERR_FILENO, text, size) == static_cast<ssize_t>(size);
#endif
}

}  // namespace

void Warning(const char* format, ...) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "qelsim: ");
  va_list args;
  va_start(args, format);
  const int m = std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so it is capped: 8 bytes of prefix and 502 of text
  // make 510, which leaves room for the newline.
  n = m < 0 ? n : std::min<int>(n + m, static_cast<int>(sizeof line) - 2);
  line[n++] = '\n';
  std::lock_guard lock(warningMu);
  if (lostWarnings > 0) {
    char lost[96];
    const int k = std::snprintf(lost, sizeof lost,
                                "qelsim: %llu warnings lost (standard error was full)\n",
                                static_cast<unsigned long long>(lostWarnings));
    if (!WriteNow(lost, static_cast<std::size_t>(k))) {
      // This warning is dropped along with the report: 5 lost become 6, and a later call tries
      // again.
      ++lostWarnings;
      return;
    }
    lostWarnings = 0;
  }
  if (!WriteNow(line, static_cast<std::size_t>(n))) ++lostWarnings;
}

std::uint64_t LostWarnings() {
  std::lock_guard lock(warningMu);
  return lostWarnings;
}

}  // namespace qel::sim
