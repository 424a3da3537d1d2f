// WinExec and SetCurrentDirectoryA on a POSIX host.
#include "platform/posix/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/posix/codepage.h"
#include "platform/posix/dospath.h"
#include "platform/posix/errors.h"
#include "platform/posix/utf.h"

// Starts programs and changes the working directory through Windows-style calls. WinExec converts
// the command line to UTF-16, splits off the program token, maps it to a host path and checks the
// file, then turns the tail into UTF-8 arguments and hands both to SpawnDetached. An errno from
// the check or the spawn goes through ErrnoToWinExec, and Fail sets the last error beside the
// returned code. SetCurrentDirectoryA shares the text and path conversion but maps errno by its
// own table.
extern char** environ;

namespace qel::platform {

namespace {

// "The directory name is invalid": the path names a file, not a folder.
constexpr DWORD kErrorDirectory = 267;
constexpr UINT kWinExecStarted = 33;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Asks for the size first, then converts. The length of -1 makes the count include the terminator,
// so "abc" needs 4 units and ends up as a string of 3, while an empty text gives an empty string
// and not nullopt.
std::optional<std::u16string> AnsiToWide(LPCSTR text) {
  const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed) != needed) return std::nullopt;
  wide.pop_back();  // the terminator
  return wide;
}

// The command line's program token and the tail after it.
struct Split {
  std::u16string_view program;
  std::u16string_view tail;
};

// A quoted token may contain blanks: "C:\a b\x.exe" 1 gives the program C:\a b\x.exe and a tail
// that still has its leading blank. Backslashes have no special meaning here, unlike in the tail.
Split SplitProgram(std::u16string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == u'"') {
    const std::size_t close = line.find(u'"', i + 1);
    // Without a closing quote the whole rest is the program and the tail is empty.
    if (close == std::u16string_view::npos) return {line.substr(i + 1), {}};
    return {line.substr(i + 1, close - i - 1), line.substr(close + 1)};
  }
  std::size_t end = i;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return {line.substr(i, end - i), line.substr(end)};
}

// Code 0 is WinExec's result for exhausted resources, but as a last error it would read as
// success, so ERROR_NOT_ENOUGH_MEMORY is stored instead.
UINT Fail(UINT code) {
  SetLastError(code == 0 ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY) : code);
  return code;
}

UINT ErrnoToWinExec(int error, const std::string& hostPath) {
  switch (error) {
    case ENOENT: {
      // A missing file in an existing folder, or a missing folder.
      const std::size_t slash = hostPath.rfind('/');
      // For "/prog" the slash is at 0 and the substring would be empty, so the root is named
      // explicitly. Without any slash the check below fails before stat and the result is
      // ERROR_PATH_NOT_FOUND.
      const std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
      struct stat st {};
      const bool folderExists =
          slash != std::string::npos && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      return folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return 0;
    default:  // EACCES, ENOEXEC, EISDIR, ETXTBSY, ...
      return ERROR_BAD_FORMAT;
  }
}

// The highest descriptor number a process can hold, for the fallback below.
unsigned DescriptorLimit() {
  constexpr rlim_t kCap = 1u << 16;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kCap) {
    return static_cast<unsigned>(kCap);
  }
  return static_cast<unsigned>(limit.rlim_cur);
}

// The started program inherits no descriptor of ours but the standard
// streams: every other one, whether or not its opener asked for it, is
// closed when the program is executed. Async-signal-safe.
void CloseOnExecAboveStandardStreams(unsigned limit) {
  // Marks the descriptors instead of closing them at once, so the report pipe can still carry an
  // execve error. The loop below runs only if this call fails.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (unsigned fd = 3; fd < limit; ++fd) {
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    // F_GETFD fails for numbers that are not open, and those are skipped.
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

// Runs `argv` detached (double fork: the grandchild is adopted by init and
// reaped there). Returns 0 once execve has succeeded, else its errno.
int SpawnDetached(const std::string& path, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Worked out before the fork, like argv, because the forked processes may neither allocate nor
  // call functions that are not async-signal-safe.
  const unsigned descriptorLimit = DescriptorLimit();

  int report[2];
  // Close-on-exec is what signals success: a successful execve closes the grandchild's write end
  // and the reader sees end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The signal mask survives execve, so signals blocked in the calling thread would otherwise
      // stay blocked in the new program.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      CloseOnExecAboveStandardStreams(descriptorLimit);
      ::execve(path.c_str(), argv.data(), environ);
      const int error = errno;
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      static_cast<void>(ignored);
      ::_exit(127);
    }
    // The second fork failed, so the child reports the error itself through the same pipe.
    if (grandchild < 0) {
      const int error = errno;
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      static_cast<void>(ignored);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps the intermediate child, which exits right after its fork; a signal may interrupt the
  // wait. The parent has closed its own write end by now, since otherwise the read below would
  // never reach end of file.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // End of file without data: the program has been executed.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

// Blanks separate arguments outside quotes. A pair of quotes with nothing between them still
// yields an empty argument, because the argument is pushed even when no character was added.
std::vector<std::u16string> SplitCommandLineArguments(std::u16string_view tail) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    if (i >= tail.size()) return args;
    std::u16string arg;
    bool quoted = false;
    while (i < tail.size() && (quoted || !IsBlank(tail[i]))) {
      std::size_t slashes = 0;
      while (i < tail.size() && tail[i] == u'\\') {
        ++slashes;
        ++i;
      }
      if (i < tail.size() && tail[i] == u'"') {
        // Backslashes are halved only before a quote: three of them and a quote give one backslash
        // and a literal quote, two and a quote give one backslash and a quote that opens or
        // closes.
        arg.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          arg.push_back(u'"');
        } else if (quoted && i + 1 < tail.size() && tail[i + 1] == u'"') {
          // A doubled quote inside quotes adds one quote and leaves the quoted state on.
          arg.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Not followed by a quote, backslashes stay as they are, so C:\dir\x needs no escaping.
        // They may have ended at a blank or at the end of the tail, hence the second check.
        arg.append(slashes, u'\\');
        if (i < tail.size() && (quoted || !IsBlank(tail[i]))) arg.push_back(tail[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace qel::platform

// Returns 33 once the program is executing; failures give codes below 32, the range WinExec
// callers test for. It does not wait for the program to finish.
UINT WinExec(LPCSTR cmdLine, UINT /*show*/) {
  using namespace qel::platform;
  if (cmdLine == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
  const std::optional<std::u16string> line = AnsiToWide(cmdLine);
  if (!line) return Fail(ERROR_FILE_NOT_FOUND);
  const Split split = SplitProgram(*line);
  if (split.program.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  const std::optional<std::string> hostPath = DosToHostPath(split.program);
  if (!hostPath || hostPath->empty() || hostPath->size() >= PATH_MAX) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }

  struct stat st {};
  // Reports a missing file before any process is forked.
  if (::stat(hostPath->c_str(), &st) != 0) return Fail(ErrnoToWinExec(errno, *hostPath));
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_BAD_FORMAT);

  // The program receives its host path, not the DOS spelling, as argument 0.
  std::vector<std::string> args{*hostPath};
  for (const std::u16string& wide : SplitCommandLineArguments(split.tail)) {
    std::optional<std::string> arg = Utf16ToUtf8(wide);
    if (!arg) return Fail(ERROR_BAD_FORMAT);
    args.push_back(std::move(*arg));
  }
  const int error = SpawnDetached(*hostPath, args);
  if (error != 0) return Fail(ErrnoToWinExec(error, *hostPath));
  return kWinExecStarted;
}

// The working directory belongs to the whole process, so a success affects relative paths in every
// thread. On failure it is unchanged and the last error tells why.
BOOL SetCurrentDirectoryA(LPCSTR path) {
  using namespace qel::platform;
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<std::u16string> wide = AnsiToWide(path);
  if (!wide) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const std::optional<std::string> hostPath = DosToHostPath(*wide);
  if (!hostPath) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::chdir(hostPath->c_str()) == 0) return TRUE;
  switch (errno) {
    case ENOENT:
      SetLastError(ERROR_FILE_NOT_FOUND);
      break;
    case ENOTDIR:
      SetLastError(kErrorDirectory);
      break;
    case EACCES:
      SetLastError(ERROR_ACCESS_DENIED);
      break;
    case ENAMETOOLONG:
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      break;
    default:
      SetLastError(ERROR_PATH_NOT_FOUND);
      break;
  }
  return FALSE;
}
