/*
 * Converts between raw bytes and the text that the client prints or accepts: escapes for terminals
 * and JSON, column widths, MAC addresses and hex. Both escaping loops let Utf8Sequence decide what
 * is a whole character; a byte it refuses is written as an escape and decoding resumes at the next
 * one. The parsers read digits through HexDigit and return nullopt for bad input, and ParseHex
 * also words the reason, quoting the input through TerminalSafe. Nothing is kept between calls.
 */
#include "text.h"

#include <cstdio>

#include <unistr.h>
#include <uniwidth.h>

namespace qelwlan {
namespace {

// Decodes one well-formed UTF-8 sequence at `at`; returns its length (0 when
// the bytes there are not well-formed: overlong forms, surrogates, values
// beyond U+10FFFF and cut sequences are all refused).
std::size_t Utf8Sequence(std::span<const std::uint8_t> s, std::size_t at, char32_t* cp) {
  // `at` must lie inside the span; the loops that call this ensure it.
  const std::uint8_t b0 = s[at];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  // The top bits of the first byte give the length. `minimum` is the smallest value that needs
  // that length, so C0 80, which decodes to 0, is refused below as overlong.
  std::size_t n;
  char32_t value;
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, value = b0 & 0x1Fu, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, value = b0 & 0x0Fu, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, value = b0 & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // Written as a subtraction so that it cannot overflow; `at` is below the size, so it cannot wrap
  // either.
  if (s.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((s[at + i] & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (s[at + i] & 0x3Fu);
  }
  // First bytes F5 to F7 pass the mask above and are caught here, as their values exceed 0x10FFFF.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return n;
}

// Code points that a terminal must never receive raw from a peer.
bool Invisible(char32_t cp) {
  // Newline and tab fall under the first range too, so escaped text stays on one line.
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) ||  // C0, DEL, C1 controls
         cp == 0xAD ||                                             // soft hyphen
         (cp >= 0x200B && cp <= 0x200F) ||                         // zero width, marks
         (cp >= 0x2028 && cp <= 0x202E) ||                         // separators, embeddings
         (cp >= 0x2060 && cp <= 0x206F) ||                         // isolates, invisible ops
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

void AppendByteEscape(std::string& out, std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  // The span only refers to the text, which must outlive it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of the UTF-8 sequence starting at `at` (1 for a stray byte), so that
// a message quotes a whole character.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  char32_t cp = 0;
  const std::size_t n = Utf8Sequence(Bytes(text), at, &cp);
  return n == 0 ? 1 : n;
}

}  // namespace

namespace {

// Doubling the backslash keeps a typed "\x1b" distinct from the escape of the real byte 1b.
// Without it, paths with backslashes stay readable but that distinction is lost.
std::string Escape(std::span<const std::uint8_t> bytes, bool escapeBackslash) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8Sequence(bytes, at, &cp);
    if (n == 0) {
      // Only one byte is consumed, so E2 82 41 becomes "\xe2\x82A" and the valid letter survives.
      AppendByteEscape(out, bytes[at]);
      ++at;
      continue;
    }
    if (cp == '\\' && escapeBackslash) {
      out += "\\\\";
    } else if (cp < 0x80 && Invisible(cp)) {
      AppendByteEscape(out, static_cast<std::uint8_t>(cp));
    } else if (Invisible(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%04x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(reinterpret_cast<const char*>(&bytes[at]), n);
    }
    at += n;
  }
  return out;
}

}  // namespace

std::string TerminalSafe(std::span<const std::uint8_t> bytes) { return Escape(bytes, true); }

std::string TerminalSafe(std::string_view text) { return Escape(Bytes(text), true); }

std::string TerminalSafePath(std::string_view text) { return Escape(Bytes(text), false); }

// Makes the bytes valid UTF-8, which the JSON library needs to serialise a string. Control
// characters and backslashes pass unchanged, since escaping those is the serialiser's work.
std::string JsonSafe(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8Sequence(bytes, at, &cp);
    if (n == 0) {
      AppendByteEscape(out, bytes[at]);
      ++at;
    } else {
      out.append(reinterpret_cast<const char*>(&bytes[at]), n);
      at += n;
    }
  }
  return out;
}

std::size_t DisplayWidth(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    ucs4_t cp = 0;
    const int n = u8_mbtouc(&cp, bytes + at, text.size() - at);
    const int w = uc_width(cp, "UTF-8");
    // uc_width gives -1 for control characters and 0 for combining marks, and neither adds a
    // column; a wide East Asian character adds two.
    width += w > 0 ? static_cast<std::size_t>(w) : 0;
    // Advances by at least one byte, so the loop always ends.
    at += static_cast<std::size_t>(n > 0 ? n : 1);
  }
  return width;
}

std::string FormatMac(const std::uint8_t* a) {
  // Twelve digits, five colons and the terminating null; `a` must point to six bytes.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return buf;
}

std::string FormatMac(const Mac& address) { return FormatMac(address.data()); }

std::optional<Mac> ParseMac(std::string_view text) {
  // Six pairs and five separators make 17. The check also makes the fixed positions below valid.
  if (text.size() != 17) return std::nullopt;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return std::nullopt;
  Mac mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = i * 3;
    // The first separator binds the rest, so a mix of ':' and '-' is refused.
    if (i > 0 && text[at - 1] != separator) return std::nullopt;
    const int hi = HexDigit(text[at]);
    const int lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return mac;
}

std::string Hex(std::span<const std::uint8_t> bytes, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text, std::string* problem) {
  // The prefix counts only at the very start. Empty text, or "0x" alone, gives an empty vector,
  // not nullopt.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  auto isSeparator = [](char c) {
    return c == ' ' || c == ':' || c == '-' || c == '\n' || c == '\r' || c == '\t';
  };
  // The byte being read, as typed (up to the next separator), for messages.
  auto token = [&](std::size_t from) {
    // The quote stops after 16 characters, so a long run without separators does not fill the
    // message.
    std::size_t end = from;
    while (end < text.size() && !isSeparator(text[end]) && end - from < 16) ++end;
    return "\"" + TerminalSafe(text.substr(from, end - from)) + "\"";
  };
  auto refuse = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  std::vector<std::uint8_t> out;
  // Holds the first digit of a byte until the second arrives; -1 means between bytes.
  int high = -1;
  std::size_t byteStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string where = "byte " + std::to_string(out.size() + 1);
    if (isSeparator(c)) {
      // Separators may stand between bytes but not inside one: "1 23" is refused as byte 1 ("1").
      if (high >= 0) return refuse(where + " (" + token(byteStart) + ") has one hex digit");
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) {
      // Quotes from the start of the byte when its first digit was already read: "12 3g" reports
      // byte 2 ("3g") and names 'g'.
      const std::size_t from = high >= 0 ? byteStart : i;
      return refuse(where + " (" + token(from) + "): '" +
                    TerminalSafe(text.substr(i, Utf8Length(text, i))) + "' is not a hex digit");
    }
    if (high < 0) {
      high = d;
      byteStart = i;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  // No separator follows the last byte, so a lone final digit shows only here: "123" reports byte
  // 2 ("3").
  if (high >= 0) {
    return refuse("byte " + std::to_string(out.size() + 1) + " (" + token(byteStart) +
                  ") has one hex digit");
  }
  return out;
}

}  // namespace qelwlan
