// Finding the scenarios that ship with the project by their name.
#include <string>

#if !defined(_WIN32)
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/scenario.h"

namespace qel::sim {

namespace {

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
  const std::string self(path, static_cast<std::size_t>(n));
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

std::optional<std::string> ShippedScenarioPath(const std::string& name) {
  if (!PlainName(name)) return std::nullopt;
  const std::string folder = ProgramFolder();
  if (folder.empty()) return std::nullopt;
  const std::string path = folder + "/../share/qelwlan/scenarios/" + name + ".json";
  if (!IsFile(path)) return std::nullopt;
  return path;
}

std::string ResolveScenarioName(const std::string& nameOrPath) {
  if (nameOrPath.empty() || IsFile(nameOrPath)) return nameOrPath;
  if (auto shipped = ShippedScenarioPath(nameOrPath)) return *shipped;
  return nameOrPath;
}

}  // namespace qel::sim
