// Files over POSIX descriptors, with Windows dispositions, share modes and
// error codes.
//
// Share modes: each handle holds shared open-file-description locks on four
// bytes far past any real data: "has read access", "has write access",
// "refuses readers", "refuses writers". It takes its own bytes first and then
// looks for a conflicting holder of the opposite byte; if two opens race,
// both see each other and both fail, never both succeed. The locks are
// advisory, so only handles made by this layer (in any process) obey them.
#include "platform/posix/files.h"
#include "platform/posix/user_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/dospath.h"
#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/settings.h"

#ifndef ERROR_GEN_FAILURE
// Implements Windows file calls on POSIX descriptors. CreateFileW turns a DOS path into a host
// path, opens it, claims the share mode through locks, truncates if asked, and stores a File in
// the handle table. The later calls look that File up again by handle, and CloseHandle drops the
// table's reference. Failures are reported through the per-thread last error, with errno
// translated to Windows codes on the way. The order inside CreateFileW matters: the share check
// must come before truncation, and errno must be saved before close can change it.
#define ERROR_GEN_FAILURE 31
#endif

namespace {

using qel::platform::DosToHostPath;
using qel::platform::HostToDosPath;

constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;
constexpr DWORD kFileAppendData = 0x0004;
constexpr std::size_t kMaxEnvPath = 4096;

// Offsets from kLockBase. The first two say what a handle does and the last two what it refuses,
// so each has an opposite to probe for.
enum LockByte : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };
// Leaves room for the lock bytes below the largest offset, so that kLockBase plus a LockByte
// cannot overflow off_t.
constexpr off_t kLockBase = std::numeric_limits<off_t>::max() - 16;

// Owns the descriptor and closes it when the last shared pointer goes, which also releases its
// share locks. The access flags record what the caller asked for, since a write-only handle has a
// descriptor open for reading too.
class File final : public qel::platform::KernelObject {
 public:
  File(int fd, bool canRead, bool canWrite) : fd_(fd), canRead_(canRead), canWrite_(canWrite) {}
  ~File() override { close(fd_); }
  int fd() const { return fd_; }
  bool canRead() const { return canRead_; }
  bool canWrite() const { return canWrite_; }
  std::mutex& positionMutex() { return positionMutex_; }

 private:
  int fd_;
  bool canRead_;
  bool canWrite_;
  // SetFilePointer holds this from reading the base offset to the final seek, so two relative
  // moves of 10 made at once advance the position by 20.
  std::mutex positionMutex_;
};

// The lock is shared, so many handles can hold the same byte; a conflict is found only by
// OthersHold. It fails at once rather than waiting, and needs a descriptor open for reading.
bool TakeLock(int fd, LockByte byte) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another open file description holds `byte`.
bool OthersHold(int fd, LockByte byte) {
  // Asks whether a write lock could be placed, since that clashes with another holder's shared
  // lock. Locks of this same open file description do not clash, so the caller's own bytes are not
  // reported. The zeroed struct also gives l_pid the 0 that these lock commands require.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kLockBase + byte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: refuse rather than share
  return probe.l_type != F_UNLCK;
}

// Suppose one handle reads and shares only reading: it holds kHasRead and kDeniesWrite. A second
// open for writing takes kHasWrite, finds kDeniesWrite held and is refused, whereas a second
// reader with the same share mode passes. On failure the locks already taken stay until the caller
// closes the descriptor.
bool ApplyShareMode(int fd, bool read, bool write, DWORD share) {
  const bool deniesRead = (share & FILE_SHARE_READ) == 0;
  const bool deniesWrite = (share & FILE_SHARE_WRITE) == 0;
  if ((read && !TakeLock(fd, kHasRead)) || (write && !TakeLock(fd, kHasWrite)) ||
      (deniesRead && !TakeLock(fd, kDeniesRead)) || (deniesWrite && !TakeLock(fd, kDeniesWrite))) {
    return false;
  }
  if (read && OthersHold(fd, kDeniesRead)) return false;
  if (write && OthersHold(fd, kDeniesWrite)) return false;
  if (deniesRead && OthersHold(fd, kHasRead)) return false;
  if (deniesWrite && OthersHold(fd, kHasWrite)) return false;
  return true;
}

bool ParentExists(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A path directly under the root, such as "/a", has its slash at 0, where substr would give an
  // empty parent.
  const std::string parent = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  struct stat st {};
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` matters only for ENOENT, where Windows tells a missing file from a missing folder. The
// errno value comes in as an argument because the stat in ParentExists may overwrite errno.
DWORD ErrnoToError(int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // a symbolic link where the file should be: never followed
    case EROFS:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Measures the string with a limit of 32767 characters, so an overlong or unterminated name is not
// walked without end. Null, too long and unmappable names all give nullopt.
std::optional<std::string> HostPathOf(LPCWSTR dosPath) {
  if (dosPath == nullptr) return std::nullopt;
  std::size_t n = 0;
  while (dosPath[n] != 0) {
    if (++n > 32767) return std::nullopt;
  }
  return DosToHostPath(std::u16string_view(dosPath, n));
}

// O_NOFOLLOW refuses a link only as the last component; links in parent folders are still
// followed. New files get read and write permission for the owner alone, and the descriptor is not
// passed on to executed programs.
int OpenNoFollow(const std::string& path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::shared_ptr<File> FileOf(HANDLE handle) { return qel::platform::LookupHandleAs<File>(handle); }

}  // namespace

// Tries the settings in order and takes the first absolute one that a mapped drive covers. On
// success the result is the length without the terminator; with a small or null buffer it is the
// size needed, terminator included. For "Z:\tmp\" those are 7 and 8.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::u16string dos;
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    const auto value = qel::platform::SettingIfSet(name);
    if (!value || value->front() != '/' || value->size() > kMaxEnvPath) continue;
    dos = HostToDosPath(value->c_str());
    if (!dos.empty()) break;
  }
  // Without a setting, a folder of this user's own, as the system's temporary
  // folder is per user on Windows; /tmp itself would let other users plant
  // files where this user's programs write.
  if (dos.empty()) {
    const std::string folder = qel::platform::PrivateTempFolder();
    if (!folder.empty()) dos = HostToDosPath(folder);
  }
  if (dos.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (dos.back() != u'\\') dos.push_back(u'\\');
  const auto length = static_cast<DWORD>(dos.size());
  if (nBufferLength < length + 1 || lpBuffer == nullptr) return length + 1;
  std::memcpy(lpBuffer, dos.data(), dos.size() * sizeof(char16_t));
  lpBuffer[length] = 0;
  return length;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
  auto host = HostPathOf(lpPathName);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(host->c_str(), S_IRWXU) == 0) return TRUE;
  const int err = errno;
  // An existing name needs ERROR_ALREADY_EXISTS here, where ErrnoToError would give
  // ERROR_FILE_EXISTS. ENOENT from mkdir concerns the parent folder, so it maps straight to a
  // missing path.
  SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS
               : err == ENOENT ? ERROR_PATH_NOT_FOUND
                               : ErrnoToError(err, *host));
  return FALSE;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
  const bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | kFileReadData)) != 0;
  const bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | kFileWriteData | kFileAppendData)) != 0;
  // The range test relies on the five dispositions being consecutive values. Truncating needs
  // write access, so it is refused before anything is opened.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwCreationDisposition == TRUNCATE_EXISTING && !write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto host = HostPathOf(lpFileName);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Writers open read-write so that the share locks (shared read locks) can be taken.
  const int mode = write ? O_RDWR : O_RDONLY;

  int fd = -1;
  // Becomes false only when an exclusive create succeeded, so it decides both the truncation and
  // the ERROR_ALREADY_EXISTS report below.
  bool existed = true;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      fd = OpenNoFollow(*host, mode | O_CREAT | O_EXCL);
      existed = false;
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = OpenNoFollow(*host, mode);
      break;
    default:  // CREATE_ALWAYS, OPEN_ALWAYS: learn whether the file was there, without a race
      // If the file is absent, an exclusive create is tried; EEXIST then means someone else made
      // it in between, so the plain open is tried again. The limit of 8 stops an endless chase
      // when a file keeps appearing and vanishing.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = OpenNoFollow(*host, mode);
        if (fd >= 0 || errno != ENOENT) break;
        fd = OpenNoFollow(*host, mode | O_CREAT | O_EXCL);
        if (fd >= 0) existed = false;
        else if (errno != EEXIST) break;
      }
      break;
  }
  if (fd < 0) {
    SetLastError(ErrnoToError(errno, *host));
    return INVALID_HANDLE_VALUE;
  }

  struct stat st {};
  // A directory can be opened read-only on POSIX, so it has to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Only regular files take part in share modes; devices and pipes skip both the locks and the
  // truncation.
  if (S_ISREG(st.st_mode) && !ApplyShareMode(fd, read, write, dwShareMode)) {
    close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Truncate only once the share check has passed, so a refused open changes nothing.
  const bool truncate = dwCreationDisposition == TRUNCATE_EXISTING ||
                        (dwCreationDisposition == CREATE_ALWAYS && existed);
  if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    const int err = errno;
    close(fd);
    SetLastError(ErrnoToError(err, *host));
    return INVALID_HANDLE_VALUE;
  }
  if ((dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  HANDLE handle = qel::platform::InsertHandle(std::make_shared<File>(fd, read, write));
  // These two dispositions succeed on an existing file yet still set ERROR_ALREADY_EXISTS, which
  // is how a caller learns that the file was there.
  const bool reportExisting =
      existed && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part, the low half is taken as unsigned so that its sign cannot spill into the
  // upper bits: high 1 and low 0 give 4294967296, high -1 and low -16 give -16. Without one, the
  // low part is itself a signed distance.
  const std::int64_t distance =
      lpDistanceToMoveHigh != nullptr
          ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh))
                                       << 32) |
                                      static_cast<std::uint32_t>(lDistanceToMove))
          : static_cast<std::int64_t>(lDistanceToMove);
  std::lock_guard lock(file->positionMutex());
  std::int64_t base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    base = lseek(file->fd(), 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    struct stat st {};
    base = fstat(file->fd(), &st) == 0 ? st.st_size : -1;
  } else if (dwMoveMethod != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetLastError(ERROR_INVALID_FUNCTION);  // not a seekable file
    return INVALID_SET_FILE_POINTER;
  }
  // The limit is tested by subtraction, because adding first could overflow. A negative distance
  // cannot overflow, as the base is at least 0 here.
  if ((distance > 0 && base > std::numeric_limits<std::int64_t>::max() - distance) ||
      (distance < 0 && base + distance < 0)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = base + distance;
  // Without a high part the result must fit the single 32-bit return value.
  if (lpDistanceToMoveHigh == nullptr && target > static_cast<std::int64_t>(0xFFFFFFFEu)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_FUNCTION);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
  const auto low = static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
  // A low part equal to the failure value is told apart by a clear last error.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               void* lpOverlapped) {
  // Cleared before any check, so every failure that wrote nothing reports 0.
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Overlapped calls are refused, as the loop below uses the descriptor's own position. A null
  // buffer is allowed for zero bytes, which then succeeds without writing.
  if (lpOverlapped != nullptr || lpNumberOfBytesWritten == nullptr ||
      (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->canWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const auto* bytes = static_cast<const unsigned char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    // A write may take fewer bytes than asked: if 6 of 10 go out, the next turn sends 4 from
    // offset 6. After an error the caller still learns how many were written.
    const ssize_t n = write(file->fd(), bytes + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *lpNumberOfBytesWritten = done;
      SetLastError(ErrnoToError(errno, std::string()));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              void* lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpOverlapped != nullptr || lpNumberOfBytesRead == nullptr ||
      (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Checked by flag because a handle opened only for writing has a descriptor that could be read.
  if (!file->canRead()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto* bytes = static_cast<unsigned char*>(lpBuffer);
  DWORD done = 0;
  // Short reads are continued until the request is filled or the end is reached, so a count of 0
  // with TRUE means end of file when bytes were asked for.
  while (done < nNumberOfBytesToRead) {
    const ssize_t n = read(file->fd(), bytes + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *lpNumberOfBytesRead = done;
      SetLastError(ErrnoToError(errno, std::string()));
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  *lpNumberOfBytesRead = done;
  return TRUE;
}

// Takes the handle out of the table at once, but a call on another thread that already looked the
// File up keeps the descriptor open until it returns.
BOOL CloseHandle(HANDLE hObject) {
  if (!qel::platform::RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
