// A file the user names for a command's output that a reader may follow as
// it is written: the frames' capture file, the medium's map. "-" is
// standard output, for a reader on a pipe. The path may lie in a folder that
// others can write to: a symbolic link or anything but a regular file at it
// is refused, never followed or opened for a wait (a FIFO), and an existing
// regular file is emptied and written again in place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qelwlan {

class OutputFile {
 public:
  // Creates (owner-only) or empties the file at `path`. Throws CommandError:
  // exit code 2 for an empty path, a link or anything but a regular file,
  // 1 for a file that cannot be written. Messages start with `option`.
  // Commands call CheckWritablePath (small_file.h) before they ask anything
  // of the adapter or the medium, so that a bad name is refused with
  // nothing done; this checks again as it opens.
  OutputFile(const std::string& path, const std::string& option);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // All of `bytes`, or throws (exit code 1) naming the file.
  void Write(std::span<const std::uint8_t> bytes);
  void Write(std::string_view text);

  bool IsStandardOutput() const { return !owned_; }
  // The path as messages show it ("- (standard output)" for "-").
  const std::string& Shown() const { return shown_; }

  static constexpr const char* kStandardOutput = "-";

 private:
  std::string shown_;
  std::string option_;
  std::intptr_t file_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  bool owned_ = true;        // false for standard output, which stays open
};

}  // namespace qelwlan
