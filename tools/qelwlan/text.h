// Text helpers of the client: showing bytes that come from peers or drivers
// (which may hold anything) safely on a terminal and in JSON, MAC addresses
// and hex in both directions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelwlan {

using Mac = std::array<std::uint8_t, 6>;

// For a terminal: printable UTF-8 is kept; a backslash becomes "\\"; control
// characters (C0, DEL, C1), bidirectional and other invisible formatting
// characters, and bytes that are not well-formed UTF-8 are written as
// "\xNN" (or "\u{NNNN}" for a code point), so nothing a peer sends can move
// the cursor, change colours or reorder what the user reads.
std::string TerminalSafe(std::span<const std::uint8_t> bytes);
std::string TerminalSafe(std::string_view text);
// The same for the system's own texts (paths in DOS form): a backslash is
// kept as it is.
std::string TerminalSafePath(std::string_view text);

// For a JSON string: well-formed UTF-8 stays as it is (the JSON writer then
// escapes control characters); a byte that is not part of well-formed UTF-8
// becomes the text "\xNN". Exact bytes travel separately as hex.
std::string JsonSafe(std::span<const std::uint8_t> bytes);

// Columns that terminal-safe text takes on a terminal: wide East Asian
// characters and emoji take two, combining marks none.
std::size_t DisplayWidth(std::string_view text);

// "02:2a:11:00:00:01"
std::string FormatMac(const std::uint8_t* address);
std::string FormatMac(const Mac& address);
// Six hex byte pairs separated by ':' or '-' (either case); nullopt otherwise.
std::optional<Mac> ParseMac(std::string_view text);

// Lower-case hex without separators; with a separator between bytes.
std::string Hex(std::span<const std::uint8_t> bytes, std::string_view separator = "");
// Hex digits in pairs, with optional spaces, ':' or '-' between bytes, and an
// optional "0x" prefix; nullopt on any other character or an odd digit count.
// With `problem`, a refusal also says where: "byte 3 (\"6g\"): 'g' is not a
// hex digit", "byte 2 (\"0\") has one hex digit".
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text,
                                                  std::string* problem = nullptr);

}  // namespace qelwlan
