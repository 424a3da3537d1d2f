// Files: dispositions, share modes (in and across processes), appends,
// owner-only creation, links, temporary folder, handle validation.
#include "platform/posix/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/dospath.h"
#include "platform/posix/errors.h"
#include "platform/posix/utf.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own. Tests act on files through DOS paths from Dos() and
// the Win32-style calls, then check the result through dir_ with the standard library, so a
// mapping or I/O error can't hide itself.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::platform::ResetDriveMap();
    dir_ = fs::path(::testing::TempDir()) / ("files_test_" + std::to_string(getpid()));
    // Clears leftovers from an earlier run that had the same process id and ended before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An empty name yields the folder itself, which the dispositions table uses.
  std::u16string Dos(const std::string& name) const { return qel::platform::HostToDosPath((dir_ / name).string()); }
  // Binary mode keeps "\r\n" as stored. A file that can't be opened reads as an empty string.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The caller owns the returned handle and must close it. A failed open gives
  // INVALID_HANDLE_VALUE, with the reason in GetLastError().
  static HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // A failed ASSERT here leaves only this helper, and the calling test carries on.
  static void Write(HANDLE h, const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
  }

  fs::path dir_;
};

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;

// Sharing is checked in both directions: the first handle's share mode must allow the second's
// access, and the second's share mode must allow the access already held. With {W, SR, R, SR} the
// first allows reading, but the second doesn't allow the writer that is already there, so it is
// refused.
TEST_F(FilesTest, ShareModesBetweenHandles) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {W, 0, W, 0, false},              // the log's own open: a second writer is refused
      {W, 0, R, SR | SW, false},        // no sharing at all
      {W, SR, R, SR | SW, true},        // reader tolerated, and it tolerates the writer
      {W, SR, R, SR, false},            // reader refuses the writer that is already there
      {R, SR, W, SR | SW, false},       // existing reader refuses writers
      {R, SR, R, SR, true},
      {W, SR | SW, W, SR | SW, true},
      {R, SR | SW, W, SR | SW, true},
  };
  const std::u16string path = Dos("shared.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    // OPEN_ALWAYS creates the file for the first row and reuses it for the later ones.
    HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
    if (c.secondOpens) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
      CloseHandle(second);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
    // Sharing nothing, this open succeeds only if no earlier claim remains, including one from a
    // second open that was refused.
    HANDLE again = Open(path, W, 0, OPEN_EXISTING);  // everything released on close
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

// CREATE_ALWAYS empties an existing file, so the sharing check has to come before the truncation.
// Otherwise a refused call would still destroy the holder's data.
TEST_F(FilesTest, RefusedCreateAlwaysDoesNotTruncate) {
  const std::u16string path = Dos("keep.txt");
  HANDLE holder = Open(path, W, 0, CREATE_NEW);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Write(holder, "precious");
  EXPECT_EQ(Open(path, W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(holder);
  EXPECT_EQ(Slurp(dir_ / "keep.txt"), "precious");
}

// The child holds the file while the parent tries it. One pipe reports that the child's open is
// done, the other tells the child to end, so the order doesn't depend on timing.
TEST_F(FilesTest, SecondWriterInAnotherProcessIsRefused) {
  const std::u16string path = Dos("log.txt");
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = Open(path, W, 0, OPEN_ALWAYS);
    const char ok = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    // _exit skips the exit handlers and stdio buffers inherited from the parent's test run. Codes
    // 2 and 3 tell which pipe step failed.
    if (write(toParent[1], &ok, 1) != 1) _exit(2);
    char go = 0;
    // Blocks with the file still open until the parent has made its attempt.
    if (read(toChild[0], &go, 1) != 1) _exit(3);
    _exit(0);  // the process ending releases its handle
  }
  char ok = 0;
  ASSERT_EQ(read(toParent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(Open(path, W, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const char go = 'g';
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  int status = 0;
  // The child must be gone before the next open, since its exit is what releases the file.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  HANDLE h = Open(path, W, 0, OPEN_ALWAYS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// Rows share one folder and run in order: exists.txt keeps "abc" until the CREATE_ALWAYS row
// empties it, so that row must come after those expecting "abc". A successful open also sets the
// last error, to ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found a file.
TEST_F(FilesTest, DispositionsAndTheirLastError) {
  std::ofstream(dir_ / "exists.txt") << "abc";
  struct Case {
    const char* name;
    DWORD disposition;
    bool opens;
    DWORD lastError;
    // Null means the content isn't checked.
    const char* contentAfter;
  } cases[] = {
      {"exists.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "abc"},
      {"new1.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"exists.txt", OPEN_EXISTING, true, ERROR_SUCCESS, "abc"},
      {"missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"no/dir.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"no/dir.txt", OPEN_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"exists.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "abc"},
      {"new2.txt", CREATE_NEW, true, ERROR_SUCCESS, ""},
      {"exists.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"missing.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"", OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},  // the folder itself
      {"new3.txt", 0, false, ERROR_INVALID_PARAMETER, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " disposition " + std::to_string(c.disposition));
    // A value no row expects, so ERROR_SUCCESS shows that the open itself reset the last error.
    SetLastError(12345);
    HANDLE h = Open(Dos(c.name), W, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // Read before CloseHandle, which may change the last error.
    EXPECT_EQ(GetLastError(), c.lastError);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(Slurp(dir_ / c.name), c.contentAfter);
    }
  }
}

TEST_F(FilesTest, AppendAtEndAndReadBack) {
  const std::u16string path = Dos("append.log");
  for (const char* line : {"one\r\n", "two\r\n", "three\r\n"}) {
    HANDLE h = Open(path, W, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto size = static_cast<DWORD>(fs::file_size(dir_ / "append.log"));
    // A new handle starts at offset 0, so without this seek each line would overwrite the previous
    // one. The seek returns the new position, here the size before the write: 0, then 5, then 10.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), size);
    Write(h, line);
    CloseHandle(h);
  }
  EXPECT_EQ(Slurp(dir_ / "append.log"), "one\r\ntwo\r\nthree\r\n");

  HANDLE h = Open(path, R, SR, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 0;
  // With a high part given, the distance is 64 bits wide. Offset 5 is the "t" of "two".
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  // A negative distance without a high part counts backwards: 5 - 1 = 4, the "\n" ending the first
  // line.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 4u);
  // 4 - 100 would land before the start of the file. This refused seek and the next one must leave
  // the position at 4.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  // Reading from offset 4 of 17 bytes returns 13. Asking for 64 is still a success, with the
  // shorter count in got.
  EXPECT_EQ(std::string(buffer, got), "\ntwo\r\nthree\r\n");
  EXPECT_FALSE(WriteFile(h, "x", 1, &got, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

TEST_F(FilesTest, OwnerOnlyCreationAndFolders) {
  // With no umask, the modes checked below come from the creating calls alone and not from the
  // environment. The old mask returns once both items exist.
  const mode_t old = umask(0);
  HANDLE h = Open(Dos("private.txt"), W, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(CreateDirectoryW(Dos("Log").c_str(), nullptr));
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "private.txt").c_str(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so none of those may be set
  // either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir_ / "Log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  EXPECT_FALSE(CreateDirectoryW(Dos("Log").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A missing parent folder and an unmapped drive give the same error.
  EXPECT_FALSE(CreateDirectoryW(Dos("no/Log").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(CreateDirectoryW(u"Q:\\unmapped", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Following the links would let CREATE_ALWAYS empty target.txt and OPEN_ALWAYS create nowhere.txt.
// The checks after the loop show that neither happened.
TEST_F(FilesTest, SymbolicLinksAreNotFollowed) {
  std::ofstream(dir_ / "target.txt") << "target";
  fs::create_symlink(dir_ / "target.txt", dir_ / "link.txt");
  fs::create_symlink(dir_ / "nowhere.txt", dir_ / "dangling.txt");
  for (const char* name : {"link.txt", "dangling.txt"}) {
    for (DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{OPEN_ALWAYS}, DWORD{CREATE_ALWAYS}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(disposition));
      EXPECT_EQ(Open(Dos(name), W, 0, disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  }
  EXPECT_EQ(Slurp(dir_ / "target.txt"), "target");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
}

// On success the result is the length without the terminator. When the buffer is too small it is
// the size needed, terminator included, hence length + 1. The relative TMP is passed over in
// favour of TEMP.
TEST_F(FilesTest, TempPathSizesAndSources) {
  const std::string tmp = (dir_ / "t").string();
  const std::u16string expected = qel::platform::HostToDosPath(tmp) + u"\\";
  setenv("TMP", "relative/ignored", 1);
  setenv("TEMP", tmp.c_str(), 1);
  const auto length = static_cast<DWORD>(expected.size());
  WCHAR buffer[512];
  buffer[0] = u'#';
  EXPECT_EQ(GetTempPathW(0, nullptr), length + 1);
  EXPECT_EQ(GetTempPathW(length, buffer), length + 1);  // no room for the terminator
  // The marker is intact, so a call without enough room writes nothing to the start of the buffer.
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetTempPathW(length + 1, buffer), length);
  EXPECT_EQ(std::u16string(buffer), expected);

  unsetenv("TMP");
  unsetenv("TEMP");
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied first, because the pointer from getenv may not survive unsetenv.
  const std::string savedTmpdir = tmpdir != nullptr ? tmpdir : "";
  unsetenv("TMPDIR");
  // Without a setting: this user's own folder under /tmp, never /tmp itself.
  const std::u16string own = u"Z:\\tmp\\qel-" + qel::platform::Utf8ToUtf16(std::to_string(getuid())).value() + u"\\";
  EXPECT_EQ(GetTempPathW(512, buffer), own.size());
  EXPECT_EQ(std::u16string(buffer), own);
  struct stat st {};
  // The call must leave the folder in existence, open to its owner only.
  ASSERT_EQ(stat(("/tmp/qel-" + std::to_string(getuid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (tmpdir != nullptr) setenv("TMPDIR", savedTmpdir.c_str(), 1);
}

TEST_F(FilesTest, BadHandlesAreRefused) {
  HANDLE closed = Open(Dos("x.txt"), W, 0, CREATE_NEW);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));
  int local = 0;
  // A handle closed before, null, the invalid marker, and the address of an ordinary variable that
  // was never a handle. The casts give the list a single element type.
  for (HANDLE h : {closed, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, static_cast<HANDLE>(&local)}) {
    DWORD n = 99;
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(h, "a", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The count starts at 99, so zero shows that a refused write still resets it.
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ReadFile(h, &local, 1, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

}  // namespace
