/*
 * Checks conversion between GUID text and binary GUIDs, in both directions. One table of bare
 * texts drives both parsers: UuidFromStringW gets each text as it is and CLSIDFromString gets it
 * wrapped in braces, so the two are held to the same rules for digits and dashes. Each parser test
 * then covers its own bracing rule and null text. The last test formats the sample and feeds the
 * result back to the parser.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// The first three groups of the text are numbers, while the last eight bytes keep text order:
// ABCD-EF0123456789 becomes AB CD EF 01 and so on to 89.
const GUID kSample = {0x0123ABCD, 0x45EF, 0x6789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
const GUID kZero = {};

struct ParseCase {
  const char16_t* text;
  bool valid;
};

// The bare form, each case also tried in braces for CLSIDFromString.
const ParseCase kBareCases[] = {
    {u"0123ABCD-45EF-6789-ABCD-EF0123456789", true},
    {u"0123abcd-45ef-6789-abcd-ef0123456789", true},
    {u"0123aBcD-45Ef-6789-AbCd-eF0123456789", true},
    {u"0123ABCD-45EF-6789-ABCD-EF012345678", false},    // 35 characters
    {u"0123ABCD-45EF-6789-ABCD-EF01234567890", false},  // 37 characters
    {u"0123ABCD-45EF-6789-ABCDEF-0123456789", false},   // dash moved
    {u"0123ABCD045EF-6789-ABCD-EF0123456789", false},
    {u"0123ABCG-45EF-6789-ABCD-EF0123456789", false},   // not a hex digit
    {u"0123ABCD-45EF-6789-ABCD-EF012345678 ", false},
    {u" 123ABCD-45EF-6789-ABCD-EF0123456789", false},
    {u"+123ABCD-45EF-6789-ABCD-EF0123456789", false},
    {u"", false},
};

TEST(GuidTest, UuidFromStringW) {
  for (const auto& c : kBareCases) {
    // RPC_WSTR points to writable characters, so the call gets a copy and not the literal itself.
    std::u16string text = c.text;
    UUID uuid = kZero;
    EXPECT_EQ(UuidFromStringW(reinterpret_cast<RPC_WSTR>(text.data()), &uuid), c.valid ? RPC_S_OK : RPC_S_INVALID_STRING_UUID)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(uuid, c.valid ? kSample : kZero);
  }
  std::u16string braced = u"{0123ABCD-45EF-6789-ABCD-EF0123456789}";
  // Starting from the sample shows that null text really stores the zero UUID and does not just
  // leave the output alone.
  UUID uuid = kSample;
  EXPECT_EQ(UuidFromStringW(reinterpret_cast<RPC_WSTR>(braced.data()), &uuid), RPC_S_INVALID_STRING_UUID);
  EXPECT_EQ(UuidFromStringW(nullptr, &uuid), RPC_S_OK);
  EXPECT_EQ(uuid, kZero);
}

TEST(GuidTest, CLSIDFromString) {
  for (const auto& c : kBareCases) {
    const std::u16string text = u"{" + std::u16string(c.text) + u"}";
    CLSID clsid = kZero;
    EXPECT_EQ(CLSIDFromString(text.c_str(), &clsid), c.valid ? S_OK : CO_E_CLASSSTRING)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(clsid, c.valid ? kSample : kZero);
  }
  const char16_t* invalid[] = {
      u"0123ABCD-45EF-6789-ABCD-EF0123456789",     // no braces
      u"{0123ABCD-45EF-6789-ABCD-EF0123456789",    // no closing brace
      u"{0123ABCD-45EF-6789-ABCD-EF0123456789}x",  // text after it
      u"(0123ABCD-45EF-6789-ABCD-EF0123456789)",
      u"Some.ProgId",
      u"",
  };
  for (const char16_t* text : invalid) {
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
  }
  CLSID clsid = kSample;
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
  EXPECT_EQ(clsid, kZero);
  EXPECT_EQ(CLSIDFromString(u"{0123ABCD-45EF-6789-ABCD-EF0123456789}", nullptr), E_INVALIDARG);
}

TEST(GuidTest, StringFromGUID2RoundTrips) {
  char16_t text[40];
  // The size counts characters with the terminator: 36 for the bare form, 2 braces and 1 NUL make
  // 39.
  EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{0123ABCD-45EF-6789-ABCD-EF0123456789}");
  CLSID back = kZero;
  ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, kSample);
  text[0] = u'x';
  // With 38 the terminator has no room, so the result is 0 and the marker in the first character
  // must survive.
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
  EXPECT_EQ(text[0], u'x');
}

}  // namespace
