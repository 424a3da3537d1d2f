#include "warn.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qel::sim::service {

namespace {

std::mutex warnMu;
unsigned long lostWarnings = 0;
unsigned long warningCount = 0;

// The log file and what it holds so far.
int logFd = -1;
std::string logPath;
std::size_t logBytes = 0;

// Lines before TakeEarlyWarnings, and before the log is open.
bool keepingEarly = true;
std::vector<std::string> early;
unsigned long earlyLeftOut = 0;
std::vector<std::string> beforeLog;
unsigned long beforeLogLeftOut = 0;

// Writes `text` when standard error has room now. A pipe that polls
// writable takes PIPE_BUF bytes without blocking; lines are shorter.
bool WriteNow(const char* text, std::size_t size) {
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  return ::write(STDERR_FILENO, text, size) == static_cast<ssize_t>(size);
}

int OpenLogFile(const std::string& path) {
  // Never through a link, never another's file: the folder is the service's.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Appends a line to the log, starting a new one when it would grow past
// kMaxLogBytes. Under warnMu.
void WriteLogLocked(const std::string& line) {
  if (logFd < 0) return;
  if (logBytes + line.size() > kMaxLogBytes) {
    ::close(logFd);
    ::rename(logPath.c_str(), (logPath + ".1").c_str());
    logFd = OpenLogFile(logPath);
    logBytes = 0;
    if (logFd < 0) return;
  }
  const ssize_t n = ::write(logFd, line.data(), line.size());
  if (n > 0) logBytes += static_cast<std::size_t>(n);
}

void KeepLocked(std::vector<std::string>& lines, unsigned long& leftOut, const std::string& line) {
  if (lines.size() < kMaxEarlyWarnings) {
    lines.push_back(line);
  } else {
    ++leftOut;
  }
}

}  // namespace

void Warn(const char* format, ...) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "qelsimd: ");
  va_list args;
  va_start(args, format);
  const int m = std::vsnprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n) - 1, format, args);
  va_end(args);
  n = m < 0 ? n : std::min<int>(n + m, static_cast<int>(sizeof buffer) - 2);
  buffer[n++] = '\n';
  const std::string line(buffer, static_cast<std::size_t>(n));
  std::lock_guard lock(warnMu);
  ++warningCount;
  if (keepingEarly) KeepLocked(early, earlyLeftOut, line);
  if (logFd >= 0) {
    WriteLogLocked(line);
  } else if (logPath.empty()) {
    KeepLocked(beforeLog, beforeLogLeftOut, line);
  }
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
  if (!WriteNow(line.data(), line.size())) ++lostWarnings;
}

bool OpenLog(const std::string& path, std::string* error) {
  std::lock_guard lock(warnMu);
  if (logFd >= 0) ::close(logFd);
  // The last run's log stays, as the one before this.
  ::rename(path.c_str(), (path + ".1").c_str());
  logFd = OpenLogFile(path);
  logBytes = 0;
  if (logFd < 0) {
    *error = "cannot write the log " + path + ": " + std::strerror(errno);
    logPath.clear();
    return false;
  }
  logPath = path;
  for (const std::string& line : beforeLog) WriteLogLocked(line);
  if (beforeLogLeftOut > 0)
    WriteLogLocked("qelsimd: " + std::to_string(beforeLogLeftOut) +
                   " more warnings before this log was opened are left out\n");
  beforeLog.clear();
  beforeLogLeftOut = 0;
  return true;
}

std::string LogPath() {
  std::lock_guard lock(warnMu);
  return logFd >= 0 ? logPath : std::string();
}

unsigned long WarningCount() {
  std::lock_guard lock(warnMu);
  return warningCount;
}

std::vector<std::string> TakeEarlyWarnings() {
  std::lock_guard lock(warnMu);
  keepingEarly = false;
  std::vector<std::string> lines = std::move(early);
  if (earlyLeftOut > 0)
    lines.push_back("qelsimd: and " + std::to_string(earlyLeftOut) + " more warnings" +
                    (logFd >= 0 ? " in " + logPath : std::string()) + "\n");
  early.clear();
  earlyLeftOut = 0;
  return lines;
}

}  // namespace qel::sim::service
