// Process identity: executable path with truncation, module handles, ids.
#include "platform/posix/process.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

#include "platform/posix/dospath.h"
#include "platform/posix/errors.h"

namespace {

std::u16string ExpectedPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. A failure gives
  // an empty path, which the size check in the truncation test catches.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return qel::platform::HostToDosPath(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
}

TEST(Process, ModuleFileNameTruncatesAsWindows) {
  qel::platform::ResetDriveMap();
  const std::u16string full = ExpectedPath();
  // The case of size 4 must truncate, so the path has to be longer than that.
  ASSERT_GT(full.size(), 4u);
  ASSERT_EQ(full.substr(0, 3), u"Z:\\");
  const auto length = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD result;
    DWORD lastError;  // 0: untouched
  } cases[] = {
      {length + 10, length, 0}, {length + 1, length, 0}, {length, length, ERROR_INSUFFICIENT_BUFFER},
      {4, 4, ERROR_INSUFFICIENT_BUFFER}, {1, 1, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The four extra characters hold a marker that shows a write beyond the given size.
    std::u16string wide(c.size + 4, u'#');
    std::string narrow(c.size + 4, '#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide.data(), c.size), c.result);
    EXPECT_EQ(GetLastError(), c.lastError);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow.data(), c.size), c.result);
    EXPECT_EQ(GetLastError(), c.lastError);
    // One place goes to the terminator: size 4 keeps 3 characters, while length + 10 keeps the
    // whole path.
    const std::size_t kept = std::min<std::size_t>(c.size - 1, full.size());
    EXPECT_EQ(wide.substr(0, kept + 1), full.substr(0, kept) + u'\0');
    EXPECT_EQ(wide[kept + 1], u'#');  // nothing past the terminator
    // The executable's path is ASCII here, so the ANSI form matches byte for byte.
    EXPECT_EQ(narrow.substr(0, kept), std::string(full.begin(), full.begin() + static_cast<long>(kept)));
    EXPECT_EQ(narrow[kept], '\0');
  }
}

TEST(Process, ModuleHandles) {
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  const std::u16string full = ExpectedPath();
  std::u16string name = full.substr(full.find_last_of(u'\\') + 1);
  // Only ASCII letters change here, a (97) becoming A (65), which is enough to prove that the
  // lookup ignores case.
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  EXPECT_EQ(GetModuleHandleW(name.c_str()), self);  // any case
  EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  WCHAR buffer[MAX_PATH];
  // This expects the whole path, so the test binary has to lie at a path shorter than MAX_PATH.
  EXPECT_EQ(GetModuleFileNameW(self, buffer, MAX_PATH), full.size());
  // The address of a local variable stands for a handle that belongs to no module.
  int other = 0;
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&other), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  char narrow[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&other), narrow, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Process, Ids) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(mine, static_cast<DWORD>(syscall(SYS_gettid)));
  DWORD theirs = 0;
  // The two values start out different, so the equality below cannot hold unless the thread has
  // stored both.
  DWORD theirKernelId = 1;
  // Joining at once makes both results complete before they are read, and keeps the captured
  // locals alive while the thread runs.
  std::thread([&] {
    theirs = GetCurrentThreadId();
    theirKernelId = static_cast<DWORD>(syscall(SYS_gettid));
  }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs, theirKernelId);
}

}  // namespace
