// DOS-form paths on drive letters mapped to host folders, both ways.
//
// Drive Z: is the host root "/" unless remapped. More drives come from the
// environment variable QEL_DRIVE_MAP ("D=/tmp/cd;E=/srv/x": a letter, '=', an
// absolute host folder; entries separated by ';'; malformed entries are
// ignored), read on first use, and from MapDrive() at run time. Host strings
// are UTF-8, DOS strings UTF-16; both conversions are exact. This is the only
// place where the mapping is known.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/utf.h"
#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

namespace qel::platform {

// Maps drive `letter` (A-Z, either case) on the absolute host folder
// `hostFolder`; an empty folder removes the mapping. Returns false (and
// changes nothing) for a bad letter or a folder that is not absolute UTF-8.
bool MapDrive(char letter, std::string hostFolder);

// Forgets every MapDrive() call and reloads the default mapping and
// QEL_DRIVE_MAP from the environment as it is now.
void ResetDriveMap();

// "/tmp/cd/Run" -> u"Z:\\tmp\\cd\\Run". The mapped folder with the longest
// match wins (ties: the earlier letter); a drive's own folder gives u"D:\\".
// Relative host paths are taken against the current directory. "." and ".."
// are resolved lexically. Returns an empty string when no drive holds the
// path or the path is not valid UTF-8.
std::u16string HostToDosPath(std::string_view hostPath);

// u"D:\\a\\b", u"D:/a", u"\\a" (root of the current drive), u"D:a" and u"a\\b"
// (against the current directory) -> host path. "." and ".." are collapsed
// without climbing above the drive's root. Returns nullopt for unmapped
// drives, UNC and device paths (u"\\\\server\\share", u"\\\\.\\x",
// u"\\\\?\\x"), embedded NUL, or text that is not valid UTF-16.
std::optional<std::string> DosToHostPath(std::u16string_view dosPath);

}  // namespace qel::platform
