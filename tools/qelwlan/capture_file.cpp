/*
 * Builds a pcap stream byte by byte in little-endian order, whatever the host's own order. The
 * constructor opens the output and at once writes the 24-byte file header, so each later record
 * follows it. A record's 16-byte header and its frame bytes are gathered in one buffer and handed
 * to the output in a single write.
 */
#include "capture_file.h"

#include <vector>

namespace qelwlan {
namespace {

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Lowest byte first: 0xA1B2C3D4 goes out as D4 C3 B2 A1, from which a reader recognises the byte
// order.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

}  // namespace

CaptureFile::CaptureFile(const std::string& path, const std::string& option) : file_(path, option) {
  WriteHeader();
}

void CaptureFile::WriteHeader() {
  std::vector<std::uint8_t> header;
  PutLe32(header, 0xA1B2C3D4u);  // microsecond time stamps
  PutLe16(header, 2);             // format version 2.4
  PutLe16(header, 4);
  PutLe32(header, 0);  // time zone: UTC
  PutLe32(header, 0);  // accuracy of the time stamps
  PutLe32(header, kSnapshotLength);
  PutLe32(header, kLinkTypeIeee80211);
  file_.Write(header);
}

void CaptureFile::Write(WallClock::time_point arrived, std::span<const std::uint8_t> frame) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(arrived.time_since_epoch()).count();
  // A frame of 70000 bytes keeps its first 65535; the record then gives 65535 as the stored length
  // and 70000 as the original one.
  const std::size_t kept = frame.size() < kSnapshotLength ? frame.size() : kSnapshotLength;
  std::vector<std::uint8_t> record;
  record.reserve(16 + kept);
  PutLe32(record, static_cast<std::uint32_t>(micros / 1000000));
  PutLe32(record, static_cast<std::uint32_t>(micros % 1000000));
  PutLe32(record, static_cast<std::uint32_t>(kept));
  // The frame lengths the library reports are 32-bit.
  PutLe32(record, static_cast<std::uint32_t>(frame.size()));
  record.insert(record.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(kept));
  file_.Write(record);
}

}  // namespace qelwlan
