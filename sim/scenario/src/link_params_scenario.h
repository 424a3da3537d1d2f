// The "link_params" section of a scenario adapter (docs/scenario.md): retry
// limits, the retry variant the driver announces, and each bsscfg's channels.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "sim/link_params.h"

namespace qel::sim {

// Reads the "link_params" object of the adapter object `adapter` (found at
// `path`), if it has one, into *out. The variables that the section owns may
// not also be given as plain or per-bsscfg variables of the adapter: the
// section's values would hide them. On an error returns false with
// "<JSON path>: <what>" in *error.
bool ParseLinkParams(const nlohmann::json& adapter, const std::string& path,
                     link::LinkParamsSpec* out, std::string* error);

}  // namespace qel::sim
