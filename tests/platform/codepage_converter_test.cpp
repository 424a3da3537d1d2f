// Conversions in the ANSI code page on a thread that cannot open the page's
// converter (iconv_open fails, as it does without memory): the call fails
// with ERROR_INVALID_PARAMETER instead of reporting success with the default
// character, both ways; ASCII text needs no converter and still converts.
//
// This executable stands in for iconv_open: the platform library's calls
// reach the definition below, which fails while a test asks it to.
#include <dlfcn.h>
#include <iconv.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/win32.h"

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

struct Outcome {
  int result = 0;
  DWORD error = 0;
  std::u16string wide;
  std::string narrow;
};

// Runs the conversions on a new thread: its converters are not open yet.
template <typename Fn>
Outcome OnNewThread(Fn fn) {
  Outcome outcome;
  std::thread([&] { outcome = fn(); }).join();
  return outcome;
}

Outcome ToWide(const std::string& text) {
  Outcome o;
  char16_t out[16] = {};
  SetLastError(0);
  o.result = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, 16);
  o.error = GetLastError();
  if (o.result > 0) o.wide.assign(out, static_cast<std::size_t>(o.result));
  return o;
}

Outcome ToNarrow(const std::u16string& text) {
  Outcome o;
  char out[16] = {};
  SetLastError(0);
  o.result = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, 16, nullptr,
                                 nullptr);
  o.error = GetLastError();
  if (o.result > 0) o.narrow.assign(out, static_cast<std::size_t>(o.result));
  return o;
}

TEST(CodePageConverterTest, AThreadWithoutTheAnsiPagesConverterFailsTheCall) {
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(1252));
  g_failConverterOpens = true;

  Outcome wide = OnNewThread([] { return ToWide("caf\xe9"); });
  EXPECT_EQ(wide.result, 0);
  EXPECT_EQ(wide.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Outcome narrow = OnNewThread([] { return ToNarrow(u"caf\u00e9"); });
  EXPECT_EQ(narrow.result, 0);
  EXPECT_EQ(narrow.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // ASCII needs no converter.
  wide = OnNewThread([] { return ToWide("cafe"); });
  EXPECT_EQ(wide.wide, u"cafe");
  narrow = OnNewThread([] { return ToNarrow(u"cafe"); });
  EXPECT_EQ(narrow.narrow, "cafe");

  // A failure is not remembered: once the converter opens, the same thread
  // converts.
  const Outcome after = OnNewThread([] {
    Outcome failed = ToWide("caf\xe9");
    g_failConverterOpens = false;
    Outcome o = ToWide("caf\xe9");
    o.error = failed.error;
    o.narrow = ToNarrow(u"caf\u00e9").narrow;
    return o;
  });
  EXPECT_EQ(after.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(after.wide, u"caf\u00e9");
  EXPECT_EQ(after.narrow, "caf\xe9");
}

}  // namespace
