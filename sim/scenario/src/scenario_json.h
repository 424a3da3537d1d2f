// The strict JSON readers of the scenario parser, shared by the readers of
// its sections: each checks type and bounds and throws ScenarioError naming
// the JSON path of what it rejects, in the project's own words.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/peer.h"

namespace qel::sim::scenario_json {

using Json = nlohmann::json;

// "<JSON path>: <what>". The one error of every reader.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The scenario's text as one JSON value, read in one pass: a key given twice
// in one object, a list longer than the format allows for it (or than any
// list of the format) and nesting deeper than the format's are refused as
// they are read, with their JSON path; text that is not JSON is refused with
// its line and column.
Json ReadJson(std::string_view text);

[[noreturn]] void Fail(const std::string& path, const std::string& what);
// An object whose keys are all among `allowed`.
void CheckKeys(const Json& j, const std::string& path, std::initializer_list<const char*> allowed);
const Json& Member(const Json& j, const std::string& path, const char* key);
// An array of at most `max` entries; `what` names them in the error.
const Json& Array(const Json& j, const std::string& path, std::size_t max, const char* what);
std::string Item(const std::string& path, std::size_t index);  // path + "[index]"
std::string Text(const Json& j, const std::string& path);
// A whole JSON number from 0 to max: a count, a time, an index, a size, a
// seed. Text is refused, as a number is where text belongs.
std::uint64_t Unsigned(const Json& j, const std::string& path, std::uint64_t max);
// A code (a command, an error, flags, a type, a variable's value), 0 to max:
// a whole JSON number, or text in decimal or "0x" hexadecimal for codes that
// read better in hexadecimal.
std::uint64_t Code(const Json& j, const std::string& path, std::uint64_t max);
std::uint32_t Code32(const Json& j, const std::string& path);
std::uint32_t Unsigned32(const Json& j, const std::string& path);  // 0 to 0xFFFFFFFF
// -1 (no end) or a whole number from 0 to 1,000,000,000.
long Count(const Json& j, const std::string& path);
// A whole JSON number from min to max.
std::int64_t Signed(const Json& j, const std::string& path, std::int64_t min, std::int64_t max);
bool Bool(const Json& j, const std::string& path);
std::vector<std::uint8_t> Hex(const Json& j, const std::string& path, std::size_t maxBytes);
MacAddress Mac(const Json& j, const std::string& path);
// Text of at most 255 bytes without a NUL.
std::string BoundedText(const Json& j, const std::string& path);
// UTF-8 text as UTF-16; text that is not UTF-8 is an error.
std::u16string Utf16(const std::string& text, const std::string& path);
// A driver variable's name: 1 to 255 printable ASCII characters, no spaces.
std::string VariableName(const std::string& name, const std::string& path);
// Structured elements ("ssid", "rates", "channel", "p2p", "wfd", "extra");
// the P2P device address defaults to peerAddress.
std::vector<std::uint8_t> ParseElements(const Json& j, const std::string& path,
                                        const MacAddress& peerAddress);

}  // namespace qel::sim::scenario_json
