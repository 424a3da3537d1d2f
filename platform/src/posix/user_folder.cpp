// Folders that belong to the current user alone.
#include "platform/posix/user_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel::platform {

// Checks that a path is a directory owned by the current user and not writable by group or others,
// and provides a per-user folder under /tmp that passes this check.
bool IsPrivateFolder(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string PrivateTempFolder() {
  const std::string folder = "/tmp/qel-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // An existing folder is accepted only after this check; links are not followed, so a symbolic
  // link at that name gives an empty string.
  return IsPrivateFolder(folder, false) ? folder : std::string();
}

}  // namespace qel::platform
