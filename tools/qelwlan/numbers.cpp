/*
 * Parses and checks whole numbers typed by the user. ParseDecimal decides, NumberProblem words the
 * refusal, and DecimalRange joins the two into a CLI11 validator, so option checks and direct
 * callers accept the same numbers.
 */
#include "numbers.h"

#include <charconv>

#include "text.h"

namespace qelwlan {

std::optional<std::int64_t> ParseDecimal(const std::string& text, std::int64_t min, std::int64_t max) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;  // 18 digits fit in 64 bits
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // The result needs no check: only digits are left, at most 18 of them, leading zeros counted.
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (negative) value = -value;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::string NumberProblem(const std::string& text, std::int64_t min, std::int64_t max) {
  return "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
         ", got \"" + TerminalSafe(text) + "\"";
}

CLI::Validator DecimalRange(std::int64_t min, std::int64_t max) {
  // No description: the option's own type name says what it takes.
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const auto value = ParseDecimal(text, min, max);
        if (!value) return NumberProblem(text, min, max);
        text = std::to_string(*value);
        // CLI11 reads an empty string as accepted and any other text as the error to show.
        return "";
      },
      "");
}

}  // namespace qelwlan
