// Exact conversion between UTF-8 (host text) and UTF-16 (wide text).
// Malformed input (bad UTF-8 sequences, overlong forms, unpaired surrogates)
// is refused rather than patched, so a converted path always names the same
// file as the original.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::platform {

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

}  // namespace qel::platform
