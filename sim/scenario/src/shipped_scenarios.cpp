// Finding the scenarios that ship with the project by their name.
#include <algorithm>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/scenario.h"

namespace qel::sim {

namespace {

// Follows symbolic links, since stat looks at the target; a folder, a missing path or a failed
// stat all give false.
bool IsFile(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

std::string ProgramFolder() {
#if defined(_WIN32)
  return "";
#else
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  // readlink writes no terminator, so the string takes its length from the returned count.
  const std::string self(path, static_cast<std::size_t>(n));
  // "/usr/bin/prog" gives "/usr/bin", without the trailing slash; callers take an empty result as
  // folder unknown.
  return self.substr(0, self.find_last_of('/'));
#endif
}

// A name of letters, digits, '-' and '_': nothing that leaves the folder.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// With the program in /usr/bin, "home" gives "/usr/bin/../share/qelwlan/scenarios/home.json", and
// only if that is a regular file.
std::optional<std::string> ShippedScenarioPath(const std::string& name) {
  if (!PlainName(name)) return std::nullopt;
  const std::string folder = ProgramFolder();
  if (folder.empty()) return std::nullopt;
  const std::string path = folder + "/../share/qelwlan/scenarios/" + name + ".json";
  if (!IsFile(path)) return std::nullopt;
  return path;
}

std::vector<std::string> ShippedScenarioNames() {
  std::vector<std::string> names;
#if !defined(_WIN32)
  const std::string program = ProgramFolder();
  if (program.empty()) return names;
  const std::string folder = program + "/../share/qelwlan/scenarios/";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  // Only what ShippedScenarioPath finds again by name.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    // The size test comes first: it keeps size() - 5 from wrapping below zero and drops a bare
    // ".json", which has no name.
    if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".json") != 0) continue;
    const std::string name = file.substr(0, file.size() - 5);
    if (PlainName(name) && IsFile(folder + file)) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the list repeatable.
  std::sort(names.begin(), names.end());
#endif
  return names;
}

std::string ResolveScenarioName(const std::string& nameOrPath) {
  // An existing file wins over a shipped scenario of the same name.
  if (nameOrPath.empty() || IsFile(nameOrPath)) return nameOrPath;
  if (auto shipped = ShippedScenarioPath(nameOrPath)) return *shipped;
  // Neither matched: the text goes back unchanged, so a result does not prove that the file
  // exists.
  return nameOrPath;
}

}  // namespace qel::sim
