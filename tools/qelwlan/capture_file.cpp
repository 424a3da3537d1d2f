#include "capture_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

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
namespace {

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

}  // namespace

CaptureFile::CaptureFile(const std::string& path, const std::string& option)
    : path_(path), option_(option) {
  if (path == kStandardOutput) {
    path_ = "- (standard output)";
    owned_ = false;
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) FailRuntime(option + " -: there is no standard output");
    file_ = reinterpret_cast<std::intptr_t>(out);
#else
    file_ = STDOUT_FILENO;
#endif
    WriteHeader();
    return;
  }
  CheckWritablePath(path, option);
  const std::string named = option + " " + TerminalSafe(path) + ": ";
#ifdef _WIN32
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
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
    if (errno == ELOOP) FailUsage(named + "not a regular file (links are not followed)");
    FailRuntime(named + "cannot be written (" + std::strerror(errno) + ")");
  }
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FailUsage(named + "not a regular file (links are not followed)");
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    FailRuntime(named + "cannot be written (" + std::strerror(error) + ")");
  }
  file_ = fd;
#endif
  WriteHeader();
}

void CaptureFile::WriteHeader() {
  std::vector<std::uint8_t> header;
  PutLe32(header, 0xA1B2C3D4u);  // microsecond time stamps
  PutLe16(header, 2);             // format version 2.4
  PutLe16(header, 4);
  PutLe32(header, 0);  // time zone: UTC
  PutLe32(header, 0);  // accuracy of the time stamps
  PutLe32(header, kSnapshotLength);
  PutLe32(header, kLinkTypeIeee80211);
  WriteAll(header);
}

CaptureFile::~CaptureFile() {
  if (!owned_) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(file_));
#else
  ::close(static_cast<int>(file_));
#endif
}

void CaptureFile::Write(WallClock::time_point arrived, std::span<const std::uint8_t> frame) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(arrived.time_since_epoch()).count();
  const std::size_t kept = frame.size() < kSnapshotLength ? frame.size() : kSnapshotLength;
  std::vector<std::uint8_t> record;
  record.reserve(16 + kept);
  PutLe32(record, static_cast<std::uint32_t>(micros / 1000000));
  PutLe32(record, static_cast<std::uint32_t>(micros % 1000000));
  PutLe32(record, static_cast<std::uint32_t>(kept));
  // The frame lengths the library reports are 32-bit.
  PutLe32(record, static_cast<std::uint32_t>(frame.size()));
  record.insert(record.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(kept));
  WriteAll(record);
}

void CaptureFile::WriteAll(std::span<const std::uint8_t> bytes) {
  const std::string failed = option_ + " " + TerminalSafe(path_) + ": writing failed";
#ifdef _WIN32
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(file_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                 nullptr) ||
      written != bytes.size()) {
    FailRuntime(failed + " (Windows error " + std::to_string(GetLastError()) + ")");
  }
#else
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(file_), bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) FailRuntime(failed + " (" + std::strerror(n < 0 ? errno : EIO) + ")");
    done += static_cast<std::size_t>(n);
  }
#endif
}

}  // namespace qelwlan
