// A capture file of received 802.11 frames that Wireshark and tshark open:
// the classic pcap format, link type IEEE 802.11 (105, frames without FCS),
// each record with the frame's arrival time to the microsecond. Every record
// is flushed as it is written, so a reader can follow the file live.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "output_file.h"
#include "timestamps.h"

namespace qelwlan {

class CaptureFile {
 public:
  // Opens `path` as an OutputFile (output_file.h: "-" is standard output,
  // a link or anything but a regular file is refused with exit code 2) and
  // writes the file header. Messages start with `option`.
  CaptureFile(const std::string& path, const std::string& option);

  // One record; a frame longer than the snapshot length is cut to it (its
  // original length is kept in the record). Throws (exit code 1) when the
  // write fails.
  void Write(WallClock::time_point arrived, std::span<const std::uint8_t> frame);

  static constexpr const char* kStandardOutput = OutputFile::kStandardOutput;
  static constexpr std::uint32_t kLinkTypeIeee80211 = 105;
  static constexpr std::uint32_t kSnapshotLength = 65535;

 private:
  void WriteHeader();

  OutputFile file_;
};

}  // namespace qelwlan
