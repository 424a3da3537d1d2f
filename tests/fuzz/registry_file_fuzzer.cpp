// The registry file parser: the fuzz input is the whole .reg file behind
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. Every key section and value name
// that appears in the text is opened and queried the ways callers query:
// size only, an exact buffer, one byte short and a larger buffer. Beyond "no
// crash" it checks that all of them agree on the type and the size, that the
// data returned is exactly the reported size (nothing written past it), that a
// value is never larger than the file could describe, and that an open key
// keeps the values it saw after the file has gone.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/posix/utf.h"
#include "platform/win32.h"

namespace {

constexpr std::size_t kMaxKeys = 8;
constexpr std::size_t kMaxNames = 16;
constexpr std::size_t kRootNames = 3;
constexpr BYTE kFill = 0xA5;
constexpr DWORD kSlack = 8;

std::string g_file;

void WriteFile(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_file.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size != 0) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

// The file as UTF-8 text for the name scan (a UTF-16LE file with its BOM is
// converted first, as the parser reads it).
std::string ScanText(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    std::u16string wide;
    for (std::size_t i = 2; i + 1 < size; i += 2) {
      wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    }
    return qel::platform::Utf16ToUtf8(wide).value_or(std::string());
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

struct KeyName {
  HKEY root;
  std::u16string path;
};

// Section names ("[root\path]") and quoted value names at the start of lines.
void ScanNames(std::string_view text, std::vector<KeyName>& keys, std::vector<std::u16string>& names) {
  static constexpr std::pair<std::string_view, ULONG_PTR> kRoots[] = {
      {"HKEY_LOCAL_MACHINE", 0x80000002u}, {"HKLM", 0x80000002u},
      {"HKEY_CURRENT_USER", 0x80000001u},  {"HKCU", 0x80000001u}};
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.size() >= 2 && line.front() == '[' && keys.size() < kMaxKeys) {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      const std::string_view full = line.substr(1, close - 1);
      for (const auto& [prefix, root] : kRoots) {
        if (full.substr(0, prefix.size()) != prefix) continue;
        std::string_view sub = full.substr(prefix.size());
        if (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
        if (auto wide = qel::platform::Utf8ToUtf16(sub)) {
          keys.push_back({reinterpret_cast<HKEY>(root), std::move(*wide)});
        }
        break;
      }
    } else if (line.size() >= 2 && line.front() == '"' && names.size() < kMaxNames) {
      const std::size_t close = line.find('"', 1);
      if (close == std::string_view::npos) continue;
      if (auto wide = qel::platform::Utf8ToUtf16(line.substr(1, close - 1))) {
        names.push_back(std::move(*wide));
      }
    }
  }
}

struct Answer {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Queries one value every way and checks that the ways agree.
std::optional<Answer> Query(HKEY key, const char16_t* name, std::size_t fileSize) {
  DWORD type = 0xFFFFFFFFu;
  DWORD size = 0;
  LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return std::nullopt;
  FUZZ_CHECK(r == ERROR_SUCCESS);
  // A value's bytes come from the file: at most two bytes per byte of text
  // (a quoted string widened to UTF-16) plus the terminator.
  FUZZ_CHECK(size <= 2 * fileSize + 2);

  DWORD typeOnly = 0xFFFFFFFFu;
  FUZZ_CHECK(RegQueryValueExW(key, name, nullptr, &typeOnly, nullptr, nullptr) == ERROR_SUCCESS);
  FUZZ_CHECK(typeOnly == type);

  std::vector<BYTE> exact(size + kSlack, kFill);
  DWORD got = size;
  DWORD type2 = 0xFFFFFFFFu;
  FUZZ_CHECK(RegQueryValueExW(key, name, nullptr, &type2, exact.data(), &got) == ERROR_SUCCESS);
  FUZZ_CHECK(got == size && type2 == type);
  for (DWORD i = size; i < size + kSlack; ++i) FUZZ_CHECK(exact[i] == kFill);

  std::vector<BYTE> large(size + kSlack, kFill);
  got = size + kSlack;
  FUZZ_CHECK(RegQueryValueExW(key, name, nullptr, nullptr, large.data(), &got) == ERROR_SUCCESS);
  FUZZ_CHECK(got == size);
  FUZZ_CHECK(std::memcmp(large.data(), exact.data(), size + kSlack) == 0);

  if (size > 0) {
    std::vector<BYTE> shortBuffer(size - 1 + kSlack, kFill);
    got = size - 1;
    FUZZ_CHECK(RegQueryValueExW(key, name, nullptr, nullptr, shortBuffer.data(), &got) == ERROR_MORE_DATA);
    FUZZ_CHECK(got == size);
    for (DWORD i = size - 1; i < size - 1 + kSlack; ++i) FUZZ_CHECK(shortBuffer[i] == kFill);
  }
  exact.resize(size);
  return Answer{type, std::move(exact)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/qel-registry-fuzz-XXXXXX";
  const int fd = mkstemp(path);
  FUZZ_CHECK(fd >= 0);
  close(fd);
  g_file = path;
  setenv("QEL_REGISTRY_FILE", path, 1);
  std::atexit([] { unlink(g_file.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFile(data, size);
  std::vector<KeyName> keys;
  std::vector<std::u16string> names;
  ScanNames(ScanText(data, size), keys, names);
  names.push_back(u"");               // the default value
  names.push_back(u"EnableFileLog");  // the value the library reads

  struct Seen {
    HKEY key;
    const char16_t* name;
    Answer answer;
  };
  std::vector<HKEY> open;
  std::vector<Seen> seen;
  for (const KeyName& k : keys) {
    HKEY key = nullptr;
    const LSTATUS r = RegOpenKeyExW(k.root, k.path.c_str(), 0, KEY_READ, &key);
    FUZZ_CHECK((r == ERROR_SUCCESS) == (key != nullptr));
    if (r != ERROR_SUCCESS) continue;
    open.push_back(key);
    for (const std::u16string& name : names) {
      if (auto answer = Query(key, name.c_str(), size)) {
        seen.push_back({key, name.c_str(), std::move(*answer)});
      }
    }
  }
  // The roots' own values (a section naming the root alone); each query of a
  // root reads the file again, so only the last few names.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (std::size_t i = names.size() > kRootNames ? names.size() - kRootNames : 0; i < names.size(); ++i) {
      static_cast<void>(Query(root, names[i].c_str(), size));
    }
  }

  // The file goes; the open keys still answer what they saw.
  WriteFile(nullptr, 0);
  for (const Seen& s : seen) {
    const auto again = Query(s.key, s.name, size);
    FUZZ_CHECK(again && again->type == s.answer.type && again->data == s.answer.data);
  }
  for (HKEY key : open) FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS);
  return 0;
}
