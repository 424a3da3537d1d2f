#include "port_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qel::vyr {

namespace {

#if defined(_WIN32)
// The Windows stand-in: binary, and not inherited by started programs.
constexpr int kTraceOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_BINARY | O_NOINHERIT;
#else
constexpr int kTraceOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
#endif

}  // namespace

PortTrace::PortTrace(const char* path) {
  if (path == nullptr || *path == '\0') return;
  fd_ = ::open(path, kTraceOpenFlags, 0600);
  if (fd_ < 0) std::fprintf(stderr, "vyr: cannot open trace %s: %s\n", path, std::strerror(errno));
}

PortTrace::~PortTrace() {
  if (fd_ >= 0) ::close(fd_);
}

void PortTrace::Write(const char* direction, std::uint32_t port, std::uint32_t value) const {
  if (fd_ < 0) return;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%s %04x %08x\n", direction,
                              static_cast<unsigned>(port), static_cast<unsigned>(value));
  if (n <= 0) return;
  // One write per line: with O_APPEND, lines of several processes never interleave.
  ssize_t written;
  do {
    written = ::write(fd_, line, static_cast<unsigned>(n));
  } while (written < 0 && errno == EINTR);
}

}  // namespace qel::vyr
