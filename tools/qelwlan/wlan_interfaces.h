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
  std::string mac;          // "02:2a:11:00:00:00" as IP Helper lists it; empty when it does not
};

// Throws CommandError (exit 1) when the service cannot be reached.
std::vector<WlanInterface> EnumerateWlanInterfaces();

// Fills each interface's MAC address from the network adapters that IP
// Helper lists (the adapter named by the interface's GUID).
void AddMacAddresses(std::vector<WlanInterface>& interfaces);

}  // namespace qelwlan
