// The launcher's multibyte string: the last-character search steps by
// characters of the ANSI code page.
#include <gtest/gtest.h>

#include "framework/mb_string.h"

namespace AppFramework {
namespace {

TEST(MbStringTest, ReverseFindSkipsTrailBytesOfDoubleByteCharacters) {
  struct Case {
    UINT codePage;
    const char* text;
    int lastBackslash;
  };
  const Case cases[] = {
      {65001, "Z:\\cd\\Run", 5},
      {65001, "D:\\", 2},
      {65001, "Run", -1},
      {65001, "", -1},
      {932, "Z:\\cd\\Run\x95\x5C", 5},            // U+8868 at the end: 95 5C
      {932, "Z:\\\x95\x5C\\Run", 5},              // the real backslash after it
      {932, "Z:\\\x95\x5C\x95\x5C", 2},
      {1252, "Z:\\cd\\Run\x95\x5C", 10},          // single-byte page: 5C is a backslash
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(qel::platform::SetAnsiCodePage(c.codePage));
    EXPECT_EQ(MbString(c.text).ReverseFind('\\'), c.lastBackslash) << c.codePage << " " << c.text;
  }
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(65001));
}

TEST(MbStringTest, AppendAndLeftKeepBytes) {
  MbString s("D:\\");
  s += "RP392F\\";
  s += MbString("Install");
  EXPECT_STREQ(static_cast<LPCSTR>(s), "D:\\RP392F\\Install");
  EXPECT_EQ(s.GetLength(), 17);
  EXPECT_STREQ(static_cast<LPCSTR>(s.Left(3)), "D:\\");
  EXPECT_STREQ(static_cast<LPCSTR>(s.Left(100)), "D:\\RP392F\\Install");
  EXPECT_TRUE(s.Left(0).IsEmpty());
  EXPECT_TRUE(MbString(nullptr).IsEmpty());
}

}  // namespace
}  // namespace AppFramework
