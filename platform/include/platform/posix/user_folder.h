// Folders that belong to the current user alone.
#pragma once

#include <string>

namespace qel::platform {

// True when `path` is a directory owned by this user that nobody else can
// write into (followLinks: whether a link to such a directory counts).
bool IsPrivateFolder(const std::string& path, bool followLinks);

// /tmp/qel-<uid>, created owner-only when missing; empty when it exists but
// belongs to someone else or is open to others, so nobody can plant or swap
// files in it.
std::string PrivateTempFolder();

}  // namespace qel::platform
