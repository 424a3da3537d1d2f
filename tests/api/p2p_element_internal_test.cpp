// The P2P element decoder over a table of elements: well-formed ones, the
// malformed attribute lengths peers send, and Device Info attributes whose
// name lies partly or wholly outside the attribute. Each case checks the
// result, the address, the name and the log lines, and again with null
// outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "InternalTestSupport.h"
#include "P2PElement.h"
#include "platform/win32.h"

namespace {

using namespace qel::wlanapi::test;
using Bytes = std::vector<std::uint8_t>;
using MacBytes = std::array<std::uint8_t, 6>;

const MacBytes kDevice = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01};
const MacBytes kOtherDevice = {0x06, 0x10, 0x18, 0xaa, 0xbb, 0x02};
const MacBytes kInterface = {0x02, 0x2a, 0x11, 0x80, 0x00, 0x01};

Bytes Attribute(std::uint8_t id, const Bytes& body) {
  Bytes out{id, static_cast<std::uint8_t>(body.size()),
            static_cast<std::uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A P2P element of the given attribute bytes; L must fit its byte.
Bytes Element(std::initializer_list<Bytes> attributes) {
  Bytes out{221, 0, 0x50, 0x6F, 0x9A, 0x09};
  for (const Bytes& a : attributes) out.insert(out.end(), a.begin(), a.end());
  EXPECT_LE(out.size() - 2, 255u) << "test element too long";
  out[1] = static_cast<std::uint8_t>(out.size() - 2);
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The Device Info body as far as the decoder reads it: address, config
// methods, primary type, N secondary types of 8 bytes, then the name
// attribute with its header (type, big-endian length) and bytes. nameLength
// overrides the length the header claims.
struct DevInfo {
  MacBytes address = kDevice;
  std::uint8_t secondaryTypes = 0;
  std::uint16_t nameType = 0x1011;
  Bytes name;
  std::optional<std::uint16_t> nameLength;

  Bytes Body() const {
    Bytes b(address.begin(), address.end());
    b.insert(b.end(), {0x01, 0x88, 0x00, 0x0a, 0x00, 0x50, 0xf2, 0x04, 0x00, 0x05});
    b.push_back(secondaryTypes);
    for (int i = 0; i < secondaryTypes; ++i)
      b.insert(b.end(), {0x00, 0x01, 0x00, 0x50, 0xf2, 0x04, 0x00, 0x02});
    const std::uint16_t length = nameLength.value_or(static_cast<std::uint16_t>(name.size()));
    b.insert(b.end(),
             {static_cast<std::uint8_t>(nameType >> 8), static_cast<std::uint8_t>(nameType),
              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    b.insert(b.end(), name.begin(), name.end());
    return b;
  }
  Bytes Attr() const { return Attribute(13, Body()); }
};

Bytes Truncated(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

Bytes Interface(const MacBytes& device) {
  Bytes body(device.begin(), device.end());
  body.insert(body.end(), {1, 0x02, 0x2a, 0x11, 0x80, 0x00, 0x01});  // one interface address
  return Attribute(16, body);
}

const Bytes kCapability = Attribute(2, {0x25, 0x00});
const Bytes kDeviceId = Attribute(3, {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01});

std::string MacText(const MacBytes& m) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}
std::string InfoLine(const MacBytes& m) {
  return "DecodeP2PIE - MAC Address from P2P_SEID_DEV_INFO is " + MacText(m);
}
std::string IfLine(const MacBytes& m) {
  return "DecodeP2PIE - MAC Address from P2P_SEID_P2P_IF is " + MacText(m);
}
// The log ends every line in CR LF after taking off trailing white space.
std::string NameLine(const std::string& name) {
  std::string line = "DecodeP2PIE - Device Name from P2P_SEID_DEV_INFO is " + name;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}
std::string ZeroLine(int id) {
  return "DecodeP2PIE - Unexpected 0 subie length. subelt_id " + std::to_string(id);
}
const std::string kExceedsLine = "DecodeP2PIE - WFD attribute length exceeds buffer";

bool IsOutputLine(const std::string& line) {
  return line.find("MAC Address") != std::string::npos ||
         line.find("Device Name") != std::string::npos;
}

struct ElementCase {
  const char* name;
  Bytes element;
  bool result;
  std::optional<MacBytes> address;  // nullopt: left as it was
  std::u16string deviceName;   // empty: left zero
  std::vector<std::string> lines;
};

std::string LongName(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

std::u16string Ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<ElementCase> Cases() {
  DevInfo plain;
  plain.name = Text("Living Room TV");
  DevInfo twoTypes = plain;
  twoTypes.secondaryTypes = 2;
  twoTypes.name = Text("Printer-3F");
  DevInfo notName = plain;
  notName.nameType = 0x1012;
  DevInfo emptyName;
  DevInfo zeroInside;
  zeroInside.name = {'A', 'B', 0, 'C', 'D'};
  // Zero bytes where the name's words meet: in the first word, at its last
  // byte, in a last word that overlaps the one before, and right after bytes
  // (0x01, 0x80, 0xFF) that a word-wise zero test could mistake.
  auto zeroAt = [](std::size_t length, std::size_t at) {
    DevInfo d;
    d.name = Text(LongName(length));
    d.name[at] = 0;
    return d;
  };
  const DevInfo zeroFirstWord = zeroAt(20, 3);
  const DevInfo zeroEndOfWord = zeroAt(8, 7);
  const DevInfo zeroLastByte = zeroAt(21, 20);
  DevInfo zeroAfterLookalikes = zeroAt(16, 12);
  zeroAfterLookalikes.name[9] = 0x01;
  zeroAfterLookalikes.name[10] = 0x80;
  zeroAfterLookalikes.name[11] = 0xFF;
  zeroAfterLookalikes.name[13] = 0x01;
  DevInfo utf8;
  utf8.name = Text("Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x93\xba");  // e acute, a cup, a television
  DevInfo other = plain;
  other.address = kOtherDevice;
  DevInfo den = other;
  den.name = Text("Den");
  DevInfo noName = other;
  noName.name = {};
  // 255 - 4 (OUI, type) - 3 (attribute header) - 17 - 4 (name header).
  DevInfo longest;
  longest.name = Text(LongName(227));
  DevInfo n255;
  n255.secondaryTypes = 255;
  n255.name = Text("x");  // the types are not there: the body ends long before 17 + 8 x 255
  const Bytes n255Body = Truncated(n255.Body(), 40);
  const Bytes positionAtEnd = Truncated(twoTypes.Body(), 33);  // name position = body length
  const Bytes halfHeader = Truncated(twoTypes.Body(), 35);     // two of the four header bytes
  DevInfo longClaim = plain;
  longClaim.nameLength = 15;  // one byte more than present
  DevInfo claim811 = plain;
  claim811.nameLength = 811;
  DevInfo claim812 = plain;
  claim812.nameLength = 812;
  DevInfo claimMax = plain;
  claimMax.nameLength = 0xFFFF;

  const std::vector<std::string> plainLines = {InfoLine(kDevice), NameLine("Living Room TV")};
  const std::vector<std::string> info = {InfoLine(kDevice)};
  // clang-format off
  return {
      {"capability and device ID only", Element({kCapability, kDeviceId}), false, {}, u"", {}},
      {"no attributes", Element({}), false, {}, u"", {}},
      {"length byte below 4", Bytes{221, 3, 0x50, 0x6F, 0x9A}, false, {}, u"", {}},
      {"device info, no secondary types", Element({kCapability, plain.Attr()}), true, kDevice,
       u"Living Room TV", plainLines},
      {"device info, two secondary types (name at 33)", Element({twoTypes.Attr()}), true, kDevice,
       u"Printer-3F", {InfoLine(kDevice), NameLine("Printer-3F")}},
      {"bytes at the name position are not 10 11", Element({notName.Attr()}), false, kDevice, u"",
       info},
      {"P2P interface alone", Element({Interface(kDevice)}), true, kDevice, u"", {IfLine(kDevice)}},
      {"device info then P2P interface: the last address",
       Element({other.Attr(), Interface(kDevice)}), true, kDevice, u"Living Room TV",
       {InfoLine(kOtherDevice), NameLine("Living Room TV"), IfLine(kDevice)}},
      // Each name replaces the one before it whole, not only its first characters.
      {"two device infos: the last name", Element({plain.Attr(), den.Attr()}), true, kOtherDevice,
       u"Den",
       {InfoLine(kDevice), NameLine("Living Room TV"), InfoLine(kOtherDevice), NameLine("Den")}},
      {"an empty name after a name", Element({plain.Attr(), noName.Attr()}), true, kOtherDevice,
       u"", {InfoLine(kDevice), NameLine("Living Room TV"), InfoLine(kOtherDevice), NameLine("")}},
      {"unknown attributes stepped over",
       Element({Attribute(0xdd, {1, 2}), kCapability, plain.Attr(), Attribute(18, {0x51, 0x0b})}),
       true, kDevice, u"Living Room TV", plainLines},
      // After a zero length the next ID is the first length byte: here 00 00,
      // then the window 00 00 10 claims 4096 bytes.
      {"zero length steps one byte", Element({Bytes{7, 0, 0}, Interface(kDevice)}), false, {}, u"",
       {ZeroLine(7), kExceedsLine}},
      {"zero lengths to the end", Element({Interface(kDevice), Bytes{7, 0, 0, 0}}), true, kDevice,
       u"", {IfLine(kDevice), ZeroLine(7), ZeroLine(0)}},
      {"attribute longer than the rest", Element({plain.Attr(), Bytes{16, 7, 0, 1, 2, 3, 4, 5, 6}}),
       true, kDevice, u"Living Room TV",
       {InfoLine(kDevice), NameLine("Living Room TV"), kExceedsLine}},
      {"over-long attribute first", Element({Bytes{13, 0xff, 0xff}, plain.Attr()}), false, {}, u"",
       {kExceedsLine}},
      {"two trailing bytes ignored", Element({Interface(kDevice), Bytes{13, 1}}), true, kDevice,
       u"", {IfLine(kDevice)}},
      {"empty name", Element({emptyName.Attr()}), true, kDevice, u"",
       {InfoLine(kDevice), NameLine("")}},
      {"name with a zero byte", Element({zeroInside.Attr()}), true, kDevice, u"AB",
       {InfoLine(kDevice), NameLine("AB")}},
      {"zero in the name's first word", Element({zeroFirstWord.Attr()}), true, kDevice, u"abc",
       {InfoLine(kDevice), NameLine("abc")}},
      {"zero ending the name's only word", Element({zeroEndOfWord.Attr()}), true, kDevice,
       u"abcdefg", {InfoLine(kDevice), NameLine("abcdefg")}},
      {"zero as the name's last byte", Element({zeroLastByte.Attr()}), true, kDevice,
       Ascii16(LongName(20)), {InfoLine(kDevice), NameLine(LongName(20))}},
      {"zero after bytes a word test could mistake", Element({zeroAfterLookalikes.Attr()}), true,
       kDevice, u"abcdefghi\u0001\uFFFD\uFFFD", {InfoLine(kDevice), NameLine("abcdefghi\x01\xEF\xBF\xBD\xEF\xBF\xBD")}},
      {"name beyond ASCII", Element({utf8.Attr()}), true, kDevice, u"Caf\u00e9 \u2615 \U0001F4FA",
       {InfoLine(kDevice), NameLine("Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x93\xba")}},
      {"longest name an element holds", Element({longest.Attr()}), true, kDevice,
       Ascii16(LongName(227)), {InfoLine(kDevice), NameLine(LongName(227))}},
      {"device info shorter than an address", Element({Attribute(13, {1, 2, 3, 4, 5})}), false,
       {}, u"", {}},
      {"P2P interface shorter than an address", Element({Attribute(16, {1, 2, 3, 4, 5})}), false,
       {}, u"", {}},
      {"device info without the type count", Element({Attribute(13, Truncated(plain.Body(), 16))}),
       false, kDevice, u"", info},
      {"N = 255: name position beyond the body", Element({Attribute(13, n255Body)}), false,
       kDevice, u"", info},
      {"name position at the body's end", Element({Attribute(13, positionAtEnd)}), false, kDevice,
       u"", info},
      {"name header half in the body", Element({Attribute(13, halfHeader)}), false, kDevice, u"",
       info},
      {"name length one beyond the body", Element({longClaim.Attr()}), false, kDevice, u"", info},
      {"name length 811 beyond the body", Element({claim811.Attr()}), false, kDevice, u"", info},
      {"name length 812 beyond the body", Element({claim812.Attr()}), false, kDevice, u"", info},
      {"name length 65535", Element({claimMax.Attr(), Interface(kOtherDevice)}), true,
       kOtherDevice, u"", {InfoLine(kDevice), IfLine(kOtherDevice)}},
  };
  // clang-format on
}

class DecodeP2PIETest : public ::testing::Test {
 protected:
  void SetUp() override { ExpectLoaded(); }
};

TEST_F(DecodeP2PIETest, ElementTable) {
  for (const ElementCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The element alone on the heap, so that a read past it is caught under
    // the address sanitizer.
    std::vector<std::uint8_t> element(c.element);
    std::array<WCHAR, kP2PDeviceNameChars> name{};
    MacBytes address;
    address.fill(0xEE);
    EXPECT_EQ(DecodeP2PIE(element.data(), name.data(), address.data()), c.result);
    EXPECT_EQ(address, c.address.value_or(MacBytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(std::u16string(name.data()), c.deviceName);
    EXPECT_EQ(name.back(), 0) << "the name keeps room for a terminator";
    EXPECT_EQ(log.Messages(), c.lines);

    // Without outputs: the same result, and no address or name lines.
    EXPECT_EQ(DecodeP2PIE(element.data(), nullptr, nullptr), c.result);
    std::vector<std::string> walkLines;
    std::copy_if(c.lines.begin(), c.lines.end(), std::back_inserter(walkLines),
                 [](const std::string& line) { return !IsOutputLine(line); });
    EXPECT_EQ(log.Messages(), walkLines);
  }
}

// Only one output at a time: the name alone still gives true with the name,
// the address alone true without any name line.
TEST_F(DecodeP2PIETest, OneOutputAtATime) {
  DevInfo info;
  info.name = Text("Kitchen Speaker");
  const Bytes element = Element({info.Attr()});
  LogCapture log;
  std::array<WCHAR, kP2PDeviceNameChars> name{};
  EXPECT_TRUE(DecodeP2PIE(element.data(), name.data(), nullptr));
  EXPECT_EQ(std::u16string(name.data()), u"Kitchen Speaker");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{NameLine("Kitchen Speaker")});
  MacBytes address{};
  EXPECT_TRUE(DecodeP2PIE(element.data(), nullptr, address.data()));
  EXPECT_EQ(address, kDevice);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{InfoLine(kDevice)});
}

// The name is converted with the system's ANSI code page: bytes of a
// single-byte page come out as that page's characters.
TEST_F(DecodeP2PIETest, NameInTheAnsiCodePage) {
  const UINT saved = GetACP();
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(1252));
  DevInfo info;
  info.name = {'C', 'a', 'f', 0xe9, ' ', 0x80};  // é and the euro sign in 1252
  std::array<WCHAR, kP2PDeviceNameChars> name{};
  const bool result = DecodeP2PIE(Element({info.Attr()}).data(), name.data(), nullptr);
  qel::platform::SetAnsiCodePage(saved);
  EXPECT_TRUE(result);
  EXPECT_EQ(std::u16string(name.data()), u"Caf\u00e9 \u20ac");
}

}  // namespace
