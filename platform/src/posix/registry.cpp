// Read-only registry backed by a .reg text file.
//
// Format: an optional "Windows Registry Editor Version 5.00" (or REGEDIT4)
// line, sections "[HKEY_LOCAL_MACHINE\Path\To\Key]" ("[-...]" sections are
// skipped), and values
//   "Name"="text"      REG_SZ, stored as UTF-16LE with its terminator
//   "Name"=dword:1a    REG_DWORD, 4 bytes little-endian
//   "Name"=hex:01,02   REG_BINARY
//   "Name"=hex(N):..   type N (hex), e.g. hex(b) REG_QWORD, hex(7) REG_MULTI_SZ
//   "Name"=-           removes an earlier value
//   @=...              the key's default value
// Inside quotes, \\ and \" are escapes. Lines ending in '\' continue on the
// next line; lines starting with ';' are comments. UTF-8 (with or without
// BOM) or UTF-16LE with BOM. Everything read is bounded.
#include "platform/posix/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/posix/utf.h"
#include "platform/settings.h"

namespace {

constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxLineChars = 1024 * 1024;  // after joining continuation lines
constexpr std::size_t kMaxValueBytes = 1024 * 1024;
constexpr std::size_t kMaxKeys = 65536;
constexpr std::size_t kMaxValuesPerKey = 16384;
constexpr std::size_t kMaxNameChars = 16383;
constexpr std::size_t kMaxKeyPathChars = 32767;

enum class Root { LocalMachine, CurrentUser };

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Value names, keyed by their case-folded form.
using ValueMap = std::map<std::u16string, Value>;
// Keys of one root by case-folded path ("software\\vendor"; the root itself is "").
using KeyMap = std::map<std::u16string, ValueMap>;

struct Hive {
  KeyMap localMachine;
  KeyMap currentUser;
  KeyMap& Of(Root root) { return root == Root::LocalMachine ? localMachine : currentUser; }
};

char16_t FoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals (except the multiplication sign).
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldChar(c);
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == 0xFEFF; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithFolded(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldChar(s[i]) != FoldChar(prefix[i])) return false;
  }
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Splits "a\\b\\c" into folded, non-empty components joined by '\'.
// Returns nullopt for empty components in the middle or over-long paths.
std::optional<std::u16string> NormalizeKeyPath(std::u16string_view path) {
  if (path.size() > kMaxKeyPathChars) return std::nullopt;
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  std::u16string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find(u'\\', i);
    if (end == std::u16string_view::npos) end = path.size();
    if (end == i) return std::nullopt;
    if (!out.empty()) out.push_back(u'\\');
    out += Fold(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Reads a quoted string starting at s[pos] == '"'; pos ends past the closing quote.
std::optional<std::u16string> ParseQuoted(std::u16string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != u'"') return std::nullopt;
  std::u16string out;
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'"') {
      pos = i + 1;
      return out;
    }
    if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
      out.push_back(s[++i]);
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;  // unterminated
}

std::optional<std::vector<BYTE>> ParseHexBytes(std::u16string_view s) {
  std::vector<BYTE> bytes;
  std::size_t i = 0;
  s = Trim(s);
  if (s.empty()) return bytes;
  while (true) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    int value = 0;
    int digits = 0;
    while (i < s.size() && HexDigit(s[i]) >= 0) {
      if (++digits > 2) return std::nullopt;
      value = value * 16 + HexDigit(s[i++]);
    }
    if (digits == 0) return std::nullopt;
    if (bytes.size() >= kMaxValueBytes) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(value));
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i == s.size()) return bytes;
    if (s[i] != u',') return std::nullopt;
    ++i;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i == s.size()) return bytes;  // trailing comma
  }
}

// Parses the text after '='. nullopt: malformed; a Value with type ~0u: removal.
std::optional<Value> ParseData(std::u16string_view data) {
  data = Trim(data);
  Value value;
  if (data == u"-") {
    value.type = ~0u;
    return value;
  }
  if (!data.empty() && data.front() == u'"') {
    std::size_t pos = 0;
    auto text = ParseQuoted(data, pos);
    if (!text || !Trim(data.substr(pos)).empty()) return std::nullopt;
    if ((text->size() + 1) * 2 > kMaxValueBytes) return std::nullopt;
    value.type = REG_SZ;
    for (char16_t c : *text) {
      value.data.push_back(static_cast<BYTE>(c & 0xFF));
      value.data.push_back(static_cast<BYTE>(c >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
  }
  if (StartsWithFolded(data, u"dword:")) {
    std::u16string_view digits = Trim(data.substr(6));
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t number = 0;
    for (char16_t c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      number = number * 16 + static_cast<std::uint32_t>(d);
    }
    value.type = REG_DWORD;
    for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<BYTE>(number >> (8 * b)));
    return value;
  }
  if (StartsWithFolded(data, u"hex:")) {
    auto bytes = ParseHexBytes(data.substr(4));
    if (!bytes) return std::nullopt;
    value.type = REG_BINARY;
    value.data = std::move(*bytes);
    return value;
  }
  if (StartsWithFolded(data, u"hex(")) {
    const std::size_t close = data.find(u')');
    if (close == std::u16string_view::npos || close + 1 >= data.size() || data[close + 1] != u':') {
      return std::nullopt;
    }
    std::u16string_view typeDigits = data.substr(4, close - 4);
    if (typeDigits.empty() || typeDigits.size() > 8) return std::nullopt;
    std::uint32_t type = 0;
    for (char16_t c : typeDigits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      type = type * 16 + static_cast<std::uint32_t>(d);
    }
    auto bytes = ParseHexBytes(data.substr(close + 2));
    if (!bytes) return std::nullopt;
    value.type = type;
    value.data = std::move(*bytes);
    return value;
  }
  return std::nullopt;
}

std::optional<std::pair<Root, std::u16string_view>> SplitRoot(std::u16string_view path) {
  static constexpr struct {
    std::u16string_view name;
    Root root;
  } kRoots[] = {{u"HKEY_LOCAL_MACHINE", Root::LocalMachine},
                {u"HKLM", Root::LocalMachine},
                {u"HKEY_CURRENT_USER", Root::CurrentUser},
                {u"HKCU", Root::CurrentUser}};
  for (const auto& r : kRoots) {
    if (StartsWithFolded(path, r.name) && (path.size() == r.name.size() || path[r.name.size()] == u'\\')) {
      return std::make_pair(r.root, path.substr(std::min(path.size(), r.name.size() + 1)));
    }
  }
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(Hive& hive) : hive_(hive) {}

  void Line(std::u16string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == u';') return;
    if (line.front() == u'[') {
      Section(line);
      return;
    }
    if (current_ == nullptr) return;  // values outside a usable section
    ValueLine(line);
  }

 private:
  void Section(std::u16string_view line) {
    current_ = nullptr;
    if (line.back() != u']') return;
    std::u16string_view path = Trim(line.substr(1, line.size() - 2));
    if (path.empty() || path.front() == u'-') return;  // removal sections describe nothing to keep
    auto split = SplitRoot(path);
    if (!split) return;
    auto normalized = NormalizeKeyPath(split->second);
    if (!normalized) return;
    KeyMap& keys = hive_.Of(split->first);
    // Every ancestor exists too, as in a real hive.
    std::u16string prefix;
    std::size_t i = 0;
    while (true) {
      if (keys.find(prefix) == keys.end()) {
        if (keyCount_ >= kMaxKeys) return;
        keys.emplace(prefix, ValueMap{});
        ++keyCount_;
      }
      if (i >= normalized->size()) break;
      std::size_t end = normalized->find(u'\\', i);
      if (end == std::u16string::npos) end = normalized->size();
      prefix = normalized->substr(0, end);
      i = end + 1;
    }
    current_ = &keys[*normalized];
  }

  void ValueLine(std::u16string_view line) {
    std::u16string name;
    std::size_t pos = 0;
    if (line.front() == u'@') {
      pos = 1;
    } else {
      auto quoted = ParseQuoted(line, pos);
      if (!quoted || quoted->empty() || quoted->size() > kMaxNameChars) return;
      name = std::move(*quoted);
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != u'=') return;
    auto value = ParseData(line.substr(pos + 1));
    if (!value) return;
    const std::u16string folded = Fold(name);
    if (value->type == ~0u) {
      current_->erase(folded);
      return;
    }
    if (current_->find(folded) == current_->end() && current_->size() >= kMaxValuesPerKey) return;
    (*current_)[folded] = std::move(*value);
  }

  Hive& hive_;
  ValueMap* current_ = nullptr;
  std::size_t keyCount_ = 1;  // the two roots
};

std::optional<std::u16string> DecodeFile(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
  }
  std::string_view view(bytes);
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return qel::platform::Utf8ToUtf16(view);
}

// What opening the registry file found: its bytes, or why it cannot be used.
// A missing file is an empty registry; any other refusal leaves the file out
// (read as empty) and is never written over.
struct FileBytes {
  bool missing = false;
  std::string bytes;
  std::string problem;  // empty: usable (or missing)
};

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string TooLargeProblem() {
  return "it is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
         " MiB, the most a registry file may hold";
}

// Reads at most kMaxFileBytes of a regular file. Looks before opening, so
// that a device is never opened, and opens without blocking, so that a FIFO
// put there meanwhile cannot hold the caller up.
FileBytes ReadWholeFile(const char* path) {
  FileBytes out;
  struct stat before {};
  if (stat(path, &before) != 0) {
    if (errno == ENOENT) {
      out.missing = true;
    } else {
      out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
    }
    return out;
  }
  if (!S_ISREG(before.st_mode)) {
    out.problem = std::string("it is not a regular file (it is ") + KindOfFile(before.st_mode) + ")";
    return out;
  }
  if (static_cast<std::uintmax_t>(before.st_size) > kMaxFileBytes) {
    out.problem = TooLargeProblem();
    return out;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
    return out;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    out.problem = "it is not a regular file (it changed while it was opened)";
    return out;
  }
  // Up to one byte beyond the limit, whatever size the file claimed.
  char chunk[65536];
  while (out.bytes.size() <= kMaxFileBytes) {
    const std::size_t want = std::min(sizeof chunk, kMaxFileBytes + 1 - out.bytes.size());
    const ssize_t n = read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
      break;
    }
    if (n == 0) break;
    out.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  if (out.problem.empty() && out.bytes.size() > kMaxFileBytes) out.problem = TooLargeProblem();
  if (!out.problem.empty()) out.bytes.clear();
  return out;
}

// Whether decoded text holds anything of a registry file: a [key] line, the
// editor's header (in any case) or a ; comment, wherever it stands, or
// nothing but blank lines. A text without any (a shell script named by
// mistake) gives the parser nothing, since values count only under a key:
// refusing it reads the same, and keeps the writer from appending to it.
// Stray lines anywhere (a # first line, values before the first key, a NUL
// at the end) are the parser's to skip, as they always were.
bool LooksLikeRegistryText(std::u16string_view text) {
  bool blank = true;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(u'\n', i);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = Trim(text.substr(i, end - i));
    i = end + 1;
    if (line.empty()) continue;
    blank = false;
    if ((line.front() == u'[' && line.back() == u']') || line.front() == u';' ||
        Fold(line) == u"windows registry editor version 5.00" || Fold(line) == u"regedit4") {
      return true;
    }
  }
  return blank;
}

// The registry file's text, or why it cannot be used (a missing file gives
// empty text and no problem).
struct RegistryText {
  bool missing = false;
  std::string bytes;
  std::u16string text;
  std::string problem;
};

RegistryText LoadRegistryText(const char* path) {
  RegistryText out;
  FileBytes file = ReadWholeFile(path);
  out.missing = file.missing;
  out.problem = std::move(file.problem);
  if (file.missing || !out.problem.empty()) return out;
  auto text = DecodeFile(file.bytes);
  if (!text) {
    out.problem = "it is not a registry file (not UTF-8 or UTF-16 text)";
    return out;
  }
  if (!LooksLikeRegistryText(*text)) {
    out.problem =
        "it is not a registry file (it holds no [key] line, no \"Windows Registry Editor Version "
        "5.00\" header and no ; comment)";
    return out;
  }
  out.bytes = std::move(file.bytes);
  out.text = std::move(*text);
  return out;
}

// This user's own registry file, used when QEL_REGISTRY_FILE names none:
// $XDG_CONFIG_HOME/qelwlan/registry.reg, else ~/.config/qelwlan/registry.reg.
// Empty when the user has no home folder.
std::string PerUserRegistryFile() {
  const auto config = qel::platform::SettingIfSet("XDG_CONFIG_HOME");
  if (config && config->front() == '/') return *config + "/qelwlan/registry.reg";
  std::string home;
  const auto env = qel::platform::SettingIfSet("HOME");
  if (env && env->front() == '/') {
    home = *env;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  return home.empty() ? std::string() : home + "/.config/qelwlan/registry.reg";
}

// A missing folder of the per-user file is made (owner-only), as the first
// write of a user's settings does; folders of a named file are the caller's.
void MakeFolderOf(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

Hive LoadHive() {
  Hive hive;
  hive.localMachine.emplace(u"", ValueMap{});
  hive.currentUser.emplace(u"", ValueMap{});
  RegistryText file = LoadRegistryText(qel::platform::RegistryFilePath().c_str());
  if (file.missing || !file.problem.empty()) return hive;
  const std::u16string* text = &file.text;

  Parser parser(hive);
  std::u16string logical;
  bool overlong = false;
  std::size_t i = 0;
  while (i <= text->size()) {
    std::size_t end = text->find(u'\n', i);
    if (end == std::u16string::npos) end = text->size();
    std::u16string_view physical = std::u16string_view(*text).substr(i, end - i);
    i = end + 1;
    if (!logical.empty()) physical = Trim(physical);  // continuation lines are indented
    std::u16string_view trimmed = Trim(physical);
    const bool continues = !trimmed.empty() && trimmed.back() == u'\\' && trimmed.front() != u';' &&
                           trimmed.front() != u'[';
    if (continues) trimmed.remove_suffix(1);
    if (logical.size() + trimmed.size() > kMaxLineChars) overlong = true;
    if (!overlong) logical += trimmed;
    if (continues && i <= text->size()) continue;
    if (!overlong) parser.Line(logical);
    logical.clear();
    overlong = false;
  }
  return hive;
}

struct OpenKey {
  Root root;
  std::u16string path;  // folded
  ValueMap values;
};

class KeyTable {
 public:
  // Never destroyed: code that runs at process exit (a library's detach
  // handling, other objects' destructors) may still call in, as it may
  // call the system during process detach.
  static KeyTable& Instance() {
    static KeyTable* table = new KeyTable;
    return *table;
  }
  HKEY Add(std::unique_ptr<OpenKey> key) {
    std::lock_guard lock(mutex_);
    OpenKey* raw = key.release();
    keys_.insert(raw);
    return reinterpret_cast<HKEY>(raw);
  }
  bool Remove(HKEY handle) {
    std::lock_guard lock(mutex_);
    auto* raw = reinterpret_cast<OpenKey*>(handle);
    if (keys_.erase(raw) == 0) return false;
    delete raw;
    return true;
  }
  // Runs `fn` on the open key while it cannot be closed underneath.
  template <typename Fn>
  bool With(HKEY handle, Fn&& fn) {
    std::lock_guard lock(mutex_);
    auto* raw = reinterpret_cast<OpenKey*>(handle);
    if (keys_.count(raw) == 0) return false;
    fn(*raw);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<OpenKey*> keys_;
};

std::optional<Root> PredefinedRoot(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return Root::LocalMachine;
  if (key == HKEY_CURRENT_USER) return Root::CurrentUser;
  return std::nullopt;
}

std::u16string_view WideView(LPCWSTR text) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (text[n] != 0) {
    if (++n > kMaxKeyPathChars) break;
  }
  return {text, n};
}

}  // namespace

namespace qel::platform {

bool RegistryFileNamed() {
  return SettingIfSet("QEL_REGISTRY_FILE").has_value();
}

std::string RegistryFilePath() {
  if (auto path = SettingIfSet("QEL_REGISTRY_FILE")) return *path;
  return PerUserRegistryFile();
}

std::string RegistryFileProblem() {
  const std::string path = RegistryFilePath();
  if (path.empty()) return "";
  return LoadRegistryText(path.c_str()).problem;
}

}  // namespace qel::platform

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Root root = Root::LocalMachine;
  std::u16string base;
  if (auto predefined = PredefinedRoot(hKey)) {
    root = *predefined;
  } else if (!KeyTable::Instance().With(hKey, [&](const OpenKey& key) {
               root = key.root;
               base = key.path;
             })) {
    return ERROR_INVALID_HANDLE;
  }
  std::u16string_view sub = WideView(lpSubKey);
  if (sub.size() > kMaxKeyPathChars) return ERROR_BAD_PATHNAME;
  if (!sub.empty() && sub.front() == u'\\') return ERROR_BAD_PATHNAME;
  auto normalized = NormalizeKeyPath(sub);
  if (!normalized) return ERROR_FILE_NOT_FOUND;
  std::u16string full = base;
  if (!full.empty() && !normalized->empty()) full.push_back(u'\\');
  full += *normalized;

  Hive hive = LoadHive();
  KeyMap& keys = hive.Of(root);
  auto found = keys.find(full);
  if (found == keys.end()) return ERROR_FILE_NOT_FOUND;
  auto key = std::make_unique<OpenKey>();
  key->root = root;
  key->path = std::move(full);
  key->values = std::move(found->second);
  *phkResult = KeyTable::Instance().Add(std::move(key));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  const std::u16string name = Fold(WideView(lpValueName));

  auto answer = [&](const ValueMap& values) -> LSTATUS {
    auto found = values.find(name);
    if (found == values.end()) return ERROR_FILE_NOT_FOUND;
    const Value& value = found->second;
    const auto size = static_cast<DWORD>(value.data.size());
    if (lpType != nullptr) *lpType = value.type;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    if (lpData == nullptr) {
      *lpcbData = size;
      return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size != 0) std::memcpy(lpData, value.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
  };

  if (auto predefined = PredefinedRoot(hKey)) {
    Hive hive = LoadHive();
    return answer(hive.Of(*predefined)[u""]);
  }
  LSTATUS status = ERROR_INVALID_HANDLE;
  KeyTable::Instance().With(hKey, [&](const OpenKey& key) { status = answer(key.values); });
  return status;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
  return KeyTable::Instance().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---- Writing: RegSetKeyValueW, RegDeleteKeyValueW ----------------------------

namespace {

enum class FileEncoding { Utf8, Utf8Bom, Utf16Le };

struct RegistryFile {
  std::u16string text;
  FileEncoding encoding = FileEncoding::Utf8;
  mode_t mode = 0644;  // HKEY_LOCAL_MACHINE is readable by every user
};

// nullopt with *error set when the file exists but cannot be used: a file
// the reader refuses is never written over (RegistryFileProblem says why).
std::optional<RegistryFile> ReadRegistryFile(const char* path, LSTATUS* error) {
  RegistryFile file;
  struct stat st {};
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT) {
      *error = ERROR_ACCESS_DENIED;
      return std::nullopt;
    }
    file.text = u"Windows Registry Editor Version 5.00\n";
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = ERROR_ACCESS_DENIED;  // never write through a link or onto a device
    return std::nullopt;
  }
  file.mode = st.st_mode & 07777;
  RegistryText loaded = LoadRegistryText(path);
  if (loaded.missing) {
    *error = ERROR_ACCESS_DENIED;  // gone between the two looks
    return std::nullopt;
  }
  if (!loaded.problem.empty()) {
    *error = ERROR_BADDB;
    return std::nullopt;
  }
  const std::string& bytes = loaded.bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    file.encoding = FileEncoding::Utf16Le;
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.encoding = FileEncoding::Utf8Bom;
  }
  file.text = std::move(loaded.text);
  return file;
}

// Replaces the file in one step: a new file beside it, renamed over it.
LSTATUS WriteRegistryFile(const char* path, const RegistryFile& file) {
  std::string bytes;
  if (file.encoding == FileEncoding::Utf16Le) {
    bytes = "\xFF\xFE";
    for (char16_t c : file.text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  } else {
    auto utf8 = qel::platform::Utf16ToUtf8(file.text);
    if (!utf8) return ERROR_INVALID_PARAMETER;
    if (file.encoding == FileEncoding::Utf8Bom) bytes = "\xEF\xBB\xBF";
    bytes += *utf8;
  }
  if (bytes.size() > kMaxFileBytes) return ERROR_NOT_ENOUGH_MEMORY;
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  bool ok = fchmod(fd, file.mode) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path) == 0) return ERROR_SUCCESS;
  unlink(temp.c_str());
  return ERROR_WRITE_FAULT;
}

std::u16string QuoteForFile(std::u16string_view text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  return out + u"\"";
}

std::u16string HexText(std::uint32_t value, int minDigits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(out.size()) < minDigits) out.insert(out.begin(), u'0');
  return out;
}

// The data part of a value line in the form the reader parses.
std::optional<std::u16string> FormatData(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_DWORD && size == 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                            (static_cast<std::uint32_t>(data[2]) << 16) |
                            (static_cast<std::uint32_t>(data[3]) << 24);
    return u"dword:" + HexText(v, 8);
  }
  if (type == REG_SZ && size >= 2 && size % 2 == 0 && data[size - 2] == 0 && data[size - 1] == 0) {
    std::u16string text;
    for (DWORD i = 0; i + 2 < size; i += 2) {
      const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0 || c == u'\n' || c == u'\r') {
        text.clear();
        break;  // not representable as a quoted line: written as bytes below
      }
      text.push_back(c);
    }
    if (!text.empty() || size == 2) return QuoteForFile(text);
  }
  if (size > kMaxValueBytes) return std::nullopt;
  std::u16string out = type == REG_BINARY ? u"hex:" : u"hex(" + HexText(type, 1) + u"):";
  for (DWORD i = 0; i < size; ++i) {
    if (i > 0) out.push_back(u',');
    out += HexText(data[i], 2);
  }
  return out;
}

std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(u'\n', i);
    if (end == std::u16string_view::npos) end = text.size();
    lines.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return lines;
}

// The value name of a value line ("@" for the default value), folded.
std::optional<std::u16string> LineValueName(std::u16string_view line) {
  line = Trim(line);
  if (line.empty()) return std::nullopt;
  if (line.front() == u'@') return std::u16string();
  std::size_t pos = 0;
  auto name = ParseQuoted(line, pos);
  if (!name) return std::nullopt;
  return Fold(*name);
}

// Appends "[section]" and the value line. When the file already ends with a
// block written this way for the same key and value, that block is replaced,
// so switching a value back and forth does not grow the file.
void AppendValueBlock(std::u16string& text, const std::u16string& section, Root root,
                      const std::u16string& keyPath, const std::u16string& valueName,
                      const std::u16string& line) {
  auto lines = Lines(text);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  if (lines.size() >= 2) {
    const std::u16string_view head = Trim(lines[lines.size() - 2]);
    bool sameKey = false;
    if (head.size() > 2 && head.front() == u'[' && head.back() == u']') {
      auto split = SplitRoot(Trim(head.substr(1, head.size() - 2)));
      if (split && split->first == root) {
        auto normalized = NormalizeKeyPath(split->second);
        sameKey = normalized && *normalized == keyPath;
      }
    }
    const auto name = LineValueName(lines.back());
    if (sameKey && name && *name == Fold(valueName) && lines.back().back() != u'\\') {
      lines.resize(lines.size() - 2);
      while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    }
  }
  std::u16string out;
  for (std::u16string_view l : lines) {
    out += l;
    out.push_back(u'\n');
  }
  out += u"\n" + section + u"\n" + line + u"\n";
  text = std::move(out);
}

struct KeyTarget {
  Root root = Root::LocalMachine;
  std::u16string folded;   // as the reader keys it
  std::u16string display;  // as the caller wrote it, for the section line
};

std::optional<KeyTarget> ResolveKey(HKEY hKey, LPCWSTR lpSubKey, LSTATUS* error) {
  KeyTarget target;
  std::u16string baseDisplay;
  if (auto predefined = PredefinedRoot(hKey)) {
    target.root = *predefined;
  } else if (!KeyTable::Instance().With(hKey, [&](const OpenKey& key) {
               target.root = key.root;
               target.folded = key.path;
               baseDisplay = key.path;
             })) {
    *error = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  std::u16string_view sub = WideView(lpSubKey);
  while (!sub.empty() && sub.back() == u'\\') sub.remove_suffix(1);
  auto normalized = NormalizeKeyPath(sub);
  if (sub.size() > kMaxKeyPathChars || (!sub.empty() && sub.front() == u'\\') || !normalized) {
    *error = ERROR_BAD_PATHNAME;
    return std::nullopt;
  }
  if (!target.folded.empty() && !normalized->empty()) target.folded.push_back(u'\\');
  target.folded += *normalized;
  target.display = baseDisplay;
  if (!target.display.empty() && !sub.empty()) target.display.push_back(u'\\');
  target.display += sub;
  return target;
}

std::u16string SectionLine(const KeyTarget& target) {
  std::u16string section =
      target.root == Root::LocalMachine ? u"[HKEY_LOCAL_MACHINE" : u"[HKEY_CURRENT_USER";
  if (!target.display.empty()) section += u"\\" + target.display;
  return section + u"]";
}

std::mutex& WriteMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                        LPCVOID lpData, DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  LSTATUS error = ERROR_SUCCESS;
  auto target = ResolveKey(hKey, lpSubKey, &error);
  if (!target) return error;
  const std::u16string name(WideView(lpValueName));
  if (name.size() > kMaxNameChars) return ERROR_INVALID_PARAMETER;
  auto data = FormatData(dwType, static_cast<const BYTE*>(lpData), cbData);
  if (!data) return ERROR_INVALID_PARAMETER;
  const std::u16string line = (name.empty() ? u"@" : QuoteForFile(name)) + u"=" + *data;

  std::lock_guard lock(WriteMutex());
  const std::string path = qel::platform::RegistryFilePath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  auto file = ReadRegistryFile(path.c_str(), &error);
  if (!file) return error;
  AppendValueBlock(file->text, SectionLine(*target), target->root, target->folded, name, line);
  if (!qel::platform::RegistryFileNamed()) MakeFolderOf(path);
  return WriteRegistryFile(path.c_str(), *file);
}

LSTATUS RegDeleteKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName) {
  LSTATUS error = ERROR_SUCCESS;
  auto target = ResolveKey(hKey, lpSubKey, &error);
  if (!target) return error;
  const std::u16string name(WideView(lpValueName));

  std::lock_guard lock(WriteMutex());
  Hive hive = LoadHive();
  KeyMap& keys = hive.Of(target->root);
  const auto key = keys.find(target->folded);
  if (key == keys.end() || key->second.count(Fold(name)) == 0) return ERROR_FILE_NOT_FOUND;
  const std::string path = qel::platform::RegistryFilePath();
  auto file = ReadRegistryFile(path.c_str(), &error);
  if (!file) return error;
  AppendValueBlock(file->text, SectionLine(*target), target->root, target->folded, name,
                   (name.empty() ? u"@" : QuoteForFile(name)) + u"=-");
  return WriteRegistryFile(path.c_str(), *file);
}
