// The client's element decoder and the text helpers that keep peer bytes
// harmless on a terminal and in JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elements.h"
#include "text.h"

namespace qelwlan {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Turns a test's hex literal into bytes. value() throws when ParseHex refuses the text, so a
// mistyped literal ends its test instead of being decoded as something else.
std::vector<std::uint8_t> H(const char* hex) { return ParseHex(hex).value(); }

// A P2P element: capability attribute, device info attribute with one
// secondary device type and the name "TV".
constexpr const char* kP2pElement =
    "dd 2b 50 6f 9a 09"
    " 02 02 00 25 00"
    " 0d 1f 00 02 2a 11 00 00 01 01 88 00 07 00 50 f2 04 00 01"
    "   01 00 0a 00 50 f2 04 00 05 10 11 00 02 54 56";

// The input stays hex text until the test body parses it, and lines is the complete expected
// output, one string per printed line.
struct RenderCase {
  const char* name;
  const char* hex;
  std::vector<std::string> lines;
};

class RenderTextTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTextTest, NamesAndDecodesEachElement) {
  // The whole vector is compared, so an extra, missing or reordered line fails too. The attributes
  // of an element follow it as lines of their own, indented by four spaces.
  EXPECT_EQ(RenderText(DecodeElements(H(GetParam().hex))), GetParam().lines);
}

// Rates count in units of 500 kb/s with the top bit marking a basic rate: 8c is 12 units, 6 Mb/s
// and basic, and 0b is 11 units, 5.5 Mb/s. The P2P length 43 is 4 bytes of OUI and type, 3 + 2 for
// the capability and 3 + 31 for the device info. P2P attribute lengths are little-endian (1f 00 is
// 31), WFD ones big-endian (00 06 is 6). In the WFD data 1c 44 is port 7236 and 01 2c is 300.
// Cut-off items show the announced length and the bytes present.
INSTANTIATE_TEST_SUITE_P(
    Elements, RenderTextTest,
    ::testing::Values(
        RenderCase{"ssid", "00 09 44 49 52 45 43 54 2d 78 79", {"0 SSID, 9 bytes: ssid \"DIRECT-xy\""}},
        RenderCase{"rates", "01 03 8c 12 0b",
                   {"1 Supported Rates, 3 bytes: rates 6* 9 5.5 Mb/s (* basic)"}},
        RenderCase{"ds", "03 01 06", {"3 DS Parameter Set, 1 byte: channel 6"}},
        RenderCase{"unknown_as_hex", "2a 02 01 ff", {"42 ERP, 2 bytes: 01 ff", }},
        RenderCase{"unnamed_id", "99 01 7f", {"153 Unknown, 1 byte: 7f"}},
        RenderCase{"other_vendor", "dd 05 00 50 f2 02 01",
                   {"221 Vendor Specific, 5 bytes: oui 00-50-f2, oui type 2, data 01"}},
        RenderCase{"element_past_end", "00 05 41 42",
                   {"0 SSID, 5 bytes (truncated: 2 present): 41 42"}},
        RenderCase{"lone_id_byte", "03", {"3 DS Parameter Set, 0 bytes (truncated: 0 present)"}},
        RenderCase{"p2p", kP2pElement,
                   {"221 P2P, 43 bytes",
                    "    2 P2P Capability, 2 bytes: device capability 0x25, group capability 0x00",
                    "    13 P2P Device Info, 31 bytes: device address 02:2a:11:00:00:01, config "
                    "methods 0x0188, primary device type display (7-0050f204-1), secondary device "
                    "types telephone (10-0050f204-5), device name \"TV\""}},
        RenderCase{"p2p_attribute_past_end", "dd 08 50 6f 9a 09 0d 10 00 02",
                   {"221 P2P, 8 bytes", "    13 P2P Device Info, 16 bytes (truncated: 1 present): 02"}},
        RenderCase{"wfd", "dd 0e 50 6f 9a 0a 00 00 06 00 11 1c 44 01 2c 07",
                   {"221 Wi-Fi Display, 14 bytes",
                    "    0 WFD Device Information, 6 bytes: device info 0x0011, device type primary "
                    "sink, session available yes, control port 7236, max throughput mbps 300",
                    "    7 Extended Capability, 0 bytes (truncated: 0 present)"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(ElementsJson, CarriesFieldsChildrenAndExactBytes) {
  const auto json = RenderJson(DecodeElements(H(kP2pElement)));
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["name"], "P2P");
  // Attributes keep their order in the element: the capability comes first, so the device info is
  // at index 1.
  const auto& info = json[0]["attributes"][1];
  EXPECT_EQ(info["id"], 13);
  EXPECT_EQ(info["device_address"], "02:2a:11:00:00:01");
  // JSON carries the methods as a number, read big-endian from 01 88, where the text form prints
  // 0x0188.
  EXPECT_EQ(info["config_methods"], 0x188);
  EXPECT_EQ(info["device_name"], "TV");
  EXPECT_EQ(info["secondary_device_types"][0], "telephone (10-0050f204-5)");
  const auto bytes = H(kP2pElement);
  // The hex member holds the element's body: subspan(2) drops the ID and length bytes but keeps
  // the OUI and type.
  EXPECT_EQ(json[0]["hex"], Hex(std::span(bytes).subspan(2)));
}

TEST(Summary, TakesNameTypeSsidChannelAndWfdFromTheElements) {
  // Three elements: SSID "AB", channel 0b (11), and a WFD element whose subelement stops after two
  // of its three header bytes. The OUI and type alone are enough to set wfd.
  const auto s = Summarize(H("00 02 41 42 03 01 0b dd 06 50 6f 9a 0a 00 00"));
  EXPECT_EQ(s.ssid, "AB");
  EXPECT_EQ(s.channel, 11u);
  EXPECT_TRUE(s.wfd);
  EXPECT_FALSE(s.p2p);
  // A name that was not sent is absent, not an empty string.
  EXPECT_FALSE(s.deviceName.has_value());

  const auto p = Summarize(H(kP2pElement));
  EXPECT_TRUE(p.p2p);
  EXPECT_EQ(p.deviceName, "TV");
  // The type reads as category 7, OUI and type 0050f204, subcategory 1, with the category's name
  // in front.
  EXPECT_EQ(p.primaryDeviceType, "display (7-0050f204-1)");
}

TEST(Summary, JoinsAP2pElementSplitOverTwoElements) {
  // The device info attribute starts in the first element and ends in the
  // second.
  const auto s = Summarize(H("dd 11 50 6f 9a 09 0d 18 00 02 2a 11 00 00 01 01 88 00 07"
                             " dd 12 50 6f 9a 09 00 50 f2 04 00 01 00 10 11 00 03 41 62 63"));
  // The attribute announces 0x18, 24 bytes: 10 are in the first element and 14 in the second,
  // after its repeated OUI and type. The cut falls inside the primary device type, so the name is
  // found only if the bodies are joined before attributes are read.
  EXPECT_EQ(s.deviceName, "Abc");
}

TEST(Summary, PeerTextIsEscapedForTheTerminalAndKeptForJson) {
  // Device name: ESC [ 2 J, BEL, a byte that is not UTF-8.
  const auto s = Summarize(H("dd 23 50 6f 9a 09 0d 1c 00 02 2a 11 00 00 01 01 88 00 07 00 50 f2 04"
                             " 00 01 00 10 11 00 07 1b 5b 32 4a 07 ff 58"));
  EXPECT_EQ(s.deviceName, "\\x1b[2J\\x07\\xffX");
  // ESC and BEL are valid UTF-8 and stay as they are here. Only the byte ff, which no UTF-8 text
  // can hold, becomes the four characters \xff.
  EXPECT_EQ(s.deviceNameJson, "\x1b[2J\x07\\xffX");
  // The hex form keeps the seven bytes exactly, so the name can be recovered whatever the two text
  // forms replaced.
  EXPECT_EQ(s.deviceNameHex, "1b5b324a07ff58");
}

// The texts are std::string, not const char*, so that a case can hold a NUL byte.
struct SafeCase {
  const char* name;
  std::string in;
  std::string terminal;
  std::string json;
};

class TextSafetyTest : public ::testing::TestWithParam<SafeCase> {};

TEST_P(TextSafetyTest, TerminalAndJsonForms) {
  const auto& c = GetParam();
  // The span takes its length from the string, so bytes after a NUL are checked as well.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
  EXPECT_EQ(TerminalSafe(bytes), c.terminal);
  EXPECT_EQ(JsonSafe(bytes), c.json);
}

// Both forms spell out bytes that are not UTF-8: a stray ff, a sequence cut short, an overlong
// form (c0 af) and a surrogate (ed a0 80). The terminal form also escapes valid characters that
// act on a terminal, such as U+009B and U+202E, and doubles a backslash so that a peer's own
// "\x41" cannot pass for an escape. Some literals are split in two because a hex escape takes in
// every hex digit that follows it, as in "\x9b" "31m".
INSTANTIATE_TEST_SUITE_P(
    Text, TextSafetyTest,
    ::testing::Values(
        SafeCase{"plain", "Living Room TV", "Living Room TV", "Living Room TV"},
        SafeCase{"utf8_kept", "Caf\xc3\xa9 \xe2\x98\x95", "Caf\xc3\xa9 \xe2\x98\x95", "Caf\xc3\xa9 \xe2\x98\x95"},
        SafeCase{"escape_sequence", "\x1b]0;title\x07", "\\x1b]0;title\\x07", "\x1b]0;title\x07"},
        SafeCase{"c1_control", "a\xc2\x9b" "31m", "a\\u{009b}31m", "a\xc2\x9b" "31m"},
        SafeCase{"bidi_override", "abc\xe2\x80\xae" "fed", "abc\\u{202e}fed", "abc\xe2\x80\xae" "fed"},
        SafeCase{"backslash", "a\\x41", "a\\\\x41", "a\\x41"},
        SafeCase{"newline_nul_del", std::string("a\nb\0c\x7f", 6), "a\\x0ab\\x00c\\x7f", std::string("a\nb\0c\x7f", 6)},
        SafeCase{"invalid_utf8", "\xff\xc3(\xe2\x82", "\\xff\\xc3(\\xe2\\x82", "\\xff\\xc3(\\xe2\\x82"},
        SafeCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
                 "\\xc0\\xaf\\xed\\xa0\\x80"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(Mac, ParsesSixPairsWithOneSeparatorKind) {
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(ParseMac("02:2a:11:00:00:01"), (Mac{0x02, 0x2a, 0x11, 0, 0, 1}));
  EXPECT_EQ(ParseMac("02-2A-11-00-00-FF"), (Mac{0x02, 0x2a, 0x11, 0, 0, 0xff}));
  // Refused are too few or too many pairs, mixed separators, a digit that is not hex, no
  // separators, and a blank in place of a digit.
  for (const char* bad : {"", "02:2a:11:00:00", "02:2a:11:00:00:01:02", "02:2a-11:00:00:01",
                          "02:2a:11:00:00:0g", "022a11000001", "02:2a:11:00:00:1 "}) {
    EXPECT_FALSE(ParseMac(bad).has_value()) << bad;
  }
  // Output is lower case with colons, whichever separator and case the input used.
  EXPECT_EQ(FormatMac(Mac{0xde, 0xad, 0, 1, 2, 0xff}), "de:ad:00:01:02:ff");
}

TEST(Hex, ParsesPairsWithSeparatorsAndRefusesTheRest) {
  // One leading 0x is skipped, and blanks, colons, dashes and newlines may stand between pairs.
  EXPECT_THAT(ParseHex("0x00 03:61-62\n63").value(), ElementsAre(0, 3, 0x61, 0x62, 0x63));
  EXPECT_TRUE(ParseHex("").value().empty());
  // A separator may not split a pair ("0 0"), and 0x is taken only at the start.
  for (const char* bad : {"0", "0 0", "zz", "00 0x01", "00,01"}) {
    EXPECT_FALSE(ParseHex(bad).has_value()) << bad;
  }
  EXPECT_EQ(Hex(H("00 ff 10"), " "), "00 ff 10");
}

}  // namespace
}  // namespace qelwlan
