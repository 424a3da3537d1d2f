#include "core/Log.h"

#include <ctime>

#include "core/Bytes.h"
#include "core/LastError.h"
#include "core/Library.h"

const WCHAR* const StatusNames[QELWLANERR_COUNT] = {
    TEXT("QELWLANERR_OK"),          TEXT("QELWLANERR_WL"),
    TEXT("QELWLANERR_PRIVILEGE"),   TEXT("QELWLANERR_DEVICE"),
    TEXT("QELWLANERR_NULL"),        TEXT("QELWLANERR_MEM"),
    TEXT("QELWLANERR_ARG"),         TEXT("QELWLANERR_BUFTOOLONG"),
    TEXT("QELWLANERR_BUFOVERFLOW"), TEXT("QELWLANERR_NORESOURCE"),
    TEXT("QELWLANERR_INIT"),        TEXT("QELWLANERR_UNSUPPORTED"),
    TEXT("QELWLANERR_BADSTATE"),    TEXT("QELWLANERR_TIMEOUT"),
    TEXT("QELWLANERR_ABORT"),       TEXT("QELWLANERR_FC"),
    TEXT("QELWLANERR_FT"),          TEXT("QELWLANERR_DATA"),
    TEXT("QELWLANERR_INTERFACE_IN_USE"),
};

const WCHAR* StatusName(QELWLAN_STATUS code) {
  return code < QELWLANERR_COUNT ? StatusNames[code] : TEXT("QELWLANERR_(unknown)");
}

DWORD ReadLogSwitch() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Quenvale\\802.11"), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return 0;
  }
  // The value's type is deliberately not asked for: any value of at most four
  // bytes that are not all zero switches logging on.
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof(data);
  const LSTATUS status = RegQueryValueExW(key, TEXT("EnableFileLog"), nullptr, nullptr, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return 0;
  return qel::wlanapi::ReadLe32(data) != 0 ? 1u : 0u;
}

namespace qel::wlanapi::log {

std::atomic<LONG> g_enabled{0};

namespace {

constexpr WCHAR kCr = u'\r';
constexpr WCHAR kLf = u'\n';
// UTF-8 as the ANSI code page takes up to three bytes per UTF-16 unit.
constexpr std::size_t kAnsiBytes = kLineChars * 3;

// Executable file name (after the last backslash) and process id; runs on
// the loading thread with the first line, before any other thread logs.
void SetUpProcessIdentity(LibraryContext& lib) {
  WCHAR path[kPathChars] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(kPathChars));
  path[length < kPathChars ? length : kPathChars - 1] = 0;
  const WCHAR* name = wcsrchr(path, u'\\');
  name = name != nullptr ? name + 1 : path;
  wcsncpy_s(lib.ProcessName, kPathChars, name, kPathChars - 1);
  lib.ProcessId = GetCurrentProcessId();
}

// Builds <temp>Log\<LogFileName> once; stays empty (and is tried again with
// the next line) when the temporary directory cannot be had.
void SetUpLogFilePath(LibraryContext& lib) {
  WCHAR path[sizeof(lib.LogFilePath) / sizeof(WCHAR)] = {};
  const DWORD length = GetTempPathW(static_cast<DWORD>(kPathChars), path);
  if (length == 0 || length >= kPathChars) return;
  const std::size_t room = sizeof(path) / sizeof(WCHAR);
  if (wcscat_s(path, room, TEXT("Log")) != 0) return;
  CreateDirectoryW(path, nullptr);  // exists after the first run; result not needed
  if (wcscat_s(path, room, TEXT("\\")) != 0 || wcscat_s(path, room, lib.LogFileName) != 0) {
    return;
  }
  wcscpy_s(lib.LogFilePath, room, path);
}

// The line in the ANSI code page. When the conversion fails (this thread
// cannot open the page's converter), each character outside ASCII is
// written as the default character '?', as a character the page lacks is:
// the log loses a line only when its file cannot be written.
std::size_t ToAnsi(const WCHAR* line, std::size_t lineLength, char* bytes, std::size_t room) {
  const int converted = WideCharToMultiByte(CP_ACP, 0, line, static_cast<int>(lineLength), bytes,
                                            static_cast<int>(room), nullptr, nullptr);
  if (converted > 0) return static_cast<std::size_t>(converted);
  std::size_t n = 0;
  for (std::size_t i = 0; i < lineLength && n < room; ++i) {
    const WCHAR c = line[i];
    // A surrogate pair is one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < lineLength && line[i + 1] >= 0xDC00 &&
        line[i + 1] <= 0xDFFF) {
      ++i;
    }
    bytes[n++] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  return n;
}

void AppendToFile(LibraryContext& lib, const WCHAR* line, std::size_t lineLength) {
  EnterCriticalSection(&lib.LogLock);
  if (lib.LogFileName[0] != 0) {
    if (lib.LogFilePath[0] == 0) SetUpLogFilePath(lib);
    if (lib.LogFilePath[0] != 0) {
      HANDLE file = CreateFileW(lib.LogFilePath, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        SetFilePointer(file, 0, nullptr, FILE_END);
        char bytes[kAnsiBytes];
        const std::size_t converted = ToAnsi(line, lineLength, bytes, sizeof(bytes));
        DWORD written = 0;
        WriteFile(file, bytes, static_cast<DWORD>(converted), &written, nullptr);
        CloseHandle(file);
      }
    }
  }
  LeaveCriticalSection(&lib.LogLock);
}

}  // namespace

std::size_t TrimAndEndLine(WCHAR* message) {
  std::size_t length = wcsnlen(message, kMessageChars);
  while (length > 0 && iswspace(message[length - 1])) --length;
  message[length++] = kCr;
  message[length++] = kLf;
  message[length] = 0;
  return length;
}

std::size_t ComposeLine(WCHAR* line, const WCHAR* timeText, DWORD threadId,
                        const WCHAR* processName, DWORD processId, const WCHAR* message) {
  // Room kept for at least CR LF and the terminator behind the fixed fields.
  constexpr std::size_t kTail = 3;
  const int printed = _snwprintf(line, kLineChars - kTail, TEXT("%s\ttid-%d\t%s-%d\t"), timeText,
                                 threadId, processName, processId);
  std::size_t length = printed < 0 ? kLineChars - kTail : static_cast<std::size_t>(printed);
  if (length > kLineChars - kTail) length = kLineChars - kTail;

  std::size_t body = wcsnlen(message, kLineChars);
  if (body >= 2 && message[body - 2] == kCr && message[body - 1] == kLf) body -= 2;
  const std::size_t room = kLineChars - kTail - length;
  if (body > room) body = room;  // shorten the message, never the buffer
  for (std::size_t i = 0; i < body; ++i) line[length + i] = message[i];
  length += body;
  line[length++] = kCr;
  line[length++] = kLf;
  line[length] = 0;
  return length;
}

void SetEnabledForTesting(bool enabled) {
  LibraryContext& lib = Library();
  if (enabled && lib.ProcessName[0] == 0) SetUpProcessIdentity(lib);
  g_enabled.store(enabled ? 1 : 0, std::memory_order_release);
}

}  // namespace qel::wlanapi::log

void LogMessageV(const WCHAR* format, va_list args) {
  using namespace qel::wlanapi::log;
  LibraryContext& lib = Library();
  if (!IsEnabled() || format == nullptr) return;
  // A caller may log between a failed request and decoding its error; every
  // call below (module name, time, opening the file, which sets 183 when it
  // exists) may change the thread's last error, so the line leaves the
  // caller's as it found it.
  const qel::wlanapi::LastErrorKeeper keep;

  // A zero fill makes whatever the formatter wrote before an error readable.
  WCHAR message[kLineChars] = {};
  _vsnwprintf(message, kMessageChars, format, args);
  message[kMessageChars] = 0;
  TrimAndEndLine(message);

  if (lib.ProcessName[0] == 0) SetUpProcessIdentity(lib);

  WCHAR timeText[kTimeChars] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_s(&local, &now) != 0 ||
      wcsftime(timeText, kTimeChars, TEXT("%H:%M:%S, %a, %b %d, %y"), &local) == 0) {
    timeText[0] = 0;
  }

  WCHAR line[kLineChars];
  const std::size_t length = ComposeLine(line, timeText, GetCurrentThreadId(), lib.ProcessName,
                                         lib.ProcessId, message);
  AppendToFile(lib, line, length);
}

void qel::wlanapi::log::WriteLine(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(format, args);
  va_end(args);
}
