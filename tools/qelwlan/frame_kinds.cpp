/*
 * Turns frame flags into words and words into frame flags, with one name table serving both
 * directions. For display, a flag word is split into single bits, and each bit gets its name or
 * its hex value. For an option, the text is cut at commas and each word is looked up by name or
 * read as a CLASS:FLAGS pair. Whatever the words give is gathered through Merge.
 */
#include "frame_kinds.h"

#include <charconv>
#include <cstdio>

#include "status.h"
#include "text.h"

namespace qelwlan {
namespace {

struct NamedFlag {
  const char* name;
  std::uint32_t flag;
};

// Class 1 flags that have a name here; the others show as numbers.
constexpr NamedFlag kClass1Names[] = {
    {"beacon", 0x01}, {"probe-response", 0x02}, {"assoc-request", 0x20}};

std::string HexText(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", value);
  return buf;
}

bool ParseNumber(std::string text, std::uint32_t* value) {
  int base = 10;
  // "0x" with nothing after it is not taken as hex: it stays decimal, stops at the 'x' and is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text = text.substr(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  // The whole text must be used up, so "12a" fails, and a value over 32 bits fails through
  // `error`.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Keeps one entry per class, in order of first mention: "beacon,1:0x04" gives a single class 1
// entry with flags 0x05.
void Merge(std::vector<FrameKinds>& kinds, std::uint32_t frameClass, std::uint32_t flags) {
  for (FrameKinds& k : kinds) {
    if (k.frameClass == frameClass) {
      k.flags |= flags;
      return;
    }
  }
  kinds.push_back({frameClass, flags});
}

}  // namespace

std::vector<std::string> FrameFlagList(std::uint32_t frameClass, std::uint32_t flags) {
  std::vector<std::string> names;
  // Goes from the lowest bit up; shifting bit 31 out leaves 0, which ends the loop.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((flags & bit) == 0) continue;
    std::string name;
    if (frameClass == 1) {
      for (const NamedFlag& n : kClass1Names) {
        if (n.flag == bit) name = n.name;
      }
    }
    names.push_back(name.empty() ? HexText(bit) : name);
  }
  return names;
}

std::string FrameFlagNames(std::uint32_t frameClass, std::uint32_t flags) {
  std::string text;
  for (const std::string& name : FrameFlagList(frameClass, flags)) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text.empty() ? "none" : text;
}

std::vector<FrameKinds> ParseFrameKinds(const std::string& text, const std::string& option) {
  std::vector<FrameKinds> kinds;
  std::size_t start = 0;
  // `<=` lets a trailing comma yield one last empty word, so "beacon," is refused, as is an empty
  // list. After the last word `start` is set past the end to stop.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    bool known = false;
    if (word == "all") {
      Merge(kinds, 1, kClass1Mask);
      Merge(kinds, 2, kClass2Mask);
      known = true;
    }
    for (const NamedFlag& n : kClass1Names) {
      if (word == n.name) {
        Merge(kinds, 1, n.flag);
        known = true;
      }
    }
    if (!known) {
      const std::size_t colon = word.find(':');
      std::uint32_t frameClass = 0;
      std::uint32_t flags = 0;
      if (colon == std::string::npos || !ParseNumber(word.substr(0, colon), &frameClass) ||
          !ParseNumber(word.substr(colon + 1), &flags)) {
        FailUsage(option + ": \"" + TerminalSafe(word) +
                  "\" is not a frame kind (beacon, probe-response, assoc-request, all, or "
                  "CLASS:FLAGS such as 1:0x04)");
      }
      Merge(kinds, frameClass, flags);
    }
  }
  return kinds;
}

}  // namespace qelwlan
