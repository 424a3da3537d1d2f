// Numbers the user types: always decimal (a leading zero is not octal), one
// wording for every malformed or out-of-range value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace qelwlan {

// The value of `text` when it is a decimal whole number from `min` to `max`
// (digits only, an optional '-' when `min` is negative); nullopt otherwise.
std::optional<std::int64_t> ParseDecimal(const std::string& text, std::int64_t min, std::int64_t max);

// "expected a whole number from 0 to 255, got \"256\"": what every command
// says about a number it cannot take.
std::string NumberProblem(const std::string& text, std::int64_t min, std::int64_t max);

// A check for a numeric option or argument: refuses what ParseDecimal
// refuses, with NumberProblem's words, and hands the parser the number in
// plain decimal form (so "010" is ten).
CLI::Validator DecimalRange(std::int64_t min, std::int64_t max);

}  // namespace qelwlan
