// The "frames" section: strict keys, bounded numbers and sizes, and errors
// that name their JSON path, like the rest of the scenario format.
#include "scenario_sections.h"

#include <algorithm>

#include "scenario_json.h"
#include "sim/bytes.h"

namespace qel::sim {

namespace {

using scenario_json::Array;
using scenario_json::CheckKeys;
using scenario_json::Fail;
using scenario_json::Hex;
using scenario_json::Item;
using scenario_json::Json;
using scenario_json::Mac;

constexpr std::size_t kMaxFrames = 256;
// One hour.
constexpr long kMaxDelayMs = 3600000;
constexpr long kMaxRepeat = 100000;
// A frame's sender: address 2 of the 802.11 header.
constexpr std::size_t kSenderOffset = 10;
// With the offset above, a frame needs at least 16 bytes before its sender can be read from bytes
// 10 to 15.
constexpr std::size_t kMacLength = 6;

// A whole JSON number from min to max.
long Whole(const Json& j, const std::string& path, long min, long max) {
  return static_cast<long>(scenario_json::Signed(j, path, min, max));
}

// An event is given either as raw "data", which may be malformed on purpose, or as a "header" and
// "frame" pair.
FrameSchedule ParseFrame(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"address", "header", "frame", "data", "after_ms", "count", "interval_ms"});
  FrameSchedule s;
  ReceivedFrame& f = s.frame;
  if (const auto data = j.find("data"); data != j.end()) {
    if (j.contains("header") || j.contains("frame"))
      Fail(path, "give \"data\" or \"header\" and \"frame\", not both");
    f.rawData = Hex(*data, path + ".data", kFrameEventHeaderSize + kMaxFrameBytes);
  } else {
    // A missing "frame" reads as empty hex. The contains test must come first, because operator[]
    // on a const JSON object requires the key to exist.
    f.frame = Hex(j.contains("frame") ? j["frame"] : Json(""), path + ".frame", kMaxFrameBytes);
    if (const auto it = j.find("header"); it != j.end()) {
      f.header = Hex(*it, path + ".header", kFrameEventHeaderSize);
      // Hex enforces only the maximum, so a header that is too short has to be caught here.
      if (f.header.size() != kFrameEventHeaderSize)
        Fail(path + ".header", "the event header has 40 bytes");
    }
  }
  // A written address wins over the one in the frame. Raw data is not searched for a sender, so it
  // needs "address".
  if (const auto it = j.find("address"); it != j.end()) {
    f.address = Mac(*it, path + ".address");
  } else if (!f.rawData && f.frame.size() >= kSenderOffset + kMacLength) {
    std::copy_n(f.frame.begin() + kSenderOffset, kMacLength, f.address.begin());
  } else {
    Fail(path, "missing \"address\" (only a frame with an 802.11 header names its sender)");
  }
  if (const auto it = j.find("after_ms"); it != j.end())
    s.afterMs = Whole(*it, path + ".after_ms", 0, kMaxDelayMs);
  if (const auto it = j.find("count"); it != j.end()) {
    s.count = Whole(*it, path + ".count", -1, kMaxRepeat);
    // The range from -1 to kMaxRepeat includes 0, which would send nothing, so it is refused
    // separately.
    if (s.count == 0) Fail(path + ".count", "expected -1 or 1 to " + std::to_string(kMaxRepeat));
  }
  if (const auto it = j.find("interval_ms"); it != j.end())
    s.intervalMs = Whole(*it, path + ".interval_ms", 0, kMaxDelayMs);
  // Checked after both keys, so it also covers a default interval. Count -1 with interval 0 would
  // repeat endlessly without a pause.
  if (s.count < 0 && s.intervalMs == 0)
    Fail(path + ".interval_ms", "a frame without end needs an interval of at least 1 ms");
  return s;
}

}  // namespace

// Schedules keep their file order, and the first bad one fails the section.
std::vector<FrameSchedule> ParseFrames(const nlohmann::json& j, const std::string& path) {
  Array(j, path, kMaxFrames, "frames");
  std::vector<FrameSchedule> frames;
  for (std::size_t i = 0; i < j.size(); ++i) frames.push_back(ParseFrame(j[i], Item(path, i)));
  return frames;
}

}  // namespace qel::sim
