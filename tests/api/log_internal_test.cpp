// The diagnostic log: status names, line composition and the lines that
// reach the file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "InternalTestSupport.h"
#include "platform/posix/dospath.h"

namespace {

using namespace qel::wlanapi::test;
namespace log = qel::wlanapi::log;

// Each UTF-16 unit gives one output character, so positions and lengths survive the conversion; a
// unit above 0x7F turns into '#', and a surrogate pair therefore into "##".
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '#');
  return out;
}

TEST(StatusNamesTest, EveryCodeHasItsConstantName) {
  const char* const expected[] = {
      "QELWLANERR_OK",          "QELWLANERR_WL",       "QELWLANERR_PRIVILEGE",
      "QELWLANERR_DEVICE",      "QELWLANERR_NULL",     "QELWLANERR_MEM",
      "QELWLANERR_ARG",         "QELWLANERR_BUFTOOLONG", "QELWLANERR_BUFOVERFLOW",
      "QELWLANERR_NORESOURCE",  "QELWLANERR_INIT",     "QELWLANERR_UNSUPPORTED",
      "QELWLANERR_BADSTATE",    "QELWLANERR_TIMEOUT",  "QELWLANERR_ABORT",
      "QELWLANERR_FC",          "QELWLANERR_FT",       "QELWLANERR_DATA",
      "QELWLANERR_INTERFACE_IN_USE"};
  // Ties the table to the status count at compile time: a code added without a name stops the
  // build instead of letting the loop below read past the array.
  static_assert(sizeof(expected) / sizeof(expected[0]) == QELWLANERR_COUNT);
  for (QELWLAN_STATUS code = 0; code < QELWLANERR_COUNT; ++code) {
    EXPECT_EQ(Narrow(StatusNames[code]), expected[code]);
    EXPECT_EQ(StatusName(code), StatusNames[code]);
  }
  // The first value past the table and the largest 32-bit value must still give a usable pointer;
  // what text they give is left open here.
  EXPECT_NE(StatusName(QELWLANERR_COUNT), nullptr);
  EXPECT_NE(StatusName(0xFFFFFFFFu), nullptr);
}

TEST(LogLineTest, TrailingWhiteSpaceBecomesOneCrLf) {
  struct Case {
    std::u16string message;
    std::u16string expected;
  };
  // White space goes only from the end, so the double space in "inner  space" stays, while the
  // vertical tab, form feed and the Unicode spaces behind it go. A message that is empty or all
  // blanks still ends up as a line of its own.
  const Case cases[] = {
      {u"QelWlanClose\n", u"QelWlanClose\r\n"},
      {u"no newline", u"no newline\r\n"},
      {u"spaces \t \r\n \n", u"spaces\r\n"},
      {u" \t\n", u"\r\n"},
      {u"", u"\r\n"},
      {u"inner  space\v\f\u00a0\u3000\u2028", u"inner  space\r\n"},
  };
  for (const Case& c : cases) {
    // Zero-filled for each case, because the copy below brings no terminator with it.
    WCHAR buffer[log::kLineChars] = {};
    std::copy(c.message.begin(), c.message.end(), buffer);
    // Works in place and returns the new length without the terminator: "spaces \t \r\n \n" is cut
    // to 6 characters and comes back as 8 with CR LF.
    const std::size_t length = log::TrimAndEndLine(buffer);
    EXPECT_EQ(std::u16string(buffer), c.expected) << Narrow(c.message);
    EXPECT_EQ(length, c.expected.size());
  }
}

TEST(LogLineTest, ComposedLineIsBoundedByShorteningTheMessage) {
  // The fields before the message take 255 + 1 + 6 + 1 + 259 + 4 + 1 = 527 characters with their
  // tabs, so the 4,092 characters of the message cannot all fit.
  const std::u16string time(255, u'T');
  const std::u16string process(259, u'P');
  std::u16string message(4090, u'm');
  message += u"\r\n";
  // The line buffer followed by guard characters that must stay untouched.
  std::vector<WCHAR> buffer(log::kLineChars + 16, u'G');
  const std::size_t length = log::ComposeLine(buffer.data(), time.c_str(), 4294967295u,
                                              process.c_str(), 123, message.c_str());
  EXPECT_LT(length, log::kLineChars);
  EXPECT_EQ(buffer[length], u'\0');
  EXPECT_EQ(buffer[length - 2], u'\r');
  EXPECT_EQ(buffer[length - 1], u'\n');
  for (std::size_t i = log::kLineChars; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], u'G');
  const std::u16string line(buffer.data(), length);
  EXPECT_EQ(line.substr(0, 256), time + u"\t");
  // The thread ID is printed as a signed number: 4294967295 reads -1, which after the separating
  // hyphen gives "tid--1". The process name and the start of the message follow uncut.
  EXPECT_NE(line.find(u"\ttid--1\t" + process + u"-123\tmmm"), std::u16string::npos);

  WCHAR shortLine[log::kLineChars];
  const std::size_t shortLength =
      log::ComposeLine(shortLine, u"12:00:00, Mon, Jan 01, 24", 77, u"app.exe", 9, u"hello\r\n");
  EXPECT_EQ(std::u16string(shortLine, shortLength),
            u"12:00:00, Mon, Jan 01, 24\ttid-77\tapp.exe-9\thello\r\n");
}

class LogFileTest : public ::testing::Test {
 protected:
  // The code page is state of the whole process, so it is put back even when a test stops at a
  // failed assertion.
  void TearDown() override { qel::platform::SetAnsiCodePage(CP_UTF8); }
};

TEST_F(LogFileTest, LineShapeArgumentsAndCut) {
  LogCapture capture;
  LogMessage(TEXT("args %s %S %d %x %02x|\n"), TEXT("wide"), "narrow", -5, 0xABCDu, 7u);
  // 5,000 characters exceed both the message limit and the line buffer.
  LogMessage(TEXT("%s"), std::u16string(5000, u'x').c_str());
  const std::string text = capture.Take();

  // Group 2 is the message. It excludes CR and LF, so one match cannot run over into the next
  // line.
  const std::regex shape(
      "([0-9]{2}:[0-9]{2}:[0-9]{2}, [A-Z][a-z]{2}, [A-Z][a-z]{2} [0-9]{2}, [0-9]{2})\ttid-" +
      std::to_string(GetCurrentThreadId()) + "\tapi_internal_tests-" +
      std::to_string(GetCurrentProcessId()) + "\t([^\r\n]*)\r\n");
  std::vector<std::string> messages;
  std::vector<std::size_t> lengths;
  for (std::sregex_iterator it(text.begin(), text.end(), shape), end; it != end; ++it) {
    messages.push_back((*it)[2]);
    // Length of the whole match, CR LF included, for comparison with the line buffer.
    lengths.push_back(static_cast<std::size_t>(it->length()));
  }
  ASSERT_EQ(messages.size(), 2u) << text;
  EXPECT_EQ(messages[0], "args wide narrow -5 abcd 07|");
  // The message keeps at most 4,090 characters, and the whole line must fit
  // the 4,096-character line buffer with its terminator: the message gives way.
  EXPECT_EQ(lengths[1], log::kLineChars - 1);
  EXPECT_EQ(messages[1], std::string(messages[1].size(), 'x'));
  EXPECT_LT(messages[1].size(), log::kMessageChars);
}

TEST_F(LogFileTest, AnsiCodePageConversion) {
  LogCapture capture;
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(1252));
  // In code page 1252 the accented e is the byte E9, while U+4E2D has no character there and
  // becomes '?'.
  LogMessage(TEXT("caf\u00e9 \u4e2d\n"));
  ASSERT_TRUE(qel::platform::SetAnsiCodePage(932));
  LogMessage(TEXT("\u8868\u30a2 end\n"));  // two double-byte characters
  const std::string text = capture.Take();
  EXPECT_NE(text.find("\tcaf\xe9 ?\r\n"), std::string::npos);
  // The second bytes, 5C and 41, are also the codes of a backslash and 'A'; they must reach the
  // file unchanged as halves of their characters.
  EXPECT_NE(text.find("\t\x95\x5c\x83\x41 end\r\n"), std::string::npos);
}

TEST_F(LogFileTest, FileHeldByAnotherWriterLosesThatLineOnly) {
  LogCapture capture;
  LogMessage(TEXT("first\n"));  // makes the folder and the file
  capture.Take();
  const std::u16string path =
      qel::platform::HostToDosPath(capture.File().string());
  // Share mode 0 refuses other opens while this handle lives, so the log cannot open its file for
  // the next line.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  LogMessage(TEXT("lost\n"));
  CloseHandle(other);
  LogMessage(TEXT("kept\n"));
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"kept"});
}

TEST_F(LogFileTest, WritingALineKeepsTheCallersLastError) {
  LogCapture capture;
  LogMessage(TEXT("creates the file\n"));  // later opens find it: error 183
  SetLastError(ERROR_NOT_SUPPORTED);
  LogMessage(TEXT("between a failed request and its decoding\n"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(capture.Messages().size(), 2u);
}

TEST_F(LogFileTest, NothingIsWrittenWhileOff) {
  LogCapture capture;
  qel::wlanapi::log::SetEnabledForTesting(false);
  LogMessage(TEXT("silent\n"));
  EXPECT_EQ(capture.Take(), "");
}

TEST_F(LogFileTest, SecondAttachLogsItsLine) {
  LogCapture capture;
  // A process attach writes one line and the thread attach after it none, which the exact
  // comparison below shows.
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"DLL_PROCESS_ATTACH"});
}

}  // namespace
