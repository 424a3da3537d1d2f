// Reading a scenario file safely: only a regular file, never more than the
// limit, and never waiting for a writer that may not come.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/file_kind.h"
#include "sim/scenario.h"

namespace qel::sim {

namespace {

std::string TooLarge() {
  return "larger than " + std::to_string(limits::kMaxScenarioBytes / (1024 * 1024)) +
         " MiB, the most a scenario file may hold";
}

#if !defined(_WIN32)
std::string CannotRead(int error) {
  return std::string("cannot read scenario file (") + std::strerror(error) + ")";
}
#endif

}  // namespace

bool ReadScenarioFile(const std::string& path, std::string* text, std::string* error) {
#if defined(_WIN32)
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = ec ? "cannot read scenario file (" + ec.message() + ")" : "not a regular file";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read scenario file";
    return false;
  }
  std::string content(limits::kMaxScenarioBytes + 1, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(file.gcount()));
  if (file.bad()) {
    *error = "cannot read scenario file";
    return false;
  }
#else
  // Look before opening, so that opening has no effect on a device; check
  // again on what was opened, which may have been replaced meanwhile. A FIFO
  // opened without O_NONBLOCK would wait for a writer.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    *error = CannotRead(errno);
    return false;
  }
  if (!S_ISREG(before.st_mode)) {
    *error = std::string("not a regular file (it is ") + FileKindText(before.st_mode) + ")";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = CannotRead(errno);
    return false;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    *error = "not a regular file (it changed while it was opened)";
    return false;
  }
  // Read up to one byte beyond the limit, whatever size the file claims.
  std::string content;
  char buffer[65536];
  while (content.size() <= limits::kMaxScenarioBytes) {
    const std::size_t want = std::min(sizeof buffer, limits::kMaxScenarioBytes + 1 - content.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int e = errno;
      ::close(fd);
      *error = CannotRead(e);
      return false;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
#endif
  if (content.size() > limits::kMaxScenarioBytes) {
    *error = TooLarge();
    return false;
  }
  *text = std::move(content);
  return true;
}

std::string ScenarioFileError(const std::string& path, const std::string& what) {
  return "scenario " + path + ": " + what;
}

bool LoadScenarioFile(const std::string& path, ScenarioData* out, std::string* error) {
  std::string text;
  std::string what;
  if (!ReadScenarioFile(path, &text, &what) || !ParseScenario(text, out, &what)) {
    if (error != nullptr) *error = ScenarioFileError(path, what);
    return false;
  }
  return true;
}

}  // namespace qel::sim
