// Small binary files that the client reads and writes for the user (the
// frame retry restore file). A path the user names may lie in a folder that
// others can write to: a symbolic link or anything other than a regular file
// at that path is refused, never followed, and a file is replaced in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelwlan {

// The whole file at `path`, at most `maxBytes` long. A missing file, a
// symbolic link, a folder, device or pipe, and a longer file are bad input:
// throws CommandError with exit code 2, the message starting with `option`.
std::vector<std::uint8_t> ReadSmallFile(const std::string& path, std::size_t maxBytes,
                                        const std::string& option);

// Refuses (exit code 2) a path that is a symbolic link or exists as anything
// but a regular file. Commands call it before they reach the adapter, so
// that such a path is refused with nothing sent; WriteSmallFile checks again.
void CheckWritablePath(const std::string& path, const std::string& option);

// Writes `bytes` as the file at `path`: a new file beside it (owner-only
// when there was none; an existing file's permissions are kept), renamed
// over it, so readers see the old file or the whole new one. Throws
// CommandError with exit code 2 for a path CheckWritablePath refuses, 1 when
// the folder cannot be written.
void WriteSmallFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    const std::string& option);

}  // namespace qelwlan
