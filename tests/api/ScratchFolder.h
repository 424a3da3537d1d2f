// A private folder of one test, benchmark or fuzz process under the system's
// temporary folder, removed with everything in it when the process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qel::test {

class ScratchFolder {
 public:
  // `prefix` names the folder: <temp>/<prefix>-XXXXXX.
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The process's one scratch folder, made on first use. It is removed by an
// exit-time destructor registered after the library's load-time set-up, so
// it goes before the library's detach runs; a line logged then finds no
// folder and is dropped rather than creating one again.
inline const std::filesystem::path& ProcessScratchFolder(const std::string& prefix) {
  static const ScratchFolder folder(prefix);
  return folder.Path();
}

}  // namespace qel::test
