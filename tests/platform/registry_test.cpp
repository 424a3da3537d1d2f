// Registry file: value types, raw bytes, sizes and the Windows status codes.
#include "platform/posix/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The path leaves out the root, which the tests pass as a handle. The files below spell the first
// part SOFTWARE, so opening it also relies on key names ignoring case.
constexpr const char16_t* kKey = u"Software\\Quenvale\\802.11";

// Points the registry at a temporary file through QEL_REGISTRY_FILE. The process id in the name
// keeps test processes running side by side from sharing a file, and a test that never calls Write
// runs with no file there.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "registry_test_" + std::to_string(getpid()) + ".reg";
    setenv("QEL_REGISTRY_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    unsetenv("QEL_REGISTRY_FILE");
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // next registry call finds the full contents. Binary mode keeps the line endings as given.
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  // Asks twice, as Windows callers do: a null buffer yields the size, then a buffer of that size
  // takes the bytes. A first call that fails returns no bytes and leaves its code in status.
  static std::vector<BYTE> Query(HKEY key, const char16_t* name, DWORD* type, LSTATUS* status) {
    DWORD size = 0;
    *status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (*status != ERROR_SUCCESS) return {};
    std::vector<BYTE> data(size);
    *status = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    data.resize(size);
    return data;
  }

  std::string path_;
};

// One line for each form the reader has to handle. The number in hex(...) is the value type in
// hexadecimal, so b is 11, REG_QWORD, and 7 is REG_MULTI_SZ. A backslash at the end of a line
// continues the list on the next one. Gone is set and then removed by the minus sign. Bad has nine
// digits where a DWORD holds eight, and AlsoBad has a pair that is not hexadecimal.
const std::string kFile =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; the driver's switches\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenvale\\802.11]\r\n"
    "\"EnableFileLog\"=dword:0000000a\r\n"
    "\"Zero\"=\"0\"\r\n"
    "\"Text\"=\"a\\\\b \\\"q\\\" \xc3\xa9\"\r\n"
    "\"Blob\"=hex:01,02,ff\r\n"
    "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,\\\r\n"
    "   00,00\r\n"
    "\"Empty\"=hex:\r\n"
    "\"Gone\"=dword:1\r\n"
    "\"Gone\"=-\r\n"
    "\"Bad\"=dword:123456789\r\n"
    "\"AlsoBad\"=hex:1,zz\r\n"
    "@=\"default\"\r\n";

TEST_F(RegistryTest, ValuesHaveWindowsTypesAndBytes) {
  Write(kFile);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Strings come back as UTF-16, low byte first, with a terminator, so "0" is 30 00 00 00. The
  // accented letter is two bytes in the UTF-8 file and the single unit e9 00 here. An empty name
  // and a null name both mean the key's default value, the @ line.
  struct Case {
    const char16_t* name;
    LSTATUS status;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"EnableFileLog", ERROR_SUCCESS, REG_DWORD, {0x0a, 0, 0, 0}},
      {u"enablefilelog", ERROR_SUCCESS, REG_DWORD, {0x0a, 0, 0, 0}},  // names ignore case
      {u"Zero", ERROR_SUCCESS, REG_SZ, {0x30, 0, 0, 0}},
      {u"Text", ERROR_SUCCESS, REG_SZ, {'a', 0, '\\', 0, 'b', 0, ' ', 0, '"', 0, 'q', 0, '"', 0, ' ', 0, 0xe9, 0, 0, 0}},
      {u"Blob", ERROR_SUCCESS, REG_BINARY, {1, 2, 0xff}},
      {u"Big", ERROR_SUCCESS, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
      {u"Multi", ERROR_SUCCESS, REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0}},  // continued line
      {u"Empty", ERROR_SUCCESS, REG_BINARY, {}},
      {u"", ERROR_SUCCESS, REG_SZ, {'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}},
      {nullptr, ERROR_SUCCESS, REG_SZ, {'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}},
      {u"Gone", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Bad", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"AlsoBad", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Missing", ERROR_FILE_NOT_FOUND, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? std::string("(null)") : std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    // An odd starting type shows up if a successful query forgets to store one.
    DWORD type = 0xdead;
    LSTATUS status = 0;
    auto bytes = Query(key, c.name, &type, &status);
    EXPECT_EQ(status, c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(bytes, c.bytes);
    }
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, BufferSizesFollowWindows) {
  Write(kFile);
  HKEY key = nullptr;
  // Other letter case and a trailing backslash must still lead to the same key.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\QUENVALE\\802.11\\", 0, KEY_READ, &key), ERROR_SUCCESS);

  // The log switch's read: a zeroed 4-byte buffer, no type.
  struct Case {
    // When the buffer is too small, the size becomes what the value needs and the buffer keeps its
    // zeros. Text needs 20 bytes: nine characters and a terminator at two bytes each. A missing
    // value leaves the size at 4.
    const char16_t* name;
    LSTATUS status;
    DWORD sizeAfter;
    std::uint32_t bufferAfter;
  } cases[] = {
      {u"EnableFileLog", ERROR_SUCCESS, 4, 0x0a},
      {u"Zero", ERROR_SUCCESS, 4, 0x30},         // "0" is 30 00 00 00
      {u"Big", ERROR_MORE_DATA, 8, 0},           // 8-byte value, 4-byte buffer
      {u"Text", ERROR_MORE_DATA, 20, 0},
      {u"Missing", ERROR_FILE_NOT_FOUND, 4, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t buffer = 0;
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&buffer), &size), c.status);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(buffer, c.bufferAfter);
  }

  DWORD size = 0;
  DWORD type = 0;
  // Without a buffer the call is a size query, so a size of 0 going in is no error.
  EXPECT_EQ(RegQueryValueExW(key, u"Big", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
  BYTE data[8];
  // A buffer without a size has no stated bound, so the call is refused.
  EXPECT_EQ(RegQueryValueExW(key, u"Big", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  // The reserved argument has to be null, even if it points to a zero.
  EXPECT_EQ(RegQueryValueExW(key, u"Big", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, KeysAndHandles) {
  Write(kFile);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A failed open must not leave something in key that looks like a handle.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // Ancestors exist; a subkey opens relative to an open key.
  HKEY software = nullptr;
  // The file has no section for Software itself; the key exists because a deeper one does. The
  // 64-bit view flag must not get in the way.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ | KEY_WOW64_64KEY, &software), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(software, u"Quenvale\\802.11", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);

  // An open key keeps what it read, even when the file goes away.
  std::remove(path_.c_str());
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"EnableFileLog", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  // A new open goes back to the file, which is gone, while the handle from before still answers.
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
  // Closing ends the handle for good: a second close, a query and an open relative to it are all
  // told that it is invalid.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, u"EnableFileLog", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(key, u"x", 0, KEY_READ, &again), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(nullptr, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, Utf16FileWithBomAndCurrentUser) {
  const std::string utf8 =
      "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\T\xc3\xa9st]\r\n\"V\"=dword:00000001\r\n";
  std::string utf16 = "\xFF\xFE";
  // Writes the same text as UTF-16 with the low byte first, matching the byte order mark FF FE.
  // The accented letter U+00E9 becomes E9 00.
  for (char16_t c : std::u16string(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\T\u00e9st]\r\n\"V\"=dword:00000001\r\n")) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  for (const std::string& file : {utf8, utf16}) {
    Write(file);
    HKEY key = nullptr;
    // The file has the small accented letter and the lookup the capital one, so ignoring case has
    // to reach beyond ASCII.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\T\u00c9ST", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(key);
  }
}

TEST_F(RegistryTest, MissingOrBrokenFileIsEmpty) {
  // The null entry comes first, while no file exists yet. In the second, the last three bytes are
  // not UTF-8, and they make the whole file count as empty, including the sound section before
  // them.
  for (const char* content : {static_cast<const char*>(nullptr), "[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"x\"=dword:1\n\xff\xfe\xfd"}) {
    if (content != nullptr) Write(content);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(RegistryTest, OverlongAndOddLinesAreSkipped) {
  std::string file = "[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n";
  std::string huge;
  // This adds 1,200,000 characters to a single line. Skipping it must not disturb the lines that
  // follow.
  for (int i = 0; i < 400000; ++i) huge += "00,";  // longer than any line the parser keeps
  file += "\"Huge\"=hex:" + huge + "00\n";
  file += "\"Unterminated\"=\"abc\n";
  // The minus sign marks a key to be removed, so the value below it must neither create that key
  // nor land in the section before. The section for another root after it is held to the same
  // rule.
  file += "[-HKEY_LOCAL_MACHINE\\Software\\Removed]\n\"r\"=dword:1\n";
  file += "[HKEY_CLASSES_ROOT\\x]\n\"r\"=dword:1\n";
  // Naming the section a second time adds to the key, and shows that reading went on after the odd
  // lines.
  file += "[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"Ok\"=dword:2\n";
  Write(file);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  for (const char16_t* name : {u"Huge", u"Unterminated", u"r"}) {
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(RegQueryValueExW(key, u"Ok", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Removed", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// The DWORD `name` of the test key as the reader sees it now; nullopt when
// the key or value is not there.
std::optional<DWORD> ReadDword(const char16_t* name) {
  // Opens the key anew on each call, because an open key keeps what it read and would not show a
  // later write. The type is not checked: a REG_SZ of "0" also fits the four bytes and would come
  // back as 0x30.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

std::string Utf16File(const std::u16string& text) {
  // Starts with the byte order mark, then puts the low byte of each character first: the bracket [
  // becomes 5B 00.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Registry files as people keep them, with the stray lines editors and
// tools leave: each is read (the log switch is on), names no problem, and
// takes a write that keeps what it held. The reader refuses only a file it
// cannot read as text, or text with nothing of a registry file in it, and
// never writes those.
TEST_F(RegistryTest, FilesPeopleKeepAreReadAndOnlyFilesOfNoRegistryTextAreRefused) {
  const std::string section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenvale\\802.11]\r\n";
  const std::string on = "\"EnableFileLog\"=dword:00000001\r\n";
  // The read flag picks the expectations: true for a file that is read and can be written, false
  // for one that is refused and must stay byte for byte as it was.
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  };
  // Strings with a NUL are built with an explicit length, since a plain literal would end there:
  // the comment line is 7 bytes with its NUL. The value before the first key is 0 and the one
  // inside the key is 1, so reading 1 proves that the early line was not taken for the key's own.
  const Case cases[] = {
      {"a file ending in a NUL byte",
       "Windows Registry Editor Version 5.00\r\n\r\n" + section + on + std::string(1, '\0'), true},
      {"a NUL inside a comment", std::string("; a\0b\r\n", 7) + section + on, true},
      {"a first line beginning with #", "# the library's switches\n" + section + on, true},
      {"a value line before the first key", "\"EnableFileLog\"=dword:00000000\r\n" + section + on, true},
      {"the editor header in lower case", "windows registry editor version 5.00\r\n\r\n" + section + on, true},
      {"the old header in lower case", "regedit4\r\n" + section + on, true},
      {"a UTF-8 BOM, then a # line", "\xEF\xBB\xBF# kept by hand\r\n" + section + on, true},
      {"UTF-16 ending in a NUL character",
       Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                 u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenvale\\802.11]\r\n"
                 u"\"EnableFileLog\"=dword:00000001\r\n" + std::u16string(1, u'\0')),
       true},
      {"not UTF-8", section + on + "\xff\xfe\xfd", false},
      {"UTF-16 of an odd length", Utf16File(u"[HKEY_LOCAL_MACHINE\\x]\r\n") + std::string(1, '\0'), false},
      {"a shell script", "[ -f ~/.profile ] && . ~/.profile\nexport PATH=$HOME/bin:$PATH\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    const DWORD two = 2;
    if (c.read) {
      // An empty text means that the file has no problem.
      EXPECT_EQ(qel::platform::RegistryFileProblem(), "");
      EXPECT_EQ(ReadDword(u"EnableFileLog"), std::optional<DWORD>(1));
      EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"StaIdleTimeout", REG_DWORD, &two, 4),
                ERROR_SUCCESS);
      // Reads the new value back first, then the old one, so a write that replaced the file's
      // contents would fail the second check.
      EXPECT_EQ(ReadDword(u"StaIdleTimeout"), std::optional<DWORD>(2));
      EXPECT_EQ(ReadDword(u"EnableFileLog"), std::optional<DWORD>(1)) << "the write kept the file";
    } else {
      EXPECT_NE(qel::platform::RegistryFileProblem(), "");
      EXPECT_EQ(ReadDword(u"EnableFileLog"), std::nullopt);
      EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"StaIdleTimeout", REG_DWORD, &two, 4),
                ERROR_BADDB);
      std::ifstream in(path_, std::ios::binary);
      std::ostringstream after;
      after << in.rdbuf();
      // Comparing inside EXPECT_TRUE keeps the raw bytes, which may not be text, out of the
      // failure message.
      EXPECT_TRUE(after.str() == c.bytes) << "a refused file was written";
    }
  }
}

}  // namespace
