// Helpers of the tests that reach internal functions: an open handle on a
// simulated adapter, and the log switched on into a private temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ApiTestSupport.h"
#include "ScratchFolder.h"
#include "core/Library.h"
#include "core/Log.h"
#include "sim/peer.h"

namespace qel::wlanapi::test {

// Peers of the default scenario: the display, the printer (and its P2P
// interface address) and the phone.
inline const qel::sim::MacAddress kDisplay = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01};
inline const qel::sim::MacAddress kPrinter = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x02};
inline const qel::sim::MacAddress kPrinterInterface = {0x02, 0x2a, 0x11, 0x00, 0x80, 0x02};
inline const qel::sim::MacAddress kPhone = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x03};

// The static archive's load-time set-up (locks, log switch, banner) lives
// beside DllMain and runs before main once it is linked in; referring to
// DllMain here links it, as loading the shared library would run it.
inline void ExpectLoaded() {
  static const bool attached = Library().Attached != 0 ||
                               DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) == FALSE;
  EXPECT_TRUE(attached) << "the load-time set-up did not run";
}

// Logging into <scratch folder of this test process>/Log/qelwlanapi.log. The path is
// fixed at the first line a process writes, so every test of an executable
// shares it; tests read only what they appended.
class LogCapture {
 public:
  LogCapture() {
    ExpectLoaded();
    static const std::filesystem::path dir = [] {
      const std::filesystem::path& d = qel::test::ProcessScratchFolder("qelwlanapi-test");
      setenv("TMP", d.c_str(), 1);
      return d;
    }();
    file_ = dir / "Log" / "qelwlanapi.log";
    start_ = Size();
    qel::wlanapi::log::SetEnabledForTesting(true);
  }
  ~LogCapture() { qel::wlanapi::log::SetEnabledForTesting(false); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::filesystem::path& File() const { return file_; }

  // The bytes appended since construction (or the last call). Only those
  // are read: a long test (the fault sweep takes the log after every run)
  // must not read the whole file each time.
  std::string Take() {
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const auto size = end > 0 ? static_cast<std::uintmax_t>(end) : 0;
    std::string fresh;
    if (size > start_) {
      in.seekg(static_cast<std::streamoff>(start_));
      fresh.resize(static_cast<std::size_t>(size - start_));
      in.read(fresh.data(), static_cast<std::streamsize>(fresh.size()));
      fresh.resize(static_cast<std::size_t>(in.gcount()));
    }
    start_ = size > start_ ? start_ + fresh.size() : size;
    return fresh;
  }

  // The message fields (after the fourth tab, CR LF removed) of the lines
  // appended since the last Take.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    std::istringstream lines(Take());
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t at = 0;
      for (int tab = 0; tab < 3 && at != std::string::npos; ++tab) at = line.find('\t', at + 1);
      EXPECT_NE(at, std::string::npos) << line;
      if (at == std::string::npos) continue;
      std::string message = line.substr(at + 1);
      EXPECT_TRUE(!message.empty() && message.back() == '\r') << line;
      if (!message.empty() && message.back() == '\r') message.pop_back();
      out.push_back(message);
    }
    return out;
  }

 private:
  std::uintmax_t Size() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    return ec ? 0 : size;
  }
  std::filesystem::path file_;
  std::uintmax_t start_ = 0;
};

// An initialised library with one open handle on the default adapter.
class OpenHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExpectLoaded();
    qel::sim::World::Instance().Reset();
    ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
    const std::u16string text = GuidText(qel::sim::World::DefaultAdapterGuid());
    ASSERT_EQ(QelWlanOpen(text.c_str(), &handle_), QELWLANERR_OK);
    entry_ = ToHandleContext(handle_)->Entry;
    qel::sim::World::Instance().GetTrace().Clear();
  }
  void TearDown() override {
    QelWlanClose(handle_);
    QelWlanDeinitialize();
  }
  qel::sim::Adapter& Adapter() { return qel::sim::World::Instance().DefaultAdapter(); }

  QELWLAN_HANDLE handle_ = nullptr;
  InterfaceEntry* entry_ = nullptr;
};

}  // namespace qel::wlanapi::test
