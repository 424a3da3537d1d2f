// The strict JSON readers that every section reader of the scenario uses.
#include "scenario_json.h"

#include <charconv>
#include <optional>

#include "sim/bytes.h"
#include "sim/scenario.h"

namespace qel::sim::scenario_json {

// Checks single JSON values and converts them to C++ types, for the section readers to combine.
// The readers build on each other: the whole-number readers share NotNegativeWhole and AtMost,
// while Hex and BoundedText start from Text, and Mac from Hex. They keep no state; the caller
// passes the path that an error should name. Rejections go through Fail, which throws and does not
// return, so the code after a check can rely on it.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw ScenarioError(path + ": " + what);
}

// Also serves as the test that the value is an object, so it comes before the lookups in it. It
// does not notice missing keys: an empty object passes, and Member reports what is absent.
void CheckKeys(const Json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) Fail(path, "expected an object");
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) Fail(path, "unknown key \"" + item.key() + "\"");
  }
}

// The result refers into `j`, which has to outlive it. A key holding null counts as present and is
// left to the reader of the value.
const Json& Member(const Json& j, const std::string& path, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) Fail(path, std::string("missing \"") + key + "\"");
  return *it;
}

// Returns the same value it was given, so a caller can chain on it or ignore the result. An empty
// array passes.
const Json& Array(const Json& j, const std::string& path, std::size_t max, const char* what) {
  if (!j.is_array()) Fail(path, "expected an array");
  if (j.size() > max) Fail(path, "more than " + std::to_string(max) + " " + what);
  return j;
}

std::string Item(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string Text(const Json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "expected a string");
  return j.get<std::string>();
}

namespace {

std::string WholeNumberFrom(std::int64_t min, std::uint64_t max) {
  return "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

// A JSON number that is whole and not negative, else nothing. Written with a
// fraction or an exponent ("1.5", "1e3"), the library reads a number as
// floating point: not a whole number here.
std::optional<std::uint64_t> NotNegativeWhole(const Json& j) {
  // The JSON parser stores whole numbers without a minus sign as unsigned, so -1 fails this test.
  // A Json made in C++ from a signed int fails too, even when it is positive.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  return std::nullopt;
}

std::uint64_t AtMost(std::uint64_t v, const std::string& path, std::uint64_t max) {
  if (v > max) Fail(path, "out of range (at most " + std::to_string(max) + ")");
  return v;
}

}  // namespace

// Type and range fail with different texts: with max 255, -1 and 1.0 are "expected a whole
// number", 256 is "out of range".
std::uint64_t Unsigned(const Json& j, const std::string& path, std::uint64_t max) {
  const std::optional<std::uint64_t> v = NotNegativeWhole(j);
  if (!v) Fail(path, WholeNumberFrom(0, max));
  return AtMost(*v, path, max);
}

std::uint64_t Code(const Json& j, const std::string& path, std::uint64_t max) {
  if (!j.is_string()) {
    const std::optional<std::uint64_t> v = NotNegativeWhole(j);
    if (!v) Fail(path, WholeNumberFrom(0, max) + " (or its text, decimal or \"0x\" hexadecimal)");
    return AtMost(*v, path, max);
  }
  const std::string s = j.get<std::string>();
  // from_chars does not take a "0x" prefix, so it is skipped by hand: "0x1F" is read from "1F" as
  // 31. A bare "0x" is too short to count as hexadecimal and fails below, where decimal reading
  // stops at the x.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* first = s.data() + (hex ? 2 : 0);
  const char* last = s.data() + s.size();
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  if (ec == std::errc::result_out_of_range)
    Fail(path, "out of range (at most " + std::to_string(max) + ")");
  // The ptr test refuses trailing characters: "12ab" reads as 12 but stops before the end.
  if (ec != std::errc() || ptr != last || first == last) Fail(path, "not a number: \"" + s + "\"");
  return AtMost(v, path, max);
}

std::uint32_t Unsigned32(const Json& j, const std::string& path) {
  return static_cast<std::uint32_t>(Unsigned(j, path, 0xFFFFFFFFu));
}

std::uint32_t Code32(const Json& j, const std::string& path) {
  return static_cast<std::uint32_t>(Code(j, path, 0xFFFFFFFFu));
}

long Count(const Json& j, const std::string& path) {
  // -1 has to be handled first, since NotNegativeWhole refuses negative numbers.
  if (j.is_number_integer() && !j.is_number_unsigned() && j.get<long long>() == -1) return -1;
  // Unsigned would refuse the same values, but its message would not mention -1.
  if (!NotNegativeWhole(j))
    Fail(path, "expected -1 (no end) or a whole number from 0 to " + std::to_string(limits::kMaxCount));
  return static_cast<long>(Unsigned(j, path, static_cast<std::uint64_t>(limits::kMaxCount)));
}

bool Bool(const Json& j, const std::string& path) {
  if (!j.is_boolean()) Fail(path, "expected true or false");
  return j.get<bool>();
}

std::vector<std::uint8_t> Hex(const Json& j, const std::string& path, std::size_t maxBytes) {
  std::vector<std::uint8_t> bytes;
  if (!ParseHex(Text(j, path), &bytes)) Fail(path, "not hexadecimal bytes");
  if (bytes.size() > maxBytes) Fail(path, "more than " + std::to_string(maxBytes) + " bytes");
  return bytes;
}

MacAddress Mac(const Json& j, const std::string& path) {
  const std::vector<std::uint8_t> bytes = Hex(j, path, 6);
  if (bytes.size() != 6) Fail(path, "a MAC address has 6 bytes");
  MacAddress mac{};
  std::copy(bytes.begin(), bytes.end(), mac.begin());
  return mac;
}

std::int64_t Signed(const Json& j, const std::string& path, std::int64_t min, std::int64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  if (!j.is_number_integer()) Fail(path, "expected a whole number from " + range);
  // A value above the int64 range would wrap when converted: 0xFFFFFFFFFFFFFFFF would become -1
  // and could pass. It is replaced by max + 1, which fails the range check, so max has to be below
  // the largest int64.
  const std::int64_t v = j.is_number_unsigned() && j.get<std::uint64_t>() > 0x7FFFFFFFFFFFFFFFull
                             ? max + 1
                             : j.get<std::int64_t>();
  if (v < min || v > max) Fail(path, "out of range (" + range + ")");
  return v;
}

// Decodes one code point per round: the lead byte gives the length n and the first bits, and each
// continuation byte adds six more. E2 82 AC goes 0x2, 0x82, 0x20AC.
std::u16string Utf16(const std::string& text, const std::string& path) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1Fu;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0Fu;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07u;
      n = 4;
    } else {
      Fail(path, "not UTF-8 text");
    }
    // Has to come before the continuation bytes are read, as a sequence cut off at the end would
    // run past the text.
    if (i + n > text.size()) Fail(path, "not UTF-8 text");
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) Fail(path, "not UTF-8 text");
      cp = cp << 6 | (c & 0x3Fu);
    }
    // The smallest code point that needs each length, indexed by n. It refuses overlong forms: C0
    // 80 decodes to 0, below the 0x80 that two bytes require.
    static constexpr std::uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      Fail(path, "not UTF-8 text");
    if (cp >= 0x10000) {
      // Splits the 20 bits that remain into a surrogate pair: U+1F600 leaves 0xF600, giving D83D
      // and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string BoundedText(const Json& j, const std::string& path) {
  std::string s = Text(j, path);
  if (s.size() > limits::kMaxTextLength)
    Fail(path, "longer than " + std::to_string(limits::kMaxTextLength) + " bytes");
  if (s.find('\0') != std::string::npos) Fail(path, "contains a NUL");
  return s;
}

std::string VariableName(const std::string& name, const std::string& path) {
  if (name.empty() || name.size() > limits::kMaxNameLength)
    Fail(path, "a variable name has 1 to " + std::to_string(limits::kMaxNameLength) + " characters");
  for (char c : name) {
    // Both limits are excluded, space (0x20) and DEL (0x7F), which leaves 0x21 to 0x7E.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      Fail(path, "a variable name is printable ASCII without spaces");
  }
  return name;
}

}  // namespace qel::sim::scenario_json
