// Drive-letter table and the two path translations.
#include "platform/posix/dospath.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>
#include "platform/settings.h"

namespace qel::platform {
namespace {

// Converts paths between host form, such as /data/x, and DOS form, such as D:\x, through one
// process-wide table that gives each drive letter an optional host folder. Both directions split
// the path into components and resolve the dots as text, then ask the table which drive owns a
// host path or which folder a drive stands for. Symbolic links are not resolved and the path need
// not exist. Folders are normalised before they are stored, which the prefix matching in Owner
// depends on, and lookups and changes hold the table's mutex.
constexpr std::size_t kMaxDriveMapLength = 64 * 1024;
constexpr std::size_t kMaxHostPathLength = 64 * 1024;
constexpr int kDriveCount = 26;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// "/a//b/./c/../d/" -> {"a","b","d"}; ".." never climbs above "/".
std::vector<std::string_view> HostComponents(std::string_view path) {
  // The parts are views into `path`, so the string behind it must outlive the returned vector.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  return parts;
}

std::string JoinHost(const std::vector<std::string_view>& parts) {
  // An empty list means the root. Every other result has no trailing slash, the form Owner
  // compares against.
  if (parts.empty()) return "/";
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

// Gives the stored form of a drive folder: absolute, at most kMaxHostPathLength bytes, with no
// NUL. The UTF-8 conversion is only a test here, since a folder that fails it could not be written
// as UTF-16. "/data//x/" becomes "/data/x".
std::optional<std::string> NormalizeFolder(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.size() > kMaxHostPathLength) return std::nullopt;
  if (folder.find('\0') != std::string_view::npos) return std::nullopt;
  if (!Utf8ToUtf16(folder)) return std::nullopt;
  return JoinHost(HostComponents(folder));
}

// Maps a letter of either case to 0..25, so 'd' and 'D' both give 3, and anything else to -1.
// Callers must test for -1 before indexing the table.
int DriveIndex(char32_t letter) {
  if (letter >= U'A' && letter <= U'Z') return static_cast<int>(letter - U'A');
  if (letter >= U'a' && letter <= U'z') return static_cast<int>(letter - U'a');
  return -1;
}

class DriveTable {
 public:
  // Never destroyed: code that runs at process exit (a library's detach
  // handling, other objects' destructors) may still call in, as it may
  // call the system during process detach.
  static DriveTable& Instance() {
    static DriveTable* table = new DriveTable;
    return *table;
  }

  // An empty folder unmaps the letter and succeeds. A bad letter or folder returns false and
  // leaves the present mapping as it was.
  bool Map(char letter, std::string_view folder) {
    const int index = DriveIndex(static_cast<unsigned char>(letter));
    if (index < 0) return false;
    std::lock_guard lock(mutex_);
    if (folder.empty()) {
      drives_[static_cast<std::size_t>(index)].reset();
      return true;
    }
    auto normalized = NormalizeFolder(folder);
    if (!normalized) return false;
    drives_[static_cast<std::size_t>(index)] = std::move(*normalized);
    return true;
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    LoadDefaults();
  }

  // Returns a copy, so the caller can use the folder after the lock is released. `index` must
  // already be in 0..25.
  std::optional<std::string> Folder(int index) const {
    std::lock_guard lock(mutex_);
    return drives_[static_cast<std::size_t>(index)];
  }

  // The drive whose folder is the longest component-wise prefix of `path`
  // (already normalised), and the length of that folder.
  std::optional<std::pair<int, std::size_t>> Owner(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::optional<std::pair<int, std::size_t>> best;
    for (int i = 0; i < kDriveCount; ++i) {
      const auto& folder = drives_[static_cast<std::size_t>(i)];
      if (!folder) continue;
      // The slash test after the prefix keeps matches on whole components: with D on "/data",
      // "/data/x" matches but "/database" does not.
      const bool matches =
          *folder == "/" || path == *folder ||
          (path.size() > folder->size() && path.compare(0, folder->size(), *folder) == 0 &&
           path[folder->size()] == '/');
      if (!matches) continue;
      // The root counts as length 0, so any deeper folder beats it and the caller's remainder
      // keeps its leading slash.
      const std::size_t length = *folder == "/" ? 0 : folder->size();
      // The strict comparison means that the lowest letter wins when two drives share a folder.
      if (!best || length > best->second) best = std::make_pair(i, length);
    }
    return best;
  }

 private:
  DriveTable() { LoadDefaults(); }

  // Rebuilds the table as Z on "/" plus the entries of QEL_DRIVE_MAP, written like
  // "D=/data;E=/mnt/e". Reset calls it with the mutex held; the constructor needs no lock, as no
  // other thread can reach the object yet. An oversized setting is ignored whole, leaving only Z.
  void LoadDefaults() {
    for (auto& drive : drives_) drive.reset();
    // emplace rather than assigning a literal: GCC 12 at -O3 reports a false
    // -Wrestrict overlap for std::optional<std::string> = "/".
    drives_[static_cast<std::size_t>('Z' - 'A')].emplace(1, '/');
    const auto env = qel::platform::SettingPresent("QEL_DRIVE_MAP");
    if (!env) return;
    std::string_view map(*env);
    if (map.size() > kMaxDriveMapLength) return;
    std::size_t i = 0;
    // Running while i equals the size is harmless, since substr then gives an empty entry. The
    // last entry sets i past the size and ends the loop.
    while (i <= map.size()) {
      std::size_t end = map.find(';', i);
      if (end == std::string_view::npos) end = map.size();
      std::string_view entry = map.substr(i, end - i);
      // A malformed entry is skipped without stopping the rest, and a later entry for the same
      // letter replaces an earlier one. "D=" is too short to count, so the setting cannot unmap a
      // drive.
      if (entry.size() >= 3 && entry[1] == '=') {
        const int index = DriveIndex(static_cast<unsigned char>(entry[0]));
        auto folder = NormalizeFolder(entry.substr(2));
        if (index >= 0 && folder) drives_[static_cast<std::size_t>(index)] = std::move(*folder);
      }
      i = end + 1;
    }
  }

  mutable std::mutex mutex_;
  std::array<std::optional<std::string>, kDriveCount> drives_;
};

std::optional<std::string> CurrentDirectory() {
  std::vector<char> buffer(1024);
  // ERANGE means the buffer was too small, so it doubles from 1024 up to 65536 bytes; other errors
  // give up at once.
  while (buffer.size() <= kMaxHostPathLength) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

// Splits the DOS components after the drive, applying "." and "..".
void AppendDosComponents(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view part = path.substr(i, end - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
}

}  // namespace

bool MapDrive(char letter, std::string hostFolder) { return DriveTable::Instance().Map(letter, hostFolder); }

void ResetDriveMap() { DriveTable::Instance().Reset(); }

// Returns an empty string when there is no DOS form: bad input, no drive owning the path, or text
// that is not valid UTF-8. With D on "/data", "/data/a/b" leaves the rest "/a/b" and gives
// "D:\a\b", while "/data" itself gives "D:\".
std::u16string HostToDosPath(std::string_view hostPath) {
  if (hostPath.empty() || hostPath.size() > kMaxHostPathLength) return {};
  if (hostPath.find('\0') != std::string_view::npos) return {};
  std::string absolute;
  if (hostPath.front() != '/') {
    auto cwd = CurrentDirectory();
    if (!cwd) return {};
    absolute = *cwd + "/" + std::string(hostPath);
  } else {
    absolute = std::string(hostPath);
  }
  const std::string normalized = JoinHost(HostComponents(absolute));
  const auto owner = DriveTable::Instance().Owner(normalized);
  if (!owner) return {};
  std::string_view rest = std::string_view(normalized).substr(owner->second);
  std::u16string dos;
  dos.push_back(static_cast<char16_t>(u'A' + owner->first));
  dos += u":\\";
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // A host name may hold a backslash; in DOS form it would read as a
  // separator and name another path, so such a path has no DOS form.
  if (rest.find('\\') != std::string_view::npos) return {};
  auto wide = Utf8ToUtf16(rest);
  if (!wide) return {};
  for (char16_t& c : *wide) {
    if (c == u'/') c = u'\\';
  }
  dos += *wide;
  return dos;
}

// With D on "/data", "D:\a\..\b" gives "/data/b". Since ".." is resolved before the folder is put
// in front, it cannot climb above the drive's folder in the text.
std::optional<std::string> DosToHostPath(std::u16string_view dosPath) {
  if (dosPath.empty() || dosPath.size() > kMaxHostPathLength) return std::nullopt;
  if (dosPath.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  // "\\server\share", "\\.\device", "\\?\path": not served by a mapped drive.
  if (dosPath.size() >= 2 && IsSeparator(dosPath[0]) && IsSeparator(dosPath[1])) return std::nullopt;

  int drive = -1;
  std::u16string_view rest = dosPath;
  const bool hasDrive = dosPath.size() >= 2 && dosPath[1] == u':' && DriveIndex(dosPath[0]) >= 0;
  if (hasDrive) {
    drive = DriveIndex(dosPath[0]);
    rest.remove_prefix(2);
  }

  std::vector<std::u16string_view> parts;
  // `parts` may hold views into this string, so it is declared out here to live until the host
  // path is built.
  std::u16string cwdDos;
  const bool rooted = !rest.empty() && IsSeparator(rest.front());
  if (!hasDrive || !rooted) {
    // Relative forms start from the current directory (or, for "D:a" on a
    // drive that is not the current one, from that drive's root).
    auto cwd = CurrentDirectory();
    if (cwd) cwdDos = HostToDosPath(*cwd);
    const int cwdDrive = cwdDos.empty() ? -1 : DriveIndex(cwdDos[0]);
    if (!hasDrive) {
      if (cwdDrive < 0) return std::nullopt;
      drive = cwdDrive;
    }
    // A match with cwdDrive means cwdDos is not empty, and it then starts with a letter, colon and
    // backslash, the three characters dropped here. "\a" takes only the drive from the current
    // directory, not its folders.
    if (!rooted && drive == cwdDrive) AppendDosComponents(std::u16string_view(cwdDos).substr(3), parts);
  }
  AppendDosComponents(rest, parts);

  const auto folder = DriveTable::Instance().Folder(drive);
  if (!folder) return std::nullopt;
  std::string host = *folder;
  for (auto part : parts) {
    auto narrow = Utf16ToUtf8(part);
    if (!narrow) return std::nullopt;
    // A drive on "/" already ends in a slash, so this avoids "//a".
    if (host.back() != '/') host.push_back('/');
    host += *narrow;
  }
  return host;
}

}  // namespace qel::platform
