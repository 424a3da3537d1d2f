#include "warn.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qel::sim::service {

namespace {

std::mutex warnMu;
unsigned long lostWarnings = 0;

// Writes `text` when standard error has room now. A pipe that polls
// writable takes PIPE_BUF bytes without blocking; lines are shorter.
bool WriteNow(const char* text, std::size_t size) {
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  return ::write(STDERR_FILENO, text, size) == static_cast<ssize_t>(size);
}

}  // namespace

void Warn(const char* format, ...) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "qelsimd: ");
  va_list args;
  va_start(args, format);
  const int m = std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
  va_end(args);
  n = m < 0 ? n : std::min<int>(n + m, static_cast<int>(sizeof line) - 2);
  line[n++] = '\n';
  std::lock_guard lock(warnMu);
  if (lostWarnings > 0) {
    char lost[96];
    const int k = std::snprintf(lost, sizeof lost, "qelsimd: %lu warnings lost (standard error was full)\n",
                                lostWarnings);
    if (!WriteNow(lost, static_cast<std::size_t>(k))) {
      ++lostWarnings;
      return;
    }
    lostWarnings = 0;
  }
  if (!WriteNow(line, static_cast<std::size_t>(n))) ++lostWarnings;
}

}  // namespace qel::sim::service
