#include "sim/say.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/settings.h"

namespace qel::sim {

namespace {

std::atomic<SayFunction> sayFunction{nullptr};

}  // namespace

void SetSayFunction(SayFunction say) { sayFunction.store(say); }

const char* ProgramName() { return platform::ProgramName(); }

void Say(const std::string& line) {
  if (const SayFunction say = sayFunction.load()) {
    say(line);
    return;
  }
  // One write per line, so that lines of two threads do not interleave.
  std::fprintf(stderr, "%s: %s\n", ProgramName(), line.c_str());
}

}  // namespace qel::sim
