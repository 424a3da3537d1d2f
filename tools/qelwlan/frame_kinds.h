// Frame classes and frame flags, the vocabulary that element lists, vendor
// elements and received frames share: names for the flags of class 1, and
// parsing of the --frames lists of the commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelwlan {

struct FrameKinds {
  std::uint32_t frameClass = 1;
  std::uint32_t flags = 0;
};

inline constexpr std::uint32_t kClass1Mask = 0x37;
inline constexpr std::uint32_t kClass2Mask = 0x1FF;

// "beacon, probe-response" for class 1 flags 0x03; unnamed flags in hex.
std::string FrameFlagNames(std::uint32_t frameClass, std::uint32_t flags);
std::vector<std::string> FrameFlagList(std::uint32_t frameClass, std::uint32_t flags);

// A comma-separated list of names (beacon, probe-response, assoc-request,
// all) and CLASS:FLAGS numbers ("1:0x04", "2:0x1ff"), merged into one entry
// per class. Throws CommandError (usage) for anything else.
std::vector<FrameKinds> ParseFrameKinds(const std::string& text, const std::string& option);

}  // namespace qelwlan
