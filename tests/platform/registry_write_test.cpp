// Registry file writes: a value set or removed reads back as written, the
// rest of the file stays as it was, and switching a value back and forth
// does not grow the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/registry.h"

namespace {

constexpr const char16_t* kKey = u"Software\\Quenvale\\802.11";

class RegistryWriteTest : public ::testing::Test {
 protected:
  // Removing the file first means that a test which does not call Write starts with no registry
  // file, so its first write has to create one.
  void SetUp() override {
    path_ = ::testing::TempDir() + "registry_write_" + std::to_string(getpid()) + ".reg";
    std::remove(path_.c_str());
    setenv("QEL_REGISTRY_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    unsetenv("QEL_REGISTRY_FILE");
  }
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // Returns the raw bytes, line endings and byte order mark included, so tests can check the
  // file's form as well as its values.
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The value as a reader sees it: status, type, bytes.
  static LSTATUS Query(const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
    // Opens the key on each call so that the result comes from the file as it is now. On failure
    // data keeps its old contents, so callers have to check the status before they look at the
    // bytes.
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    DWORD size = 0;
    status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
      data->resize(size);
      status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    }
    RegCloseKey(key);
    return status;
  }

  std::string path_;
};

TEST_F(RegistryWriteTest, ValuesOfEachTypeReadBackAsWritten) {
  const DWORD one = 1;
  const char16_t text[] = u"a\\b \"q\"";
  const BYTE blob[] = {1, 2, 0xff};
  const BYTE qword[] = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog", REG_DWORD, &one, 4), ERROR_SUCCESS);
  // sizeof counts the terminator, as REG_SZ data should: 7 characters and a NUL make 16 bytes. The
  // backslash and the quotes need escaping in the file and must come back without it.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"Text", REG_SZ, text, sizeof text), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"Blob", REG_BINARY, blob, 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"Big", REG_QWORD, qword, 8), ERROR_SUCCESS);
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"EnableFileLog", REG_DWORD, {1, 0, 0, 0}},
      {u"Text", REG_SZ, {'a', 0, '\\', 0, 'b', 0, ' ', 0, '"', 0, 'q', 0, '"', 0, 0, 0}},
      {u"Blob", REG_BINARY, {1, 2, 0xff}},
      {u"Big", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.bytes);
  }
  // Searching backwards from position 0 can match only at the very start, so this checks that a
  // newly made file begins with the editor's header.
  EXPECT_EQ(Read().rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
}

TEST_F(RegistryWriteTest, KeepsTheRestOfTheFileAndDoesNotGrowWhenToggled) {
  const std::string original =
      "Windows Registry Editor Version 5.00\r\n"
      "; hand-written\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenvale\\802.11]\r\n"
      "\"EnableFileLog\"=dword:00000000\r\n"
      "\"StaInfoIdleTimeout\"=dword:0000001e\r\n";
  Write(original);
  const DWORD on = 1;
  const DWORD off = 0;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog", REG_DWORD, &on, 4), ERROR_SUCCESS);
  // The size after the first write is the measure for the later ones, so only growth from repeated
  // switching counts.
  const std::string once = Read();
  EXPECT_EQ(once.find("; hand-written"), original.find("; hand-written"));
  for (int i = 0; i < 3; ++i) {
    // The lower-case name must find the existing line. If it were taken for another value, a
    // second line would appear and the file would grow. 0 and 1 are written at the same width, so
    // the size can stay equal.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"enablefilelog", REG_DWORD, &off, 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog", REG_DWORD, &on, 4), ERROR_SUCCESS);
  }
  EXPECT_EQ(Read().size(), once.size());

  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(Query(u"EnableFileLog", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, (std::vector<BYTE>{1, 0, 0, 0}));
  // The neighbouring value has to come through the seven writes: 1e is the 30 that the file began
  // with.
  ASSERT_EQ(Query(u"StaInfoIdleTimeout", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, (std::vector<BYTE>{0x1e, 0, 0, 0}));

  ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog"), ERROR_SUCCESS);
  EXPECT_EQ(Query(u"EnableFileLog", &type, &data), ERROR_FILE_NOT_FOUND);
  // Removing a value that is already gone is reported and does not pass as success.
  EXPECT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(u"StaInfoIdleTimeout", &type, &data), ERROR_SUCCESS);
}

TEST_F(RegistryWriteTest, Utf16FileStaysUtf16AndKeepsItsMode) {
  std::string bytes = "\xFF\xFE";
  // The text is plain ASCII, so a zero byte after each character is enough to make it UTF-16 with
  // the low byte first.
  for (char c : std::string("[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\r\n\"X\"=dword:2\r\n")) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  Write(bytes);
  // An unusual mode shows whether a write gives the file back with its own permissions or with
  // default ones.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  const DWORD on = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog", REG_DWORD, &on, 4), ERROR_SUCCESS);
  EXPECT_EQ(Read().substr(0, 2), "\xFF\xFE");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  DWORD type = 0;
  std::vector<BYTE> data;
  // Both values must be readable: the old one shows that the contents were kept, the new one that
  // it was added in the file's own encoding.
  EXPECT_EQ(Query(u"X", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Query(u"EnableFileLog", &type, &data), ERROR_SUCCESS);
}

TEST_F(RegistryWriteTest, RefusesWhatItCannotWrite) {
  const DWORD on = 1;
  // A file named through the variable does not get its folder made for it, unlike the user's own
  // file in the last test.
  setenv("QEL_REGISTRY_FILE", "/nonexistent-folder/registry.reg", 1);
  EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog", REG_DWORD, &on, 4),
            ERROR_PATH_NOT_FOUND);
  setenv("QEL_REGISTRY_FILE", path_.c_str(), 1);
  // The literal holds two backslashes in a row, which leaves an empty name between them.
  EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"a\\\\b", u"V", REG_DWORD, &on, 4), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"V", REG_DWORD, nullptr, 4),
            ERROR_INVALID_PARAMETER);
  // A link at the file's path is not written through.
  const std::string target = path_ + ".target";
  Write("");
  // symlink fails when something already has the name, so the path is cleared first.
  std::remove(path_.c_str());
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"V", REG_DWORD, &on, 4), ERROR_ACCESS_DENIED);
  // Cleans up in case the write did go through the link. TearDown removes only the link itself,
  // since remove does not follow it.
  std::remove(target.c_str());
}

}  // namespace

namespace {

// Without QEL_REGISTRY_FILE the registry is the user's own file under
// $XDG_CONFIG_HOME (else ~/.config); its folder is made at the first write.
TEST_F(RegistryWriteTest, WithoutANamedFileUsesTheUsersOwnFile) {
  const std::string config = ::testing::TempDir() + "registry_config_" + std::to_string(getpid());
  // The fixture has set this variable, and it must be gone before the fallback to the user's
  // folder can apply.
  unsetenv("QEL_REGISTRY_FILE");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::string file = config + "/qelwlan/registry.reg";
  EXPECT_EQ(qel::platform::RegistryFilePath(), file);
  const DWORD on = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"EnableFileLog", REG_DWORD, &on, 4), ERROR_SUCCESS);
  struct stat st = {};
  ASSERT_EQ(stat((config + "/qelwlan").c_str(), &st), 0);
  // The new folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(u"EnableFileLog", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::vector<BYTE>({1, 0, 0, 0}));

  const char* home = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer hold it once setenv changes
  // HOME.
  const std::string savedHome = home != nullptr ? home : "";
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  // This just asks for the path; nothing is written below the made-up home folder.
  EXPECT_EQ(qel::platform::RegistryFilePath(), "/home/someone/.config/qelwlan/registry.reg");
  if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
  // The order runs from the inside out, since rmdir removes only empty folders.
  std::remove(file.c_str());
  rmdir((config + "/qelwlan").c_str());
  rmdir(config.c_str());
}

}  // namespace
