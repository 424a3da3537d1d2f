#include "sim/say.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/settings.h"

namespace qel::sim {

namespace {

std::atomic<SayFunction> sayFunction{nullptr};

std::mutex sayMu;
unsigned long lostLines = 0;

// Writes `text` when standard error has room now, never waiting: a full
// pipe (a reader that stopped) must not stall the world's loop or keep the
// process from ending. A pipe that polls writable takes PIPE_BUF bytes
// without blocking; lines are shorter or lose their end.
bool WriteNow(const std::string& text) {
#if defined(_WIN32)
  return std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
#else
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  return ::write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

}  // namespace

void SetSayFunction(SayFunction say) { sayFunction.store(say); }

const char* ProgramName() { return platform::ProgramName(); }

void Say(const std::string& line) {
  if (const SayFunction say = sayFunction.load()) {
    say(line);
    return;
  }
  // One write per line, so that lines of two threads do not interleave; a
  // line standard error cannot take now is counted, and the count goes out
  // before the next line that can.
  std::string text = std::string(ProgramName()) + ": " + line;
  if (text.size() > 511) text.resize(511);
  text += '\n';
  std::lock_guard lock(sayMu);
  if (lostLines > 0) {
    const std::string lost = std::string(ProgramName()) + ": " + std::to_string(lostLines) +
                             " messages lost (standard error was full)\n";
    if (!WriteNow(lost)) {
      ++lostLines;
      return;
    }
    lostLines = 0;
  }
  if (!WriteNow(text)) ++lostLines;
}

}  // namespace qel::sim
