/*
 * Waits for a started child process to report over a descriptor, and ends a child that did not
 * report in time. WaitForReadyLine runs first; its result goes to EndUnreadyService, which quotes
 * the limit from it in the error. Every wait here is bounded by a steady-clock deadline, so a
 * change of the system time does not stretch or cut it.
 */
#include "service_start.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/settings.h"

namespace qelwlan {

ReadyLine WaitForReadyLine(int fd) {
  ReadyLine line;
  line.limitMs = qel::platform::MillisecondsSetting("QEL_SIM_START_MS", 1, 600000);
  // One deadline for the whole wait: a service that keeps writing does not earn more time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(line.limitMs);
  while (line.said.size() < 32 * 1024) {  // room for the start-up warnings (at most 32 lines)
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left counts as passed. What reaches poll is therefore at least
    // 1, never a negative number, which would mean waiting without limit.
    if (left.count() <= 0) {
      line.timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int polled = ::poll(&p, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      line.timedOut = true;
      break;
    }
    if (polled < 0) break;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the writing end was closed, the normal finish; `timedOut` stays false.
    if (n <= 0) break;
    line.said.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

namespace {

// Polls every 10 ms, looking at least once, and also reaps the child so that no zombie stays
// behind.
bool Ended(pid_t child, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  int status = 0;
  while (true) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended.
    if (got == child || (got < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether the child made the socket at `path`: a socket there changed after
// the child was made (an older one is a stale socket of a service gone).
bool MadeSocket(const std::string& path, const timespec& forked) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  // Equal times count as new, since file times are coarse: a socket made in the same clock tick as
  // `forked` carries the same stamp.
  return st.st_ctim.tv_sec > forked.tv_sec ||
         (st.st_ctim.tv_sec == forked.tv_sec && st.st_ctim.tv_nsec >= forked.tv_nsec);
}

}  // namespace

std::string EndUnreadyService(pid_t child, const std::string& socket, const std::string& scenario,
                              const ReadyLine& wait, const timespec& forked) {
  // Looked at before it ends: a service that ends removes its socket.
  const bool listened = MadeSocket(socket, forked);
  ::kill(child, SIGTERM);
  if (!Ended(child, std::chrono::seconds(1))) {
    ::kill(child, SIGKILL);
    // SIGKILL cannot be caught, so this wait is mainly to reap the child; the error is returned
    // whatever it finds.
    Ended(child, std::chrono::seconds(5));
  }
  std::string what;
  if (listened) {
    // Listening is tested first, because a socket of its own shows that the child got past reading
    // the scenario.
    what = "it listened on " + socket + " but did not say it was ready";
  } else if (!scenario.empty()) {
    what = "it was still reading the scenario " + scenario + " (it listens on " + socket +
           " once the scenario is read)";
  } else {
    what = "it had not listened on " + socket + " yet";
  }
  return "the simulated service (pid " + std::to_string(child) + ") did not start within " +
         std::to_string(wait.limitMs) + " ms (QEL_SIM_START_MS): " + what + "; it was ended";
}

}  // namespace qelwlan
