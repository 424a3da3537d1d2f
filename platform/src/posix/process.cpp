// Process identity: the executable's DOS path and the process/thread ids.
#include "platform/posix/process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/codepage.h"
#include "platform/posix/dospath.h"
#include "platform/posix/errors.h"

namespace {

// Answers questions about the running process: its module handle, the DOS form of its executable's
// path, and its process and thread ids. The handle is just the address of a static object, used as
// a unique token and never read through. Path requests read /proc/self/exe afresh on each call.
// ModulePathFor does the checks for both file name functions; the wide one then copies the path
// directly, the narrow one converts it first, and both finish in CopyOut.
struct ProcessModule {
  int unused;
};
ProcessModule g_processModule;

HMODULE ProcessModuleHandle() { return reinterpret_cast<HMODULE>(&g_processModule); }

std::optional<std::u16string> ExecutableDosPath() {
  std::vector<char> buffer(4096);
  while (buffer.size() <= 65536) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long path without notice and adds no terminator, so a completely filled
    // buffer may be incomplete. The size doubles from 4096 up to 65536 before giving up.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::u16string dos = qel::platform::HostToDosPath(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (dos.empty()) return std::nullopt;
      return dos;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

// Copies with the truncation rule shared by both forms.
template <typename Char>
DWORD CopyOut(const Char* text, std::size_t length, Char* out, DWORD nSize) {
  // Nothing is written here, so out may be null; it also keeps nSize - 1 below from wrapping
  // around.
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Ten characters with nSize 8 store seven plus a terminator and return 8; seven characters fit
  // and return 7. A result equal to nSize therefore means the text was cut.
  if (length + 1 > nSize) {
    std::memcpy(out, text, (nSize - 1) * sizeof(Char));
    out[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(out, text, length * sizeof(Char));
  out[length] = 0;
  return static_cast<DWORD>(length);
}

bool IsProcessModule(HMODULE module) { return module == nullptr || module == ProcessModuleHandle(); }

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return ProcessModuleHandle();
  auto path = ExecutableDosPath();
  if (path) {
    // Without a backslash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // string.
    const std::u16string fileName = path->substr(path->find_last_of(u'\\') + 1);
    std::size_t i = 0;
    while (i < fileName.size() && lpModuleName[i] != 0 && FoldAscii(lpModuleName[i]) == FoldAscii(fileName[i])) ++i;
    // Both names must end together, so "tool" does not match "tool.exe".
    if (i == fileName.size() && lpModuleName[i] == 0) return ProcessModuleHandle();
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

namespace {

// The checks both forms share; the process module's DOS path, or nullopt with
// the last error set.
std::optional<std::u16string> ModulePathFor(HMODULE hModule, const void* buffer, DWORD nSize) {
  if (!IsProcessModule(hModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
  }
  // A null buffer with size 0 passes, and CopyOut then reports the insufficient buffer.
  if (buffer == nullptr && nSize != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  auto path = ExecutableDosPath();
  if (!path) SetLastError(ERROR_FILE_NOT_FOUND);
  return path;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  const auto path = ModulePathFor(hModule, lpFilename, nSize);
  if (!path) return 0;
  return CopyOut(path->data(), path->size(), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  const auto path = ModulePathFor(hModule, lpFilename, nSize);
  if (!path) return 0;
  const int wide = static_cast<int>(path->size());
  // This call only measures. The length is passed explicitly, so the count has no terminator;
  // CopyOut adds it.
  const int needed = WideCharToMultiByte(CP_ACP, 0, path->data(), wide, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;  // the conversion has set the last error
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, path->data(), wide, narrow.data(), needed, nullptr, nullptr) != needed) {
    return 0;
  }
  return CopyOut(narrow.data(), narrow.size(), lpFilename, nSize);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// This is the kernel's thread id, which for the main thread equals the process id.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
