// Set-up shared by the fuzz targets that drive the API library: the library
// attached and initialised, one handle open on the simulated default adapter,
// built once per process (not per input), and the diagnostic log off unless
// the log is part of what the target tests; then it is written into a
// private folder that is emptied now and then so that a long run does not
// fill the disk.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ApiTestSupport.h"
#include "FuzzSupport.h"
#include "core/Library.h"
#include "core/Log.h"
#include "sim/world.h"

namespace qel::fuzz {

enum class FuzzLog { Off, On };

class LibraryUnderFuzz {
 public:
  explicit LibraryUnderFuzz(FuzzLog log = FuzzLog::Off) {
    logDir_ = std::filesystem::temp_directory_path() /
              ("qelwlanapi-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(logDir_);
    setenv("TMP", logDir_.c_str(), 1);
    // The archive's load-time set-up runs once it is linked in; calling the
    // entry point here links it, as loading the shared library would.
    if (Library().Attached == 0) FUZZ_CHECK(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != FALSE);
    qel::wlanapi::log::SetEnabledForTesting(log == FuzzLog::On);

    std::uint32_t negotiated = 0;
    FUZZ_CHECK(QelWlanInitialize(QELWLAN_VERSION_1, &negotiated) == QELWLANERR_OK);
    const std::u16string guid = qel::wlanapi::test::GuidText(qel::sim::World::DefaultAdapterGuid());
    FUZZ_CHECK(QelWlanOpen(guid.c_str(), &handle_) == QELWLANERR_OK);
  }
  ~LibraryUnderFuzz() {
    QelWlanClose(handle_);
    QelWlanDeinitialize();
    std::error_code ignored;
    std::filesystem::remove_all(logDir_, ignored);
  }
  LibraryUnderFuzz(const LibraryUnderFuzz&) = delete;
  LibraryUnderFuzz& operator=(const LibraryUnderFuzz&) = delete;

  QELWLAN_HANDLE Handle() const { return handle_; }
  qel::sim::Adapter& Adapter() { return qel::sim::World::Instance().DefaultAdapter(); }

  // Call once per input: drops the log file every few hundred inputs (each
  // line opens and closes it, so it may go at any time).
  void TrimLog() {
    if (++inputs_ % 512 != 0) return;
    std::error_code ignored;
    std::filesystem::remove(logDir_ / "Log" / "qelwlanapi.log", ignored);
  }

 private:
  std::filesystem::path logDir_;
  QELWLAN_HANDLE handle_ = nullptr;
  std::uint64_t inputs_ = 0;
};

// Reads every byte of [p, p + n) so that the address sanitizer sees a
// pointer handed out by the library that does not hold what it claims.
inline void TouchBytes(const std::uint8_t* p, std::size_t n) {
  volatile std::uint8_t sink = 0;
  for (std::size_t i = 0; i < n; ++i) sink = static_cast<std::uint8_t>(sink ^ p[i]);
  static_cast<void>(sink);
}

}  // namespace qel::fuzz
