// A capture file of received 802.11 frames that Wireshark and tshark open:
// the classic pcap format, link type IEEE 802.11 (105, frames without FCS),
// each record with the frame's arrival time to the microsecond. Every record
// is flushed as it is written, so a reader can follow the file live.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "timestamps.h"

namespace qelwlan {

class CaptureFile {
 public:
  // Creates or empties the file at `path` (owner-only when new) and writes
  // the file header; "-" is standard output (kStandardOutput), for a reader
  // on a pipe. A symbolic link or anything but a regular file at the path is
  // refused (exit code 2); a file that cannot be written gives exit code 1.
  // Messages start with `option`.
  CaptureFile(const std::string& path, const std::string& option);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // One record; a frame longer than the snapshot length is cut to it (its
  // original length is kept in the record). Throws (exit code 1) when the
  // write fails.
  void Write(WallClock::time_point arrived, std::span<const std::uint8_t> frame);

  static constexpr const char* kStandardOutput = "-";
  static constexpr std::uint32_t kLinkTypeIeee80211 = 105;
  static constexpr std::uint32_t kSnapshotLength = 65535;

 private:
  void WriteHeader();
  void WriteAll(std::span<const std::uint8_t> bytes);

  std::string path_;
  std::string option_;
  std::intptr_t file_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  bool owned_ = true;        // false for standard output, which stays open
};

}  // namespace qelwlan
