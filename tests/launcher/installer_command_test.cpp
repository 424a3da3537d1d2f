// The installer's command line: exactly one backslash at the seam, found by
// characters of the ANSI code page; quoted whole; refused when a quotation
// mark in the path would end the program token early.
#include <gtest/gtest.h>

#include "installer_command.h"

namespace {

TEST(InstallerCommandTest, JoinsTheFolderAndQuotesTheWholePath) {
  struct Case {
    UINT codePage;
    const char* directory;
    const char* commandLine;  // "" when refused
  };
  const Case cases[] = {
      {65001, "D:\\", "\"D:\\RP392F\\Install\\Setup.exe\""},
      {65001, "C:\\My CD\\", "\"C:\\My CD\\RP392F\\Install\\Setup.exe\""},
      {65001, "C:\\CD", "\"C:\\CD\\RP392F\\Install\\Setup.exe\""},
      // U+8868 is 95 5C in code page 932: its trail byte is no backslash,
      // so the seam still needs one.
      {932, "Z:\\\x95\x5C", "\"Z:\\\x95\x5C\\RP392F\\Install\\Setup.exe\""},
      {932, "Z:\\\x95\x5C\\", "\"Z:\\\x95\x5C\\RP392F\\Install\\Setup.exe\""},
      // In a single-byte page the same byte is a backslash.
      {1252, "Z:\\\x95\x5C", "\"Z:\\\x95\x5CRP392F\\Install\\Setup.exe\""},
      {65001, "Z:\\tmp\\a\"b\\", ""},
      {65001, "Z:\\tmp\\ab\"\\", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(qel::platform::SetAnsiCodePage(c.codePage));
    const AppFramework::MbString line = InstallerCommandLine(AppFramework::MbString(c.directory));
    EXPECT_STREQ(static_cast<LPCSTR>(line), c.commandLine) << c.codePage << " " << c.directory;
  }
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(65001));
}

}  // namespace
