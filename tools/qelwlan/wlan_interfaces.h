// The wireless interfaces of this computer, as the Native Wi-Fi service lists
// them (WlanEnumInterfaces through the platform layer).
#pragma once

#include <string>
#include <vector>

namespace qelwlan {

struct WlanInterface {
  std::string guid;         // "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"
  std::string description;  // UTF-8, as the service gives it
  std::string state;        // "disconnected", "connected", "discovering", ...
};

// Throws CommandError (exit 1) when the service cannot be reached.
std::vector<WlanInterface> EnumerateWlanInterfaces();

}  // namespace qelwlan
