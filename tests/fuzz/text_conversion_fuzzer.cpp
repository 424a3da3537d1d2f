// Text conversion and DOS paths: arbitrary bytes through MultiByteToWideChar
// and WideCharToMultiByte in the code pages 65001, 1252 and 932 (with or
// without the strict flag, counted or NUL-terminated), and arbitrary UTF-16
// through qel::platform::DosToHostPath.
// Beyond "no crash" it checks that the size query equals the count a
// conversion writes, that one unit less of room fails with
// ERROR_INSUFFICIENT_BUFFER, that nothing is written past the count, that a
// strict UTF-8 conversion in either direction round-trips exactly, and that a
// host path made from a DOS path is absolute, has no "." or ".." left in it,
// and names the same path again after going back to DOS form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/posix/dospath.h"
#include "platform/win32.h"

namespace {

using qel::fuzz::InputReader;

constexpr UINT kCodePages[] = {CP_UTF8, 1252, 932};
constexpr char16_t kWideFill = 0xA5A5;
constexpr char kNarrowFill = static_cast<char>(0xA5);
constexpr int kSlack = 4;

// Size query, exact conversion, and one unit short; the converted text, or
// nullopt when the text is refused.
std::optional<std::u16string> ToWide(UINT cp, DWORD flags, const char* src, int len) {
  const int need = MultiByteToWideChar(cp, flags, src, len, nullptr, 0);
  if (need == 0) {
    FUZZ_CHECK(GetLastError() == ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  std::u16string out(static_cast<std::size_t>(need + kSlack), kWideFill);
  FUZZ_CHECK(MultiByteToWideChar(cp, flags, src, len, out.data(), need) == need);
  for (int i = need; i < need + kSlack; ++i) FUZZ_CHECK(out[static_cast<std::size_t>(i)] == kWideFill);
  if (need > 1) {
    std::u16string small(static_cast<std::size_t>(need - 1), kWideFill);
    FUZZ_CHECK(MultiByteToWideChar(cp, flags, src, len, small.data(), need - 1) == 0);
    FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  }
  out.resize(static_cast<std::size_t>(need));
  return out;
}

std::optional<std::string> ToNarrow(UINT cp, DWORD flags, const char16_t* src, int len) {
  const int need = WideCharToMultiByte(cp, flags, src, len, nullptr, 0, nullptr, nullptr);
  if (need == 0) {
    FUZZ_CHECK(GetLastError() == ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  std::string out(static_cast<std::size_t>(need + kSlack), kNarrowFill);
  FUZZ_CHECK(WideCharToMultiByte(cp, flags, src, len, out.data(), need, nullptr, nullptr) == need);
  for (int i = need; i < need + kSlack; ++i) FUZZ_CHECK(out[static_cast<std::size_t>(i)] == kNarrowFill);
  if (need > 1) {
    std::string small(static_cast<std::size_t>(need - 1), kNarrowFill);
    FUZZ_CHECK(WideCharToMultiByte(cp, flags, src, len, small.data(), need - 1, nullptr, nullptr) == 0);
    FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  }
  out.resize(static_cast<std::size_t>(need));
  return out;
}

void CheckConversions(UINT cp, bool strict, bool terminated, const std::string& bytes,
                      const std::u16string& wide) {
  const bool utf8 = cp == CP_UTF8;
  const DWORD mbFlags = strict ? MB_ERR_INVALID_CHARS : 0;
  // The strict flag of this direction exists for UTF-8 only.
  const DWORD wcFlags = strict && utf8 ? WC_ERR_INVALID_CHARS : 0;

  std::string narrowSource = bytes;
  std::u16string wideSource = wide;
  if (terminated) {
    narrowSource = narrowSource.substr(0, narrowSource.find('\0'));
    wideSource = wideSource.substr(0, wideSource.find(u'\0'));
  }
  const int narrowLen = terminated ? -1 : static_cast<int>(narrowSource.size());
  const int wideLen = terminated ? -1 : static_cast<int>(wideSource.size());

  if (narrowLen != 0) {
    const auto widened = ToWide(cp, mbFlags, narrowSource.c_str(), narrowLen);
    if (!strict) FUZZ_CHECK(widened.has_value());
    if (widened) {
      const auto back = ToNarrow(cp, wcFlags, widened->data(), static_cast<int>(widened->size()));
      if (utf8 && strict) {
        // Well-formed UTF-8 goes there and back unchanged (with its NUL).
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(*back == (terminated ? narrowSource + '\0' : narrowSource));
      }
    }
  }
  if (wideLen != 0) {
    const auto narrowed = ToNarrow(cp, wcFlags, wideSource.c_str(), wideLen);
    if (wcFlags == 0) FUZZ_CHECK(narrowed.has_value());
    if (narrowed && utf8 && strict) {
      const auto back = ToWide(cp, mbFlags, narrowed->data(), static_cast<int>(narrowed->size()));
      FUZZ_CHECK(back.has_value());
      FUZZ_CHECK(*back == (terminated ? wideSource + u'\0' : wideSource));
    }
  }
}

void CheckDosPath(const std::u16string& dos) {
  const auto host = qel::platform::DosToHostPath(dos);
  if (!host) return;
  FUZZ_CHECK(!host->empty() && host->front() == '/');
  FUZZ_CHECK(host->find('\0') == std::string::npos);
  std::string_view rest(*host);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the '/'
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    FUZZ_CHECK(name != "." && name != "..");
    FUZZ_CHECK(!name.empty() || slash == std::string_view::npos);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Names holding a backslash have no DOS form; every other host path does,
  // and it leads back to the same host path.
  if (host->find('\\') != std::string::npos) return;
  const std::u16string again = qel::platform::HostToDosPath(*host);
  FUZZ_CHECK(!again.empty());
  FUZZ_CHECK(qel::platform::DosToHostPath(again) == host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  const std::uint8_t mode = input.U8();
  const UINT cp = kCodePages[(mode & 3) % 3];
  const bool strict = (mode & 4) != 0;
  const bool terminated = (mode & 8) != 0;
  const auto rest = input.Rest();

  const std::string bytes(rest.begin(), rest.end());
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(rest[i] | rest[i + 1] << 8));
  }
  CheckConversions(cp, strict, terminated, bytes, wide);
  CheckDosPath(wide);
  return 0;
}
