// Host <-> DOS path mapping on drive letters.
#include "platform/posix/dospath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qp = qel::platform;

namespace {

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QEL_DRIVE_MAP");
    qp::ResetDriveMap();
    ASSERT_TRUE(qp::MapDrive('D', "/tmp/cd"));
    ASSERT_TRUE(qp::MapDrive('E', "/tmp/cd/inner/"));
    ASSERT_EQ(chdir("/tmp"), 0);
  }
  void TearDown() override { qp::ResetDriveMap(); }
};

TEST_F(DosPathTest, HostToDos) {
  struct Case {
    const char* host;
    std::u16string dos;
  } cases[] = {
      {"/", u"Z:\\"},
      {"/usr/bin/env", u"Z:\\usr\\bin\\env"},
      {"/tmp/cd", u"D:\\"},                          // drive root
      {"/tmp/cd/", u"D:\\"},
      {"/tmp/cd/Run", u"D:\\Run"},
      {"/tmp/cd/inner/Log/x.log", u"E:\\Log\\x.log"},  // longest mapping wins
      {"/tmp/cdrom/a", u"Z:\\tmp\\cdrom\\a"},          // prefix only at a component boundary
      {"/tmp/./cd//sub/../Run", u"D:\\Run"},
      {"cd/Run", u"D:\\Run"},                          // relative to /tmp
      {"/tmp/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80", u"Z:\\tmp\\\u00e9t\u00e9\\\U0001F600"},
      {"/tmp/\xc3(", u""},                             // malformed UTF-8
      {"/tmp/x\\y/Run", u""},  // a '\' inside a name would read as a separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qp::HostToDosPath(c.host), c.dos) << c.host;
  }
}

TEST_F(DosPathTest, DosToHost) {
  struct Case {
    std::u16string dos;
    std::optional<std::string> host;
  } cases[] = {
      {u"Z:\\", "/"},
      {u"Z:\\tmp\\cd\\Run", "/tmp/cd/Run"},
      {u"z:/tmp/x", "/tmp/x"},
      {u"D:\\", "/tmp/cd"},
      {u"D:\\RP\\Install\\Setup.exe", "/tmp/cd/RP/Install/Setup.exe"},
      {u"D:\\a\\..\\..\\..\\b", "/tmp/cd/b"},   // ".." stops at the drive root
      {u"D:\\.\\a\\.\\b\\", "/tmp/cd/a/b"},
      {u"E:\\Log", "/tmp/cd/inner/Log"},
      {u"sub\\file", "/tmp/sub/file"},           // relative to the current directory
      {u"..\\..\\..\\etc", "/etc"},
      {u"\\etc\\hosts", "/etc/hosts"},           // root of the current drive
      {u"Z:rel", "/tmp/rel"},                    // current directory of the current drive
      {u"D:rel", "/tmp/cd/rel"},                 // another drive: its root
      {u"Z:\\\u00e9\\\U0001F600", "/\xc3\xa9/\xf0\x9f\x98\x80"},
      {u"Q:\\x", std::nullopt},                  // unmapped
      {u"\\\\server\\share\\x", std::nullopt},   // UNC
      {u"\\\\.\\PhysicalDrive0", std::nullopt},  // device
      {u"\\\\?\\Z:\\x", std::nullopt},
      {u"//server/share", std::nullopt},
      {std::u16string(u"Z:\\a\0b", 6), std::nullopt},
      {u"Z:\\\xD800x", std::nullopt},            // unpaired surrogate
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qp::DosToHostPath(c.dos), c.host) << std::string(c.dos.begin(), c.dos.end()).c_str();
  }
}

TEST_F(DosPathTest, EnvironmentMapIsValidated) {
  setenv("QEL_DRIVE_MAP", "D=/srv/x;;bad;1=/y;E=relative;F=/tmp/f/;G=;H/=/z;e=/tmp/e", 1);
  qp::ResetDriveMap();
  EXPECT_EQ(qp::DosToHostPath(u"D:\\a"), "/srv/x/a");
  EXPECT_EQ(qp::DosToHostPath(u"F:\\"), "/tmp/f");
  EXPECT_EQ(qp::DosToHostPath(u"E:\\a"), "/tmp/e/a");  // the later, valid entry
  EXPECT_EQ(qp::DosToHostPath(u"G:\\"), std::nullopt);
  EXPECT_EQ(qp::DosToHostPath(u"H:\\"), std::nullopt);
  EXPECT_EQ(qp::HostToDosPath("/srv/x/Run"), u"D:\\Run");
  EXPECT_EQ(qp::DosToHostPath(u"Z:\\"), "/");  // default stays
}

TEST_F(DosPathTest, MapDriveValidatesAndUnmaps) {
  EXPECT_FALSE(qp::MapDrive('1', "/x"));
  EXPECT_FALSE(qp::MapDrive('K', "relative"));
  EXPECT_FALSE(qp::MapDrive('K', "/\xff"));
  EXPECT_TRUE(qp::MapDrive('Z', ""));
  EXPECT_EQ(qp::DosToHostPath(u"Z:\\tmp"), std::nullopt);
  EXPECT_EQ(qp::HostToDosPath("/usr"), u"");  // no drive holds it any more
  EXPECT_EQ(qp::HostToDosPath("/tmp/cd/a"), u"D:\\a");
}

TEST_F(DosPathTest, RoundTrip) {
  for (const char* host : {"/", "/tmp/cd", "/tmp/cd/a b/c.txt", "/var/\xe6\x97\xa5\xe6\x9c\xac"}) {
    auto back = qp::DosToHostPath(qp::HostToDosPath(host));
    ASSERT_TRUE(back.has_value()) << host;
    EXPECT_EQ(*back, host);
  }
}

}  // namespace
