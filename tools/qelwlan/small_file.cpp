/*
 * Reads a whole file of bounded size and replaces a file through a temporary one beside it, once
 * for Windows and once for POSIX. The readers open the path first and then judge the open handle
 * or descriptor, so the check and the bytes concern the same file. The writers check the path,
 * fill and flush the temporary file, and move it over the target only when the earlier steps
 * succeeded. FailUsage and FailRuntime throw, so an open handle is closed before either is called.
 */
#include "small_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "status.h"
#include "text.h"

namespace qelwlan {
namespace {

// The path is escaped because the message ends up on a terminal, where a control character in a
// file name would act; the option is inserted as it stands.
std::string Named(const std::string& option, const std::string& path) {
  return option + " " + TerminalSafe(path) + ": ";
}

}  // namespace

#ifdef _WIN32

namespace {

// Command-line text on Windows is in the ANSI code page.
std::wstring Wide(const std::string& text) {
  // The first call only measures. With the length passed explicitly the count includes no
  // terminating null, so it fits the string exactly; empty text or a failed conversion gives an
  // empty result.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WindowsError(DWORD error) { return "Windows error " + std::to_string(error); }

}  // namespace

std::vector<std::uint8_t> ReadSmallFile(const std::string& path, std::size_t maxBytes,
                                        const std::string& option) {
  // A reparse point (symbolic link, junction) is opened as itself and refused.
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Read before the message is built, since the calls behind it may overwrite the last error.
    const DWORD error = GetLastError();
    FailUsage(Named(option, path) +
              (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::string("no such file")
                   : "cannot be read (" + WindowsError(error) + ")"));
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  // The order matters: `info` holds attributes only after the query in the middle succeeded, and
  // the query is made only for a disk file.
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (!regular) {
    CloseHandle(file);
    FailUsage(Named(option, path) + "not a regular file (links are not followed)");
  }
  // One byte more than allowed: with a limit of 100 the buffer takes 101, and a filled 101st byte
  // proves the file too long without reading the rest.
  std::vector<std::uint8_t> bytes(maxBytes + 1);
  std::size_t have = 0;
  DWORD got = 0;
  while (have < bytes.size() &&
         ReadFile(file, bytes.data() + have, static_cast<DWORD>(bytes.size() - have), &got, nullptr) &&
         got > 0) {
    have += got;
  }
  CloseHandle(file);
  if (have > maxBytes) FailUsage(Named(option, path) + "larger than " + std::to_string(maxBytes) + " bytes");
  bytes.resize(have);
  return bytes;
}

void CheckWritablePath(const std::string& path, const std::string& option) {
  if (path.empty()) FailUsage(option + ": an empty path");
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;  // a new file
  // These are the attributes of the entry itself, so a link shows as a reparse point even when it
  // leads to a regular file.
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    FailUsage(Named(option, path) + "not a regular file (links are not followed)");
  }
}

void WriteSmallFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    const std::string& option) {
  // This also stops an empty path, from which a temporary name could still be built.
  CheckWritablePath(path, option);
  const std::wstring target = Wide(path);
  // For "a.bin" and process 1234 this is "a.bin.1234.tmp": in the same folder, so the later move
  // is a rename within one volume.
  const std::wstring temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  // CREATE_NEW: never opens what another program put at the temporary name.
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // An entry that already has the temporary name also ends here, and is not deleted, because this
  // call did not create it.
  if (file == INVALID_HANDLE_VALUE) {
    FailRuntime(Named(option, path) + "cannot be written (" + WindowsError(GetLastError()) + ")");
  }
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(file);
  // CloseHandle stands first so that it runs even after a failed write. The file was opened
  // without sharing, so it must be closed before it can be moved.
  ok = CloseHandle(file) && ok;
  if (ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD error = GetLastError();
  DeleteFileW(temp.c_str());
  FailRuntime(Named(option, path) + "cannot be written (" + WindowsError(error) + ")");
}

#else

std::vector<std::uint8_t> ReadSmallFile(const std::string& path, std::size_t maxBytes,
                                        const std::string& option) {
  // O_NOFOLLOW: a symbolic link is refused (ELOOP), not followed; O_NONBLOCK:
  // a pipe at the path cannot hold the open up before it is refused below.
  int fd;
  // A signal can interrupt the open before it has done anything; that is no failure, so it is
  // tried again.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved at once: building the message may change errno.
    const int error = errno;
    FailUsage(Named(option, path) + (error == ENOENT  ? std::string("no such file")
                                     : error == ELOOP ? std::string("a symbolic link (links are not followed)")
                                                      : std::string(std::strerror(error))));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FailUsage(Named(option, path) + "not a regular file");
  }
  // Read one byte beyond the limit: the size may change while we read.
  std::vector<std::uint8_t> bytes(maxBytes + 1);
  std::size_t have = 0;
  // A read may deliver less than asked for, so the loop goes on until the end of the file or a
  // full buffer.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      FailUsage(Named(option, path) + std::strerror(error));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (have > maxBytes) FailUsage(Named(option, path) + "larger than " + std::to_string(maxBytes) + " bytes");
  // Cuts the buffer to what was read; an empty file gives an empty vector, not an error.
  bytes.resize(have);
  return bytes;
}

namespace {

// The mode to give the new file: an existing file's own, else owner-only.
mode_t CheckedMode(const std::string& path, const std::string& option) {
  if (path.empty()) FailUsage(option + ": an empty path");
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and hide it from the test below.
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOENT also covers a missing parent folder, which passes here and fails later in mkstemp.
    if (errno == ENOENT) return S_IRUSR | S_IWUSR;
    FailRuntime(Named(option, path) + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) FailUsage(Named(option, path) + "a symbolic link (links are not followed)");
  if (!S_ISREG(st.st_mode)) FailUsage(Named(option, path) + "not a regular file");
  // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

}  // namespace

void CheckWritablePath(const std::string& path, const std::string& option) {
  // Only the exceptions matter here; the mode is for WriteSmallFile.
  CheckedMode(path, option);
}

void WriteSmallFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    const std::string& option) {
  const mode_t mode = CheckedMode(path, option);
  // mkstemp creates the temporary file exclusively (O_EXCL): nothing planted
  // at its name is opened. rename() then replaces the entry at `path`
  // itself; a link put there meanwhile is replaced, not written through.
  std::string temp = path + ".XXXXXX";
  // mkstemp writes the chosen name over the X's in `temp`, which rename and unlink then use.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) FailRuntime(Named(option, path) + "cannot be written (" + std::strerror(errno) + ")");
  // mkstemp creates the file owner-only; the final mode is set before any data goes in. From here
  // on `error` keeps the first failure, and the later steps depend on it being 0.
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  for (std::size_t done = 0; error == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as EIO; otherwise the loop could repeat forever without
    // progress.
    if (n <= 0) error = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed in every case, but its error counts only when nothing failed earlier.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) == 0) return;
  // Still 0 here means that rename failed; its errno is taken before unlink can change it.
  if (error == 0) error = errno;
  ::unlink(temp.c_str());
  FailRuntime(Named(option, path) + "cannot be written (" + std::strerror(error) + ")");
}

#endif

}  // namespace qelwlan
