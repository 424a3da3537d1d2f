// GUID text for scenario files and the trace: the platform's parser and
// printer, over narrow (ASCII) text.
#include "sim/guid_text.h"

#include "platform/posix/guid.h"

namespace qel::sim {

std::optional<GUID> ParseGuidText(std::string_view text) {
  // The braced registry form is 38 ASCII characters; anything else is refused
  // before it is widened.
  if (text.size() != 38) return std::nullopt;
  std::basic_string<WCHAR> wide(text.begin(), text.end());
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  }
  GUID guid{};
  if (CLSIDFromString(wide.c_str(), &guid) != S_OK) return std::nullopt;
  return guid;
}

std::string FormatGuid(const GUID& guid) {
  WCHAR wide[39];
  if (StringFromGUID2(guid, wide, 39) != 39) return {};
  return std::string(wide, wide + 38);  // ASCII digits, braces and hyphens
}

}  // namespace qel::sim
