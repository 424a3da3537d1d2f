/*
 * Opens the output a command writes to and passes bytes straight to the system, with no buffer of
 * its own, so a follower can see each write as it is made. The constructor either leaves an open
 * descriptor or handle in `file_` or throws, so the writing methods need no check for an open
 * file.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "small_file.h"
#include "status.h"
#include "text.h"

namespace qelwlan {

OutputFile::OutputFile(const std::string& path, const std::string& option)
    : shown_(path), option_(option) {
  // Standard output is borrowed: clearing `owned_` keeps the destructor from closing it under the
  // rest of the program.
  if (path == kStandardOutput) {
    shown_ = "- (standard output)";
    owned_ = false;
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) FailRuntime(option + " -: there is no standard output");
    file_ = reinterpret_cast<std::intptr_t>(out);
#else
    file_ = STDOUT_FILENO;
#endif
    return;
  }
  CheckWritablePath(path, option);
  const std::string named = option + " " + TerminalSafe(path) + ": ";
#ifdef _WIN32
  // With an explicit length the count leaves out the terminating null; the wstring supplies that
  // itself.
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  // FILE_SHARE_READ lets another program read the file while it is being written.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FailRuntime(named + "cannot be written (Windows error " + std::to_string(GetLastError()) + ")");
  }
  file_ = reinterpret_cast<std::intptr_t>(file);
#else
  // O_NOFOLLOW: a link put there after the check is refused, not followed;
  // O_NONBLOCK: a pipe put there does not hang the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // ELOOP is O_NOFOLLOW meeting a link; ENXIO is a FIFO that has no reader.
    if (errno == ELOOP || errno == ENXIO) FailUsage(named + "not a regular file (links are not followed)");
    FailRuntime(named + "cannot be written (" + std::strerror(errno) + ")");
  }
  // The open descriptor is examined, not the path, so a swap in between changes nothing. The file
  // is emptied only after this, which is why the open has no O_TRUNC.
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FailUsage(named + "not a regular file (links are not followed)");
  }
  if (::ftruncate(fd, 0) != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(fd);
    FailRuntime(named + "cannot be written (" + std::strerror(error) + ")");
  }
  file_ = fd;
#endif
}

// Does not run when the constructor throws, which is why the constructor closes the descriptor
// itself on its failure paths.
OutputFile::~OutputFile() {
  if (!owned_) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(file_));
#else
  ::close(static_cast<int>(file_));
#endif
}

void OutputFile::Write(std::string_view text) {
  Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  const std::string failed = option_ + " " + TerminalSafe(shown_) + ": writing failed";
#ifdef _WIN32
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(file_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                 nullptr) ||
      written != bytes.size()) {
    FailRuntime(failed + " (Windows error " + std::to_string(GetLastError()) + ")");
  }
#else
  std::size_t done = 0;
  // A write may take only part of the bytes, so the rest is offered again from `done`.
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(file_), bytes.data() + done, bytes.size() - done);
    // EAGAIN comes from a non-blocking descriptor, such as a full pipe on standard output; the
    // write is repeated until there is room.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A return of 0 sets no errno, so it is reported as EIO.
    if (n <= 0) FailRuntime(failed + " (" + std::strerror(n < 0 ? errno : EIO) + ")");
    done += static_cast<std::size_t>(n);
  }
#endif
}

}  // namespace qelwlan
