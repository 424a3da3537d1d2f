/*
 * Checks the UTF-16 formatting, search and bounded-copy functions against exact expected text and
 * return codes. Formatting goes either through a small variadic helper that returns a string, or
 * straight into buffers pre-filled with 'x', where the units a call left alone can be told from
 * those it wrote. The narrow-argument test switches the ANSI code page, which is shared state, and
 * puts the earlier one back at the end. Return value, buffer contents and terminator are checked
 * separately, because a truncated result has no terminator while a refused conversion does.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace {

// Runs the va_list form on a 256-unit buffer. The string is built from the returned count, not by
// looking for a terminator, so a wrong count shows up as wrong text. A negative result fails the
// test and gives a marker text that matches no expected value.
std::u16string Format(const char16_t* format, ...) {
  char16_t buffer[256];
  va_list args;
  va_start(args, format);
  const int n = _vsnwprintf(buffer, 256, format, args);
  va_end(args);
  EXPECT_GE(n, 0);
  return n >= 0 ? std::u16string(buffer, static_cast<size_t>(n)) : u"<error>";
}

struct Case {
  std::u16string actual;
  const char16_t* expected;
};

TEST(WideFormatTest, Conversions) {
  // Typed null pointers, so that the wide and the narrow string conversion each get one. The
  // "(null)" they print obeys the precision too: "%.3s" gives "(nu".
  const char16_t* nullWide = nullptr;
  const char* nullNarrow = nullptr;
  // The arguments are chosen so that a wrong width or sign changes the text. For "%hd", 70000
  // keeps its low 16 bits, 70000 - 65536 = 4464; for "%hhd", 200 becomes 200 - 256 = -56. A
  // negative '*' width means left-aligned, so -3 with 4 gives "4" and two spaces. A zero value
  // with precision 0 prints nothing, except with "%#.0o", which still prints one 0.
  const Case cases[] = {
      {Format(u"%d|%i|%u", -42, 7, 3000000000u), u"-42|7|3000000000"},
      {Format(u"%x|%X|%o", 0xBEEFu, 0xBEEFu, 8u), u"beef|BEEF|10"},
      // 'l' is 32-bit: the second argument must not be swallowed.
      {Format(u"%ld %d", -1, 5), u"-1 5"},
      {Format(u"%lu|%lx", 4294967295u, 0xABCDu), u"4294967295|abcd"},
      {Format(u"%lld|%I64d|%I64u|%llx", -9000000000LL, INT64_MIN, UINT64_MAX, 0x123456789ULL),
       u"-9000000000|-9223372036854775808|18446744073709551615|123456789"},
      {Format(u"%zu|%Iu|%I32d", size_t{1} << 40, size_t{17}, -3), u"1099511627776|17|-3"},
      {Format(u"%hd|%hu|%hhd", 70000, 70000, 200), u"4464|4464|-56"},
      {Format(u"%5d|%-5d|%05d|%+d|% d|%+d", 42, 42, -42, 42, 42, -42),
       u"   42|42   |-0042|+42| 42|-42"},
      {Format(u"%.3d|%8.3d|%-8.3x|%.0d|%#.0o", 7, -7, 10u, 0, 0u), u"007|    -007|00a     ||0"},
      {Format(u"%#x|%#X|%#o|%#x|%#010x", 255u, 255u, 8u, 0u, 255u), u"0xff|0XFF|010|0|0x000000ff"},
      {Format(u"%02x:%02x", 0x0Au, 0xF0u), u"0a:f0"},
      {Format(u"%*d|%-*d|%.*d|%*d", 4, 1, 4, 2, 3, 3, -3, 4), u"   1|2   |003|4  "},
      {Format(u"%s|%ls|%ws|%.2s|%6s|%-6s|", u"wide", u"l", u"w", u"trunc", u"ab", u"ab"),
       u"wide|l|w|tr|    ab|ab    |"},
      {Format(u"%S|%hs|%.3S|%5S", "narrow", "h", "abcdef", "ab"), u"narrow|h|abc|   ab"},
      {Format(u"%s|%S|%.3s", nullWide, nullNarrow, nullWide), u"(null)|(null)|(nu"},
      {Format(u"%c%C%hc%lc|%3c", u'\u00E9', 'n', 'h', u'L', u'x'), u"\u00E9nhL|  x"},
      {Format(u"%p", reinterpret_cast<void*>(std::uintptr_t{0xABCDEF})), u"0000000000ABCDEF"},
      {Format(u"%20p|", static_cast<void*>(nullptr)), u"    0000000000000000|"},
      {Format(u"100%% %d%%", 5), u"100% 5%"},
      {Format(u"%s \u8868", u"\U0001F600"), u"\U0001F600 \u8868"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(WideFormatTest, NarrowArgumentsUseTheAnsiCodePage) {
  // Kept so that tests running later in the same process find the code page they expect.
  const UINT saved = GetACP();
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(932));
  // In code page 932 the bytes 95 5C are one character, and its second byte has the value of a
  // backslash. Decoding byte by byte would leave a stray backslash in the path.
  EXPECT_EQ(Format(u"%S", "C:\\\x95\x5C"), u"C:\\\u8868");
  EXPECT_EQ(Format(u"%.4S|", "ab\x95\x5C" "cd"), u"ab\u8868c|");  // precision in characters
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(1252));
  EXPECT_EQ(Format(u"%S %C", "caf\xE9", '\x80'), u"caf\u00E9 \u20AC");
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(CP_UTF8));
  // Precision 2 takes two characters, which here are 2 + 3 = 5 bytes, and leaves the '!' out.
  EXPECT_EQ(Format(u"%.2S|", "\xC3\xA9\xE2\x82\xAC!"), u"\u00E9\u20AC|");
  qel::platform::SetAnsiCodePage(saved);
}

TEST(WideFormatTest, TruncationFollowsTheCount) {
  // "abcde" is 5 characters.
  struct Trunc {
    size_t count;
    int result;
    std::u16string buffer;  // what the call leaves in a buffer of 'x'
  };
  // The first expected buffer needs an explicit length of 8, since its text holds a terminator in
  // the middle and would otherwise end at "abcde".
  const Trunc cases[] = {
      {6, 5, std::u16string(u"abcde\0xx", 8)},  // fits: terminated
      {5, 5, u"abcdexxx"},                      // exactly count: no terminator
      {4, -1, u"abcdxxxx"},                     // longer: count written, no terminator
      {0, -1, u"xxxxxxxx"},
  };
  for (const auto& c : cases) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(_snwprintf(buffer, c.count, u"%s", u"abcde"), c.result) << c.count;
    // Compares all 8 units, so a write beyond the count is caught as well.
    EXPECT_EQ(std::u16string(buffer, 8), c.buffer) << c.count;
  }
  // "1234-" is 5 units and "xy" is 2, so 7. A null buffer is accepted only together with a count
  // of 0, as the next call shows.
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%d-%s", 1234, u"xy"), 7);  // size query
  EXPECT_EQ(_snwprintf(nullptr, 4, u"x"), -1);
  char16_t buffer[4];
  EXPECT_EQ(_snwprintf(buffer, 4, nullptr), -1);
  // Padding far past the buffer only counts; the first characters land.
  EXPECT_EQ(_snwprintf(buffer, 4, u"%100000d", 1), -1);
  // The length is given because the truncated result has no terminator.
  EXPECT_EQ(std::u16string(buffer, 4), u"    ");
}

TEST(WideFormatTest, UnknownConversionsStopWithMinusOne) {
  // The last format has a width too large for a 32-bit int, and the one before it ends right after
  // the percent sign.
  const char16_t* formats[] = {u"ab%f", u"ab%n", u"ab%y", u"ab%", u"ab%99999999999d"};
  for (const char16_t* format : formats) {
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    int written = 0;
    EXPECT_EQ(_snwprintf(buffer, 16, format, 1.5, &written, 3), -1);
    // Built without a length, so it depends on the terminator; without one the 'x' fill would
    // follow "ab".
    EXPECT_EQ(std::u16string(buffer), u"ab");  // the text before it, terminated
    // Still 0, so "%n" stored nothing through the pointer.
    EXPECT_EQ(written, 0);
  }
}

TEST(WideStringTest, SearchCompareAndSpace) {
  char16_t path[] = u"C:\\dir\\file";
  EXPECT_EQ(wcslen(path), 11u);
  EXPECT_EQ(wcsnlen(path, 4), 4u);
  EXPECT_EQ(wcsrchr(path, u'\\'), path + 6);
  EXPECT_EQ(wcschr(path, u'\\'), path + 2);
  // The terminator counts as part of the searched string, so looking for it gives the end, at
  // index 11.
  EXPECT_EQ(wcschr(path, u'\0'), path + 11);
  EXPECT_EQ(wcsrchr(static_cast<const char16_t*>(path), u'z'), nullptr);
  EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
  EXPECT_LT(wcscmp(u"ab", u"abc"), 0);
  EXPECT_GT(wcscmp(u"\uFFFF", u"a"), 0);  // unsigned comparison

  const char16_t spaces[] = u"\t\n\v\f\r \u0085\u00A0\u1680\u180E\u2000\u200A\u2028\u2029\u202F\u205F\u3000";
  for (const char16_t* p = spaces; *p != 0; ++p) EXPECT_TRUE(iswspace(*p)) << int{*p};
  // Several of these sit right beside a space: 0008 and 000E enclose the range 0009 to 000D, 200B
  // follows 200A, and 3001 follows 3000.
  const char16_t others[] = u"a0\u0008\u000E\u001F\u200B\uFEFF\u2060\u00AD\u3001";
  for (const char16_t* p = others; *p != 0; ++p) EXPECT_FALSE(iswspace(*p)) << int{*p};
}

TEST(WideStringTest, BoundedCopies) {
  struct Copy {
    const char* what;
    int result;
    int expected;
    std::u16string text;
    std::u16string expectedText;
  };
  char16_t b[6][4];
  for (auto& row : b) std::fill(std::begin(row), std::end(row), u'x');
  // Rows 4 and 5 start as the string "a", because appending needs a terminated destination; the
  // other rows stay full of 'x'.
  b[4][0] = u'a';
  b[4][1] = 0;
  b[5][0] = u'a';
  b[5][1] = 0;
  // Braced initialisers are evaluated left to right, so each call has run before its row is copied
  // into text. "a" + "bc" + terminator fills the 4 units exactly, while "bcd" would need 5. A
  // result that does not fit leaves an empty string, unless _TRUNCATE asks for the part that fits.
  const Copy cases[] = {
      {"cpy fits", wcscpy_s(b[0], 4, u"abc"), 0, b[0], u"abc"},
      {"cpy too long", wcscpy_s(b[1], 4, u"abcd"), ERANGE, b[1], u""},
      {"ncpy count", wcsncpy_s(b[2], 4, u"abcdef", 2), 0, b[2], u"ab"},
      {"ncpy truncate", wcsncpy_s(b[3], 4, u"abcdef", _TRUNCATE), STRUNCATE, b[3], u"abc"},
      {"cat fits", wcscat_s(b[4], 4, u"bc"), 0, b[4], u"abc"},
      {"cat too long", wcscat_s(b[5], 4, u"bcd"), ERANGE, b[5], u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(c.text, c.expectedText) << c.what;
  }
  char16_t d[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(wcscpy_s(d, 4, nullptr), EINVAL);
  EXPECT_EQ(d[0], u'\0');
  EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
  EXPECT_EQ(wcsncpy_s(d, 0, u"a", 1), EINVAL);
  char16_t unterminated[2] = {u'x', u'x'};
  // No terminator lies within the 2 units, so even appending an empty string is refused, and the
  // buffer is emptied.
  EXPECT_EQ(wcscat_s(unterminated, 2, u""), EINVAL);
  EXPECT_EQ(unterminated[0], u'\0');
}

}  // namespace
