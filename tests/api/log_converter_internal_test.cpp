// The log on a thread that cannot open the ANSI code page's converter (as
// without memory): the conversion fails, and the line is written all the
// same, with the default character for each character outside ASCII.
//
// This executable stands in for iconv_open: the platform library's calls
// reach the definition below, which fails while a test asks it to.
#include <dlfcn.h>
#include <iconv.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "InternalTestSupport.h"

namespace {

std::atomic<bool> g_failConverterOpens{false};

}  // namespace

extern "C" iconv_t iconv_open(const char* toCode, const char* fromCode) {
  using Open = iconv_t (*)(const char*, const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
  if (g_failConverterOpens.load() || real == nullptr) {
    errno = ENOMEM;
    return reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));
  }
  return real(toCode, fromCode);
}

namespace {

using namespace qel::wlanapi::test;

class LogConverterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_failConverterOpens = false;
    qel::platform::SetAnsiCodePage(CP_UTF8);
  }
};

TEST_F(LogConverterTest, ALineWhoseConversionFailsIsWrittenWithTheDefaultCharacter) {
  LogCapture capture;
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(1252));
  g_failConverterOpens = true;
  // A new thread: its converters are not open yet.
  std::thread([] {
    // The conversion the log makes does fail on this thread.
    char probe[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9", 1, probe, 8, nullptr, nullptr), 0);
    LogMessage(TEXT("before\n"));
    LogMessage(TEXT("Zo\u00eb\u2019s Pocket Phone, caf\u00e9 \U0001F4FA end\n"));
    LogMessage(TEXT("after\n"));
  }).join();
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"before", "Zo??s Pocket Phone, caf? ? end", "after"}));

  // Once the converter opens, the page's own bytes again.
  g_failConverterOpens = false;
  std::thread([] { LogMessage(TEXT("caf\u00e9\n")); }).join();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"caf\xe9"});
}

}  // namespace
