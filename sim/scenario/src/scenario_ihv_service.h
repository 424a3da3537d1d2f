// The "ihv_service" section of an adapter in a scenario file.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "sim/ihv_service.h"

namespace qel::sim {

// Parses the section at `path`; false with *error ("<path>: <what>") when it
// breaks the format of docs/scenario.md.
bool ParseIhvServiceSection(const nlohmann::json& j, const std::string& path, IhvServiceSpec* out,
                            std::string* error);

}  // namespace qel::sim
