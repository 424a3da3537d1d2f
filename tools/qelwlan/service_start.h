// sim start's wait for the service it started: the ready line within a
// limit (QEL_SIM_START_MS), and what the service was doing when the limit
// passed.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>

namespace qelwlan {

struct ReadyLine {
  std::string said;       // what the service wrote ("ready\n", or why it did not start)
  bool timedOut = false;  // the limit passed before it closed the descriptor
  int limitMs = 0;
};

// Reads what the service writes to `fd` until it closes it, at most 32 KiB (the warnings of the start, then the ready line),
// for at most QEL_SIM_START_MS milliseconds.
ReadyLine WaitForReadyLine(int fd);

// Ends `child`, a service that did not say it was ready in time (SIGTERM,
// then SIGKILL after a second), so that no service is left that the user
// was told did not start; returns the error that says what it had not done:
// it had not listened on `socket` yet (it reads `scenario` first), or it
// listened and did not say it was ready. `forked` is the coarse real time
// just before the child was made.
std::string EndUnreadyService(pid_t child, const std::string& socket, const std::string& scenario,
                              const ReadyLine& wait, const timespec& forked);

}  // namespace qelwlan
