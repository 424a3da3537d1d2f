// The "frames" section of a scenario adapter (docs/scenario.md): the frames
// the adapter receives and reports with event 72.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/frames.h"

namespace qel::sim {

// Reads the "frames" array of the adapter object `adapter` (found at `path`),
// if it has one, into *out. On an error returns false with
// "<JSON path>: <what>" in *error.
bool ParseFramesSection(const nlohmann::json& adapter, const std::string& path,
                        std::vector<FrameSchedule>* out, std::string* error);

}  // namespace qel::sim
