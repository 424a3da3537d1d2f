// GUID text in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/wintypes.h"

namespace qel::sim {

// Accepts the braced registry form only (either letter case).
std::optional<GUID> ParseGuidText(std::string_view text);

// Upper-case braced form.
std::string FormatGuid(const GUID& guid);

}  // namespace qel::sim
