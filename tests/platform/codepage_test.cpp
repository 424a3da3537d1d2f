#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32.h"

namespace {

using qel::platform::SetAnsiCodePage;
using qel::platform::SetThreadAnsiCodePage;

// Restores the process and thread ANSI code page after each test.
class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetACP(); }
  void TearDown() override {
    SetAnsiCodePage(saved_);
    SetThreadAnsiCodePage(0);
  }
  UINT saved_ = 0;
};

std::string ToNarrow(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr,
                     const char* defaultChar = nullptr) {
  const int n = static_cast<int>(text.size());
  const int need = WideCharToMultiByte(cp, 0, text.data(), n, nullptr, 0, defaultChar, usedDefault);
  std::string out(static_cast<size_t>(need), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), n, out.data(), need, defaultChar, usedDefault),
            need);
  return out;
}

std::u16string ToWide(UINT cp, const std::string& text, DWORD flags = 0) {
  const int n = static_cast<int>(text.size());
  const int need = MultiByteToWideChar(cp, flags, text.data(), n, nullptr, 0);
  std::u16string out(static_cast<size_t>(need), u'\0');
  if (need > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, text.data(), n, out.data(), need), need);
  }
  return out;
}

TEST_F(CodePageTest, DefaultsToUtf8AndRejectsUnknownPages) {
  if (std::getenv("QEL_ANSI_CODEPAGE") == nullptr) {
    EXPECT_EQ(GetACP(), 65001u);
  }
  EXPECT_FALSE(SetAnsiCodePage(12345));
  EXPECT_FALSE(SetThreadAnsiCodePage(2));
  SetLastError(0);
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(12345, 0, u"a", 1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(SetAnsiCodePage(1252));
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
}

// The variable is read once per process, so each value is tried in a fresh
// copy of this program.
TEST(CodePageEnvironmentTest, AnsiCodePageComesFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* value;
    UINT expected;
  } cases[] = {{"932", 932}, {"1252", 1252}, {"", 65001}, {"12x", 65001},
               {"-1252", 65001}, {"99999", 65001}, {"4294968548", 65001}, {"2", 65001}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          setenv("QEL_ANSI_CODEPAGE", c.value, 1);
          std::exit(GetACP() == c.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.value;
  }
  // A conversion that is the process's first use of the page reads it too.
  EXPECT_EXIT(
      {
        setenv("QEL_ANSI_CODEPAGE", "1252", 1);
        WCHAR out[1] = {};
        const int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xe9", 1, out, 1);
        std::exit(n == 1 && out[0] == u'\u00e9' && GetACP() == 1252 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct RoundTrip {
  UINT cp;
  std::u16string wide;
  std::string narrow;
};

TEST_F(CodePageTest, RoundTripsBothWays) {
  const RoundTrip cases[] = {
      {CP_UTF8, u"Gr\u00FC\u00DFe \u20AC \U0001F600", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {1252, u"Gr\u00FC\u00DFe \u20AC\u0081\u201C", "Gr\xFC\xDF" "e \x80\x81\x93"},
      // 0x95 0x5C is one character: its second byte is no backslash.
      {932, u"C:\\\u8868\\a\uFF71", "C:\\\x95\x5C\\a\xB1"},
      {936, u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},
      {28591, u"\u00E9\u00FF", "\xE9\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    BOOL used = TRUE;
    EXPECT_EQ(ToNarrow(c.cp, c.wide, c.cp == CP_UTF8 ? nullptr : &used), c.narrow);
    if (c.cp != CP_UTF8) {
      EXPECT_FALSE(used);
    }
    EXPECT_EQ(ToWide(c.cp, c.narrow), c.wide);
  }
}

TEST_F(CodePageTest, UnmappableCharactersBecomeTheDefaultCharacter) {
  struct Case {
    UINT cp;
    std::u16string wide;
    const char* defaultChar;
    std::string expected;
  };
  const Case cases[] = {
      {1252, u"a\u4E00b", nullptr, "a?b"},
      {1252, u"a\u4E00b", "#", "a#b"},
      {1252, u"x\xD800y", nullptr, "x?y"},  // unpaired surrogate
      {1252, u"\U0001F600", nullptr, "?"},  // one character, one default
      // No best fit: a yen sign must not turn into the page's backslash byte.
      {932, u"\u00A5", nullptr, "?"},
      {932, u"\u4E00", "\x81\x48", "\x88\xEA"},
      {932, u"\U0001F600", "\x81\x48", "\x81\x48"},
  };
  for (const auto& c : cases) {
    BOOL used = FALSE;
    EXPECT_EQ(ToNarrow(c.cp, c.wide, &used, c.defaultChar), c.expected);
    EXPECT_EQ(used, c.expected != std::string("\x88\xEA")) << c.expected;
  }
  // UTF-8: a lone surrogate becomes U+FFFD, or fails under WC_ERR_INVALID_CHARS.
  EXPECT_EQ(ToNarrow(CP_UTF8, u"a\xDC00"), "a\xEF\xBF\xBD");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00", 2, nullptr, 0, nullptr,
                                nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePageTest, InvalidInputBytes) {
  struct Case {
    UINT cp;
    std::string narrow;
    std::u16string expected;
  };
  const Case cases[] = {
      {CP_UTF8, "a\xFF" "b", u"a\uFFFDb"},
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},      // overlong
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {CP_UTF8, "\xE2\x82", u"\uFFFD"},            // truncated sequence
      {CP_UTF8, "\xE2\x82" "a", u"\uFFFDa"},
      {932, "\x95", u"\u30FB"},                    // lead byte at the end
      {932, std::string("\x95\0a", 3), std::u16string(u"\u30FB\0a", 3)},  // lead byte before NUL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWide(c.cp, c.narrow), c.expected) << c.cp;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.narrow.data(),
                                  static_cast<int>(c.narrow.size()), nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

// Runs of ASCII longer than a machine word, broken by other characters at
// every position the run scanner can meet them: what comes out is the same
// as character by character, in the page's own rules.
TEST_F(CodePageTest, AsciiRunsBesideOtherCharacters) {
  struct Case {
    UINT cp;
    std::string narrow;
    std::u16string expected;
    bool invalid;  // holds a byte that MB_ERR_INVALID_CHARS refuses
  };
  const Case cases[] = {
      {CP_UTF8, "abcdefghijklmnop", u"abcdefghijklmnop", false},
      {CP_UTF8, "abcdefgh\xC3\xA9xyz", u"abcdefgh\u00E9xyz", false},
      {CP_UTF8, "abcdefg\xE2\x80\x99s 0123456789", u"abcdefg\u2019s 0123456789", false},
      {CP_UTF8, "0123456789abcdef\xF0\x9F\x98\x80", u"0123456789abcdef\U0001F600", false},
      {CP_UTF8, "\xC3\xA9" "abcdefghijk", u"\u00E9abcdefghijk", false},
      {CP_UTF8, "abcdefghij\xFFklmnopqrstu", u"abcdefghij\uFFFDklmnopqrstu", true},
      {CP_UTF8, "abcdefghijklmno\xE2\x82", u"abcdefghijklmno\uFFFD", true},
      {CP_UTF8, "abcdefgh\xE2\x82" "abcdefgh", u"abcdefgh\uFFFDabcdefgh", true},
      {CP_UTF8, std::string("abcd\0efghijkl\0m", 15), std::u16string(u"abcd\0efghijkl\0m", 15), false},
      {1252, "Gr\xFC\xDF" "e aus dem Norden \x80", u"Gr\u00FC\u00DFe aus dem Norden \u20AC", false},
      {1252, "abcdefgh\x81ijklmnop", u"abcdefgh\u0081ijklmnop", false},
      // An ASCII-valued trail byte belongs to its pair, not to the next run.
      {932, "abcdefgh\x95\x5C" "abcdefgh", u"abcdefgh\u8868abcdefgh", false},
      {932, "abcdefghijklmno\x95", u"abcdefghijklmno\u30FB", true},
      // A byte the page has no character for becomes its default character.
      {28596, "0123456789\xA1xyz", u"0123456789?xyz", true},
      // Two- and three-byte characters, and sequences that only look like them:
      // overlong forms and surrogates are one replacement per byte.
      {CP_UTF8, "\xD0\x9F\xD1\x80\xD0\xB8 \xE3\x83\xaa\xE3\x83\x93", u"\u041F\u0440\u0438 \u30EA\u30D3", false},
      {CP_UTF8, "\xE0\x80\x80" "a\xED\xA0\x80" "b\xC1\xBF", u"\uFFFD\uFFFD\uFFFDa\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD", true},
      {CP_UTF8, "abc\xD0", u"abc\uFFFD", true},
      {CP_UTF8, "abc\xE3\x83", u"abc\uFFFD", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cp << " " << testing::PrintToString(c.narrow));
    const int n = static_cast<int>(c.narrow.size());
    const int need = static_cast<int>(c.expected.size());
    EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.narrow.data(), n, nullptr, 0), need);
    std::u16string out(static_cast<size_t>(need) + 4, u'\xA5A5');
    EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.narrow.data(), n, out.data(), need), need);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(need)), c.expected);
    EXPECT_EQ(out.substr(static_cast<size_t>(need)), std::u16string(4, u'\xA5A5'));

    // One unit short: refused, with what fit written and nothing past the room.
    std::u16string small(static_cast<size_t>(need) + 4, u'\xA5A5');
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.narrow.data(), n, small.data(), need - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small.substr(static_cast<size_t>(need) - 1), std::u16string(5, u'\xA5A5'));
    const std::u16string written = small.substr(0, static_cast<size_t>(need) - 1);
    const size_t fit = std::min(written.find(u'\xA5A5'), written.size());
    EXPECT_GE(fit + 2, static_cast<size_t>(need));  // only a pair's first half can be missing
    EXPECT_EQ(written.substr(0, fit), c.expected.substr(0, fit));

    SetLastError(0);
    const int strict = MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.narrow.data(), n, nullptr, 0);
    EXPECT_EQ(strict, c.invalid ? 0 : need);
    EXPECT_EQ(GetLastError(), c.invalid ? static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION) : 0u);
  }

  // Room ending inside a run: the characters before it are written, the
  // terminator of a -1 conversion is counted.
  char16_t wide[12];
  std::fill(std::begin(wide), std::end(wide), u'\xA5A5');
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdefghijklmnop", -1, wide, 10), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(wide, 12), u"abcdefghij\xA5A5\xA5A5");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdefghijklmnop", -1, nullptr, 0), 17);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcdefghij", -1, wide, 11), 11);
  EXPECT_EQ(std::u16string(wide), u"abcdefghij");
}

// Text that is all ASCII, of every length a short name or a long path can
// have, on pages of each kind: unit for byte, nothing written past the room
// it needs, and refused as before when the room is one unit short.
TEST_F(CodePageTest, WholeAsciiInputOfEveryLength) {
  std::string narrow;
  for (int k = 0; k < 70; ++k) narrow += static_cast<char>(0x20 + (k * 7) % 0x5F);
  for (const UINT cp : {static_cast<UINT>(CP_UTF8), 1252u, 932u, 28591u}) {
    for (int n = 1; n <= static_cast<int>(narrow.size()); ++n) {
      SCOPED_TRACE(testing::Message() << "page " << cp << ", " << n << " bytes");
      const std::u16string expected(narrow.begin(), narrow.begin() + n);
      EXPECT_EQ(MultiByteToWideChar(cp, 0, narrow.data(), n, nullptr, 0), n);
      std::u16string out(static_cast<size_t>(n) + 20, u'\xA5A5');
      EXPECT_EQ(MultiByteToWideChar(cp, 0, narrow.data(), n, out.data(), n), n);
      EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), expected);
      EXPECT_EQ(out.substr(static_cast<size_t>(n)), std::u16string(20, u'\xA5A5'));
      if (n == 1) continue;  // a room of 0 units is a size query
      std::u16string small(static_cast<size_t>(n), u'\xA5A5');
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(cp, 0, narrow.data(), n, small.data(), n - 1), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(small.substr(0, static_cast<size_t>(n) - 1), expected.substr(0, static_cast<size_t>(n) - 1));
      EXPECT_EQ(small.back(), u'\xA5A5');
    }
  }
}

TEST_F(CodePageTest, LengthsBuffersAndParameters) {
  char out[16];
  // -1: the terminator is converted and counted.
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u8868a", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u8868a", -1, out, 16, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(out, 4), std::string("\x95\x5C" "a\0", 4));
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u8868a", 1, out, 16, nullptr, nullptr), 2);
  char16_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x95\x5C" "a", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x95\x5C" "a", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide), u"\u8868a");

  struct Failure {
    int result;
    DWORD error;
  };
  auto call = [](int r) { return Failure{r, GetLastError()}; };
  auto expectFailure = [](Failure f, DWORD error) {
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.error, error);
  };
  SetLastError(0);
  // Too small: a double-byte character is never split, and nothing counts as done.
  expectFailure(call(WideCharToMultiByte(932, 0, u"a\u8868", 2, out, 2, nullptr, nullptr)),
                ERROR_INSUFFICIENT_BUFFER);
  expectFailure(call(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3)), ERROR_INSUFFICIENT_BUFFER);
  expectFailure(call(WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, out, 16, nullptr, nullptr)),
                ERROR_INVALID_PARAMETER);
  expectFailure(call(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, out, 16, nullptr, nullptr)),
                ERROR_INVALID_PARAMETER);
  expectFailure(call(WideCharToMultiByte(CP_UTF8, 0, u"a", -2, out, 16, nullptr, nullptr)),
                ERROR_INVALID_PARAMETER);
  expectFailure(call(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 4, nullptr, nullptr)),
                ERROR_INVALID_PARAMETER);
  BOOL used = FALSE;
  expectFailure(call(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 16, nullptr, &used)),
                ERROR_INVALID_PARAMETER);
  expectFailure(call(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, out, 16, nullptr,
                                         nullptr)),
                ERROR_INVALID_FLAGS);
  expectFailure(call(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8)),
                ERROR_INVALID_FLAGS);
  expectFailure(call(MultiByteToWideChar(1252, 0, "a", 1, wide, -1)), ERROR_INVALID_PARAMETER);
  expectFailure(call(MultiByteToWideChar(2, 0, "a", 1, wide, 8)), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, CharStepsHonourDoubleBytePages) {
  ASSERT_TRUE(SetAnsiCodePage(932));
  EXPECT_TRUE(IsDBCSLeadByte(0x95));
  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0xFC));
  EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA0));
  EXPECT_FALSE(IsDBCSLeadByteEx(932, 0x5C));
  EXPECT_TRUE(IsDBCSLeadByteEx(936, 0xFE));
  EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x95));
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_UTF8, 0xE3));

  // "C:\" + U+8868 (0x95 0x5C) + "\R"
  const char path[] = "C:\\\x95\x5C\\R";
  const char* steps[8];
  size_t n = 0;
  for (const char* p = path; *p != 0; p = CharNextA(p)) steps[n++] = p;
  const size_t expected[] = {0, 1, 2, 3, 5, 6};
  ASSERT_EQ(n, std::size(expected));
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(steps[i] - path, static_cast<ptrdiff_t>(expected[i]));
  EXPECT_EQ(CharPrevA(path, path + 5), path + 3);  // back over the pair, not into it
  EXPECT_EQ(CharPrevA(path, path + 6), path + 5);
  EXPECT_EQ(CharPrevA(path, path), path);

  // The last backslash, found character by character, is the one at 5.
  const char* last = nullptr;
  for (const char* p = path; *p != 0; p = CharNextA(p)) {
    if (*p == '\\') last = p;
  }
  EXPECT_EQ(last, path + 5);

  const char dangling[] = "a\x95";
  EXPECT_EQ(CharNextA(dangling + 1), dangling + 2);  // never past the terminator
  EXPECT_EQ(CharNextA(dangling + 2), dangling + 2);
  EXPECT_EQ(CharNextExA(1252, path + 3, 0), path + 4);  // single-byte page: byte steps
}

TEST_F(CodePageTest, ThreadAnsiCodePageIsPerThread) {
  ASSERT_TRUE(SetAnsiCodePage(1252));
  ASSERT_TRUE(SetThreadAnsiCodePage(932));
  EXPECT_EQ(ToNarrow(CP_THREAD_ACP, u"\u8868"), "\x95\x5C");
  EXPECT_EQ(ToNarrow(CP_ACP, u"\u8868"), "?");
  std::string other;
  std::thread([&] { other = ToNarrow(CP_THREAD_ACP, u"\u8868\u00E9"); }).join();
  EXPECT_EQ(other, "?\xE9");  // the other thread follows the process page
  ASSERT_TRUE(SetThreadAnsiCodePage(0));
  EXPECT_EQ(ToNarrow(CP_THREAD_ACP, u"\u00E9"), "\xE9");
}

TEST_F(CodePageTest, ConcurrentConversionsAgree) {
  std::thread threads[4];
  int failures[4] = {};
  for (int t = 0; t < 4; ++t) {
    threads[t] = std::thread([t, &failures] {
      const UINT cp = t % 2 == 0 ? 932 : 1252;
      const std::u16string text = cp == 932 ? u"\u8868\u793A" : u"caf\u00E9";
      const std::string expected = cp == 932 ? "\x95\x5C\x8E\xA6" : "caf\xE9";
      for (int i = 0; i < 500; ++i) {
        if (ToNarrow(cp, text) != expected || ToWide(cp, expected) != text) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
