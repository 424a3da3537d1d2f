// What a path is when it is not a regular file, in words for an error
// message: "not a regular file (it is a FIFO)". The readers of the world's
// files (scenario, trace) take regular files only.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>

namespace qel::sim {

inline const char* FileKindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  // Only where the path was looked at without following links.
  if (S_ISLNK(mode)) return "a symbolic link (links are not followed)";
  return "not a file";
}

}  // namespace qel::sim
#endif
