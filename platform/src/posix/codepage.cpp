// Code page conversion on top of iconv, with the conversion rules of the
// Windows calls: counted or NUL-terminated input, size queries, the default
// character for what a page cannot hold, and double-byte characters that are
// never split.
//
// UTF-8 is converted here directly. Every other page goes through iconv one
// character at a time (ASCII is the same in all pages we offer and is copied
// as is, a run of it at a time), so that an unmappable or invalid character is replaced on its own
// and a double-byte pair is always handled whole.
#include "platform/posix/codepage.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/posix/errors.h"
#include "platform/settings.h"

#ifndef ERROR_ARITHMETIC_OVERFLOW
#define ERROR_ARITHMETIC_OVERFLOW 534
#endif

namespace {

struct LeadRange {
  BYTE lo;
  BYTE hi;
};

constexpr LeadRange kNoLead{1, 0};

struct CodePageInfo {
  UINT number;
  const char* iconvName;  // null for UTF-8, which is converted here
  std::array<LeadRange, 2> lead;
  char16_t unicodeDefault;  // what an invalid byte sequence becomes
  UINT oem;                 // the OEM page that goes with this page as ANSI page
};

// Only ASCII-compatible, stateless pages: the converter relies on both.
// Pages whose iconv converter composes characters across calls (1255, 1258)
// are left out on purpose.
constexpr CodePageInfo kCodePages[] = {
    {437, "CP437", {kNoLead, kNoLead}, u'?', 437},
    {737, "CP737", {kNoLead, kNoLead}, u'?', 737},
    {775, "CP775", {kNoLead, kNoLead}, u'?', 775},
    {850, "CP850", {kNoLead, kNoLead}, u'?', 850},
    {852, "CP852", {kNoLead, kNoLead}, u'?', 852},
    {857, "CP857", {kNoLead, kNoLead}, u'?', 857},
    {862, "CP862", {kNoLead, kNoLead}, u'?', 862},
    {866, "CP866", {kNoLead, kNoLead}, u'?', 866},
    {874, "CP874", {kNoLead, kNoLead}, u'?', 874},
    {932, "CP932", {LeadRange{0x81, 0x9F}, LeadRange{0xE0, 0xFC}}, u'\u30FB', 932},
    {936, "CP936", {LeadRange{0x81, 0xFE}, kNoLead}, u'\u30FB', 936},
    {949, "CP949", {LeadRange{0x81, 0xFE}, kNoLead}, u'\u30FB', 949},
    {950, "CP950", {LeadRange{0x81, 0xFE}, kNoLead}, u'\u30FB', 950},
    {1250, "CP1250", {kNoLead, kNoLead}, u'?', 852},
    {1251, "CP1251", {kNoLead, kNoLead}, u'?', 866},
    {1252, "CP1252", {kNoLead, kNoLead}, u'?', 437},
    {1253, "CP1253", {kNoLead, kNoLead}, u'?', 737},
    {1254, "CP1254", {kNoLead, kNoLead}, u'?', 857},
    {1256, "CP1256", {kNoLead, kNoLead}, u'?', 1256},
    {1257, "CP1257", {kNoLead, kNoLead}, u'?', 775},
    {28591, "ISO-8859-1", {kNoLead, kNoLead}, u'?', 437},
    {28592, "ISO-8859-2", {kNoLead, kNoLead}, u'?', 852},
    {28593, "ISO-8859-3", {kNoLead, kNoLead}, u'?', 28593},
    {28594, "ISO-8859-4", {kNoLead, kNoLead}, u'?', 775},
    {28595, "ISO-8859-5", {kNoLead, kNoLead}, u'?', 866},
    {28596, "ISO-8859-6", {kNoLead, kNoLead}, u'?', 28596},
    {28597, "ISO-8859-7", {kNoLead, kNoLead}, u'?', 737},
    {28598, "ISO-8859-8", {kNoLead, kNoLead}, u'?', 862},
    {28599, "ISO-8859-9", {kNoLead, kNoLead}, u'?', 857},
    {28605, "ISO-8859-15", {kNoLead, kNoLead}, u'?', 850},
    {CP_UTF8, nullptr, {kNoLead, kNoLead}, u'\uFFFD', CP_UTF8},
};

constexpr UINT kDefaultAnsiCodePage = CP_UTF8;
constexpr char kWideCharset[] = "UTF-32LE";

// UTF-8 is the default ANSI page and by far the most asked for.
constexpr const CodePageInfo* kUtf8 = &kCodePages[std::size(kCodePages) - 1];
static_assert(kUtf8->number == CP_UTF8);

const CodePageInfo* FindCodePage(UINT cp) {
  if (cp == CP_UTF8) return kUtf8;
  for (const auto& info : kCodePages) {
    if (info.number == cp) return &info;
  }
  return nullptr;
}

bool IsLead(const CodePageInfo& info, BYTE b) {
  for (const auto& r : info.lead) {
    if (b >= r.lo && b <= r.hi) return true;
  }
  return false;
}

// A byte that may stand second in a double-byte pair of any of our pages.
// An invalid pair whose second byte is one of these is replaced as a whole;
// otherwise only the lead byte is, and the second byte is read again on its own.
bool IsTrailCandidate(BYTE b) { return b >= 0x40 && b != 0x7F && b != 0xFF; }

// In 1252 the five bytes without a character stand for the C1 controls of the
// same value, both ways.
bool Is1252Gap(unsigned v) { return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D; }

// ---- process and thread ANSI code page ----

std::once_flag g_ansiOnce;
// The table entry of the ANSI code page, stored before the page's number
// (qel::platform::detail::g_ansiCodePage): a conversion with CP_ACP takes it
// with one load, without a search of the table or a check of its converters
// (a page is checked before it becomes the ANSI page).
std::atomic<const CodePageInfo*> g_ansiInfo{kUtf8};
thread_local UINT t_threadAnsiCodePage = 0;

void StoreAnsiCodePage(UINT cp) {
  g_ansiInfo.store(FindCodePage(cp), std::memory_order_release);
  qel::platform::detail::g_ansiCodePage.store(cp, std::memory_order_release);
}

bool IsUsable(UINT cp);

UINT AnsiCodePageFromEnvironment() {
  const auto setting = qel::platform::SettingIfSet("QEL_ANSI_CODEPAGE");
  if (!setting) return kDefaultAnsiCodePage;
  const char* text = setting->c_str();
  const size_t len = setting->size();
  if (len == 0 || len > 5) return kDefaultAnsiCodePage;
  UINT value = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return kDefaultAnsiCodePage;
    value = value * 10 + static_cast<UINT>(text[i] - '0');
  }
  return IsUsable(value) ? value : kDefaultAnsiCodePage;
}

// The page is 0 (not read) only until the first call: the common path is
// one load.
inline void ReadAnsiCodePageOnce() {
  if (qel::platform::detail::g_ansiCodePage.load(std::memory_order_acquire) == 0) [[unlikely]] {
    qel::platform::detail::ReadAnsiCodePage();
  }
}

[[gnu::always_inline]] inline const CodePageInfo* ProcessAnsiCodePageInfo() {
  ReadAnsiCodePageOnce();
  return g_ansiInfo.load(std::memory_order_acquire);
}

UINT ResolveNumber(UINT cp) {
  switch (cp) {
    case CP_ACP:
      return GetACP();
    case CP_OEMCP:
      return GetOEMCP();
    case CP_THREAD_ACP:
      return t_threadAnsiCodePage != 0 ? t_threadAnsiCodePage : GetACP();
    default:
      return cp;
  }
}

// ---- per-thread iconv descriptors (a descriptor must not be shared by threads) ----

// Keeps one descriptor per converter open for the life of the process, so the
// converter's module stays loaded: otherwise every thread that ends closes its
// descriptors, and the last close unloads the module while other threads load
// it again (loader work at every thread exit, which the thread sanitizer also
// cannot follow through the loader's own lock).
void PinConverter(const CodePageInfo& info, bool toWide) {
  static std::mutex mutex;
  // Held here (not dropped) so that leak checkers see them as still in use.
  static std::array<iconv_t, 2 * std::size(kCodePages)> pinned{};
  std::size_t index = 0;
  while (index < std::size(kCodePages) && kCodePages[index].number != info.number) ++index;
  if (index == std::size(kCodePages)) return;
  index = index * 2 + (toWide ? 1u : 0u);
  std::lock_guard<std::mutex> lock(mutex);
  if (pinned[index] != iconv_t{}) return;
  // Deliberately never closed.
  pinned[index] = toWide ? iconv_open(kWideCharset, info.iconvName)
                         : iconv_open(info.iconvName, kWideCharset);
}

void ArmCloser();

class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  // Left trivially destructible on purpose, so it stays usable while a
  // thread (or the process) ends and other exit-time code still converts;
  // CloseAll, run by the thread's ConverterCacheCloser, releases the
  // descriptors and leaves the cache empty rather than dangling.
  void CloseAll() {
    for (auto& e : entries_) {
      if (e.used && e.cd != Invalid()) iconv_close(e.cd);
      e = Entry{};
    }
  }

  // Returns Invalid() when the converter cannot be opened (iconv has no such
  // converter, or no memory for it). A failure is not kept: the next call
  // tries again.
  iconv_t Get(const CodePageInfo& info, bool toWide) {
    ArmCloser();
    for (auto& e : entries_) {
      if (e.used && e.cp == info.number && e.toWide == toWide) return e.cd;
    }
    PinConverter(info, toWide);
    const iconv_t cd = toWide ? iconv_open(kWideCharset, info.iconvName)
                              : iconv_open(info.iconvName, kWideCharset);
    if (cd == Invalid()) return cd;
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    if (slot.used && slot.cd != Invalid()) iconv_close(slot.cd);
    slot.used = true;
    slot.cp = info.number;
    slot.toWide = toWide;
    slot.cd = cd;
    return slot.cd;
  }

  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)); }

 private:
  struct Entry {
    bool used = false;
    bool toWide = false;
    UINT cp = 0;
    iconv_t cd{};
  };
  std::array<Entry, 8> entries_{};
  size_t next_ = 0;
};

thread_local ConverterCache t_converters;

// Closes this thread's descriptors when the thread ends.
struct ConverterCacheCloser {
  ConverterCacheCloser() = default;
  ConverterCacheCloser(const ConverterCacheCloser&) = delete;
  ConverterCacheCloser& operator=(const ConverterCacheCloser&) = delete;
  ~ConverterCacheCloser() { t_converters.CloseAll(); }
};
thread_local ConverterCacheCloser t_closer;
thread_local bool t_closerArmed = false;

void ArmCloser() {
  if (t_closerArmed) return;
  t_closerArmed = true;
  static_cast<void>(&t_closer);  // constructs it, so its destructor runs at thread end
}

// Whether this thread can convert in `info`'s page both ways (its iconv
// converters open). The ANSI page is taken without this check and is checked
// at the first character that needs a converter.
bool IsUsable(const CodePageInfo* info) {
  if (info == nullptr) return false;
  if (info->iconvName == nullptr) return true;
  return t_converters.Get(*info, true) != ConverterCache::Invalid() &&
         t_converters.Get(*info, false) != ConverterCache::Invalid();
}

bool IsUsable(UINT cp) { return IsUsable(FindCodePage(cp)); }

const CodePageInfo* ResolveNamedPage(UINT cp) {
  const UINT number = ResolveNumber(cp);
  if (number == CP_UTF8) return FindCodePage(CP_UTF8);
  const CodePageInfo* info = FindCodePage(number);
  return IsUsable(info) ? info : nullptr;
}

// The table entry a code page argument stands for, or null when the page is
// not offered (or its converters cannot be opened). The ANSI page, the one
// asked for most, is inline.
inline const CodePageInfo* Resolve(UINT cp) {
  if (cp == CP_ACP || (cp == CP_THREAD_ACP && t_threadAnsiCodePage == 0)) {
    return ProcessAnsiCodePageInfo();
  }
  return ResolveNamedPage(cp);
}

// Decodes one character of `len` (1 or 2) bytes; nothing when the page has
// no character for these bytes.
std::optional<char32_t> DecodeOne(iconv_t cd, const char* bytes, size_t len) {
  char in[2] = {};
  std::memcpy(in, bytes, len);
  unsigned char out[8] = {};
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t inLeft = len;
  size_t outLeft = sizeof out;
  const size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (r == static_cast<size_t>(-1) || inLeft != 0 || outLeft != sizeof out - 4) return std::nullopt;
  return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
}

// Encodes one character into `out` (room for 4 bytes); 0 when the page cannot
// hold it exactly. A "best fit" that would not convert back to the same
// character (such as a yen sign turned into a backslash) counts as no
// mapping: substitutes of that kind change the meaning of paths and commands.
size_t EncodeOne(const CodePageInfo& info, char32_t c, char* out) {
  iconv_t cd = t_converters.Get(info, false);
  char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
  char buf[8] = {};
  char* ip = in;
  char* op = buf;
  size_t inLeft = sizeof in;
  size_t outLeft = sizeof buf;
  const size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t produced = sizeof buf - outLeft;
  if (r == static_cast<size_t>(-1) || inLeft != 0 || produced == 0 || produced > 2) return 0;
  const auto back = DecodeOne(t_converters.Get(info, true), buf, produced);
  if (!back || *back != c) return 0;
  std::memcpy(out, buf, produced);
  return produced;
}

// Collects output: counts only when there is no destination, otherwise
// refuses to go past the destination's capacity.
template <class T>
class Sink {
 public:
  Sink(T* dst, size_t capacity) : dst_(dst), capacity_(capacity) {}

  bool Put(const T* p, size_t n) {
    if (dst_ != nullptr) {
      if (n > capacity_ - count_) {
        overflow_ = true;
        return false;
      }
      std::memcpy(dst_ + count_, p, n * sizeof(T));
    }
    count_ += n;
    if (count_ > static_cast<size_t>(INT_MAX)) {
      tooLong_ = true;
      return false;
    }
    return true;
  }
  bool Put(T v) { return Put(&v, 1); }

  // Widens `n` ASCII bytes, one unit each. Like n single Puts: what fits is
  // written before it refuses.
  bool PutAscii(const unsigned char* p, size_t n) {
    size_t take = n;
    if (dst_ != nullptr && n > capacity_ - count_) {
      take = capacity_ - count_;
      overflow_ = true;
    }
    if (dst_ != nullptr) {
      T* out = dst_ + count_;
      for (size_t k = 0; k < take; ++k) out[k] = static_cast<T>(p[k]);
    }
    count_ += take;
    if (overflow_) return false;
    if (count_ > static_cast<size_t>(INT_MAX)) {
      tooLong_ = true;
      return false;
    }
    return true;
  }

  bool Overflow() const { return overflow_; }
  bool TooLong() const { return tooLong_; }
  size_t Count() const { return count_; }

 private:
  T* dst_;
  size_t capacity_;
  size_t count_ = 0;
  bool overflow_ = false;
  bool tooLong_ = false;
};

template <class T>
int Finish(const Sink<T>& sink) {
  if (sink.Overflow()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (sink.TooLong()) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  return static_cast<int>(sink.Count());
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

bool PutUtf16(Sink<char16_t>& sink, char32_t c) {
  if (c < 0x10000) return sink.Put(static_cast<char16_t>(c));
  const char32_t v = c - 0x10000;
  const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (v >> 10)),
                            static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
  return sink.Put(pair, 2);
}

size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The number of ASCII bytes at the start of s[0..len), tested a machine word
// at a time. ASCII converts to itself in every page offered here.
size_t AsciiRunLength(const unsigned char* s, size_t len) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  size_t i = 0;
  while (len - i >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, s + i, sizeof word);
    if ((word & kHighBits) != 0) break;
    i += sizeof word;
  }
  while (i < len && s[i] < 0x80) ++i;
  return i;
}

// Reads one UTF-8 character at s[i] (i < len). Gives the character, or
// nothing for an invalid sequence; `used` is the number of bytes consumed:
// an invalid sequence consumes its longest valid-looking start (at least one
// byte), so that each broken sequence becomes one replacement character.
[[gnu::always_inline]] inline std::optional<char32_t> DecodeUtf8(const unsigned char* s, size_t len,
                                                                 size_t i, size_t& used) {
  const unsigned char b0 = s[i];
  used = 1;
  if (b0 < 0x80) return b0;
  size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= len) return std::nullopt;
    const unsigned char b = s[i + k];
    if (b < lo || b > hi) return std::nullopt;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3Fu);
    used = k + 1;
  }
  return c;
}

// Widens 8 ASCII bytes (one little-endian word) into 8 UTF-16 units.
[[gnu::always_inline]] inline void WidenAsciiWord(std::uint64_t word, char16_t* out) {
  static_assert(std::endian::native == std::endian::little, "byte lanes are taken in memory order");
  for (int half = 0; half < 2; ++half) {
    std::uint64_t x = (word >> (32 * half)) & 0xFFFFFFFFu;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFu;
    std::memcpy(out + 4 * half, &x, sizeof x);
  }
}

// ---- whole-input ASCII: the common case of names, paths and messages ----
//
// A short input is tested and widened with a few overlapping loads instead
// of a loop: the blocks [0, w) and [len - w, len) cover any len from w to 2w,
// and widening a byte twice writes the same unit twice. Nothing is read or
// written outside s[0..len) and out[0..len).

std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Widens 4 ASCII bytes (one little-endian word) into 4 UTF-16 units.
void WidenAsciiWord32(std::uint32_t word, char16_t* out) {
  std::uint64_t x = word;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFu;
  std::memcpy(out, &x, sizeof x);
}

#if defined(__SSE2__)
// Whether all 16 bytes at p are ASCII.
bool IsAscii16(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(v) == 0;
}

// Widens 16 ASCII bytes at p into 16 UTF-16 units.
void WidenAscii16(const unsigned char* p, char16_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
}
#else
bool IsAscii16(const unsigned char* p) {
  return ((Load64(p) | Load64(p + 8)) & 0x8080808080808080u) == 0;
}

void WidenAscii16(const unsigned char* p, char16_t* out) {
  WidenAsciiWord(Load64(p), out);
  WidenAsciiWord(Load64(p + 8), out + 8);
}
#endif

// Whether every byte of s[0..len) is ASCII.
bool IsAllAscii(const unsigned char* s, size_t len) {
  if (len >= 16) {
    size_t i = 0;
    for (; len - i > 16; i += 16) {
      if (!IsAscii16(s + i)) return false;
    }
    return IsAscii16(s + len - 16);
  }
  if (len >= 8) return ((Load64(s) | Load64(s + len - 8)) & 0x8080808080808080u) == 0;
  if (len >= 4) return ((Load32(s) | Load32(s + len - 4)) & 0x80808080u) == 0;
  unsigned bits = 0;
  for (size_t i = 0; i < len; ++i) bits |= s[i];
  return bits < 0x80;
}

// Widens s[0..len), all ASCII, into out[0..len).
void WidenAllAscii(const unsigned char* s, size_t len, char16_t* out) {
  if (len >= 16) {
    size_t i = 0;
    for (; len - i > 16; i += 16) WidenAscii16(s + i, out + i);
    WidenAscii16(s + len - 16, out + len - 16);
    return;
  }
  if (len >= 8) {
    WidenAsciiWord(Load64(s), out);
    WidenAsciiWord(Load64(s + len - 8), out + len - 8);
    return;
  }
  if (len >= 4) {
    WidenAsciiWord32(Load32(s), out);
    WidenAsciiWord32(Load32(s + len - 4), out + len - 4);
    return;
  }
  for (size_t i = 0; i < len; ++i) out[i] = s[i];
}

// UTF-8 to UTF-16 straight into `out`, or only counted when `out` is null.
// The caller guarantees the room: never more units come out than bytes go
// in (a four-byte character gives two, every other sequence or broken piece
// one), so a destination of `len` units cannot overflow. The result is the
// number of units, or -1 at the first invalid sequence when `strict` (what
// came before it is written, as the general path does).
template <bool kWrite>
std::ptrdiff_t Utf8ToUtf16(const unsigned char* s, size_t len, char16_t* out, bool strict) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  size_t n = 0;
  size_t i = 0;
  while (i < len) {
    if (len - i >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & kHighBits) == 0) {
        if constexpr (kWrite) WidenAsciiWord(word, out + n);
        n += sizeof word;
        i += sizeof word;
        continue;
      }
    }
    if (s[i] < 0x80) {
      if constexpr (kWrite) out[n] = s[i];
      ++n;
      ++i;
      continue;
    }
    // Two- and three-byte characters (Latin, Greek, Cyrillic, CJK) take a
    // short path; everything else, broken sequences included, the full one.
    const unsigned char b0 = s[i];
    if (b0 >= 0xC2 && b0 <= 0xDF && len - i >= 2 && (s[i + 1] & 0xC0) == 0x80) {
      if constexpr (kWrite) out[n] = static_cast<char16_t>(((b0 & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
      ++n;
      i += 2;
      continue;
    }
    if ((b0 & 0xF0) == 0xE0 && len - i >= 3 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      const char32_t v = ((b0 & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      // Not overlong, not a surrogate: otherwise the full path decides.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        if constexpr (kWrite) out[n] = static_cast<char16_t>(v);
        ++n;
        i += 3;
        continue;
      }
    }
    size_t used = 1;
    std::optional<char32_t> c = DecodeUtf8(s, len, i, used);
    if (!c) {
      if (strict) return -1;
      c = 0xFFFD;
    }
    i += used;
    if (*c < 0x10000) {
      if constexpr (kWrite) out[n] = static_cast<char16_t>(*c);
      ++n;
    } else {
      if constexpr (kWrite) {
        const char32_t v = *c - 0x10000;
        out[n] = static_cast<char16_t>(0xD800 + (v >> 10));
        out[n + 1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      }
      n += 2;
    }
  }
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace

namespace qel::platform::detail {

std::atomic<UINT> g_ansiCodePage{0};

[[gnu::noinline]] UINT ReadAnsiCodePage() {
  std::call_once(g_ansiOnce, [] { StoreAnsiCodePage(AnsiCodePageFromEnvironment()); });
  return g_ansiCodePage.load(std::memory_order_acquire);
}

}  // namespace qel::platform::detail

UINT GetOEMCP() {
  const CodePageInfo* info = FindCodePage(GetACP());
  return info != nullptr ? info->oem : CP_UTF8;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
      (cbMultiByte > 0 && static_cast<const void*>(lpWideCharStr) ==
                              static_cast<const void*>(lpMultiByteStr))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const CodePageInfo* info = Resolve(CodePage);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool utf8 = info->iconvName == nullptr;
  if (utf8) {
    if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) return Fail(ERROR_INVALID_FLAGS);
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
  } else if ((dwFlags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }

  size_t len = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[len] != 0) ++len;
    ++len;  // the terminator is converted and counted
  } else {
    len = static_cast<size_t>(cchWideChar);
  }

  char defaultBytes[2] = {'?', 0};
  size_t defaultLen = 1;
  if (lpDefaultChar != nullptr) {
    defaultBytes[0] = lpDefaultChar[0];
    if (IsLead(*info, static_cast<BYTE>(lpDefaultChar[0])) && lpDefaultChar[1] != 0) {
      defaultBytes[1] = lpDefaultChar[1];
      defaultLen = 2;
    }
  }

  Sink<char> sink(lpMultiByteStr, static_cast<size_t>(cbMultiByte));
  bool usedDefault = false;
  // Taken at the first character that needs them (ASCII never does); one
  // that this thread cannot open fails the call with ERROR_INVALID_PARAMETER.
  bool haveConverters = utf8;
  size_t i = 0;
  while (i < len) {
    const char16_t u = lpWideCharStr[i];
    std::optional<char32_t> c;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && lpWideCharStr[i + 1] >= 0xDC00 &&
        lpWideCharStr[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
          (static_cast<char32_t>(lpWideCharStr[i + 1]) - 0xDC00);
      i += 2;
    } else {
      if (u < 0xD800 || u > 0xDFFF) c = u;
      ++i;
    }

    char out[4];
    size_t n = 0;
    if (utf8) {
      if (!c) {
        if ((dwFlags & WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        c = 0xFFFD;
      }
      n = EncodeUtf8(*c, out);
    } else if (c && *c < 0x80) {
      out[0] = static_cast<char>(*c);
      n = 1;
    } else if (c) {
      if (!haveConverters) {
        if (!IsUsable(info)) return Fail(ERROR_INVALID_PARAMETER);
        haveConverters = true;
      }
      n = EncodeOne(*info, *c, out);
      if (n == 0 && info->number == 1252 && Is1252Gap(*c)) {
        out[0] = static_cast<char>(*c);
        n = 1;
      }
    }
    if (n == 0) {
      std::memcpy(out, defaultBytes, defaultLen);
      n = defaultLen;
      usedDefault = true;
    }
    if (!sink.Put(out, n)) break;
  }
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return Finish(sink);
}

namespace {

// The conversions behind MultiByteToWideChar's whole-ASCII path, kept out of
// line so that the common call (a short ASCII name) runs in a small function
// that saves few registers.

// UTF-8 for the size query, or into a destination with room for the worst
// case (a unit per byte): no count or room to check per character.
[[gnu::noinline]] int Utf8ToWideWithRoom(bool strict, const unsigned char* s, size_t len,
                                         LPWSTR lpWideCharStr, int cchWideChar) {
  const std::ptrdiff_t n = cchWideChar == 0 ? Utf8ToUtf16<false>(s, len, nullptr, strict)
                                            : Utf8ToUtf16<true>(s, len, lpWideCharStr, strict);
  if (n < 0) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  return static_cast<int>(n);
}

// Everything else: a destination shorter than the input, ASCII runs between
// other characters, double-byte and single-byte pages through iconv.
[[gnu::noinline]] int ConvertToWide(const CodePageInfo* info, bool strict, LPCSTR lpMultiByteStr,
                                    size_t len, LPWSTR lpWideCharStr, int cchWideChar) {
  const bool utf8 = info->iconvName == nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  Sink<char16_t> sink(lpWideCharStr, static_cast<size_t>(cchWideChar));
  // Taken at the first byte that needs it: text that is all ASCII never
  // reaches iconv.
  iconv_t cd = ConverterCache::Invalid();
  bool haveConverter = utf8;

  size_t i = 0;
  while (i < len) {
    // A run of ASCII bytes is widened as it is; a double-byte pair cannot
    // start inside it, since every lead byte is 0x81 or above.
    const size_t run = AsciiRunLength(s + i, len - i);
    if (run != 0) {
      if (!sink.PutAscii(s + i, run)) break;
      i += run;
      if (i == len) break;
    }
    const unsigned char b = s[i];
    std::optional<char32_t> c;
    size_t used = 1;
    if (!haveConverter) {
      // A converter this thread cannot open (no memory) fails the call, as
      // an unusable page does: never the default character for every byte.
      cd = t_converters.Get(*info, true);
      if (cd == ConverterCache::Invalid()) return Fail(ERROR_INVALID_PARAMETER);
      haveConverter = true;
    }
    if (utf8) {
      c = DecodeUtf8(s, len, i, used);
    } else if (IsLead(*info, b)) {
      if (i + 1 < len) {
        c = DecodeOne(cd, lpMultiByteStr + i, 2);
        if (c || IsTrailCandidate(s[i + 1])) used = 2;
      }
    } else {
      c = DecodeOne(cd, lpMultiByteStr + i, 1);
      if (!c && info->number == 1252 && Is1252Gap(b)) c = b;
    }
    if (!c) {
      if (strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      c = info->unicodeDefault;
    }
    i += used;
    if (!PutUtf16(sink, *c)) break;
  }
  return Finish(sink);
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr) ||
      (cchWideChar > 0 && static_cast<const void*>(lpWideCharStr) ==
                              static_cast<const void*>(lpMultiByteStr))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const CodePageInfo* info = Resolve(CodePage);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool utf8 = info->iconvName == nullptr;
  const DWORD allowed = utf8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) return Fail(ERROR_INVALID_FLAGS);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;

  const size_t len = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1
                                       : static_cast<size_t>(cbMultiByte);
  const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // Text that is all ASCII comes out unit for byte on every page offered,
  // with nothing to decode: one test of the whole input, then a copy.
  const bool room = len <= static_cast<size_t>(INT_MAX) &&
                    (cchWideChar == 0 || static_cast<size_t>(cchWideChar) >= len);
  if (room && IsAllAscii(s, len)) {
    if (cchWideChar != 0) WidenAllAscii(s, len, lpWideCharStr);
    return static_cast<int>(len);
  }
  if (room && utf8) return Utf8ToWideWithRoom(strict, s, len, lpWideCharStr, cchWideChar);
  return ConvertToWide(info, strict, lpMultiByteStr, len, lpWideCharStr, cchWideChar);
}

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  const CodePageInfo* info = Resolve(CodePage);
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return IsLead(*info, TestChar) ? TRUE : FALSE;
}

BOOL IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD /*dwFlags*/) {
  if (lpCurrentChar == nullptr) return nullptr;
  char* p = const_cast<char*>(lpCurrentChar);
  if (*p == 0) return p;
  const CodePageInfo* info = Resolve(CodePage);
  // A lead byte steps over its trail byte, but never over a terminator.
  if (info != nullptr && IsLead(*info, static_cast<BYTE>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}

LPSTR CharNextA(LPCSTR lpsz) { return CharNextExA(CP_ACP, lpsz, 0); }

LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
  if (lpszStart == nullptr || lpszCurrent == nullptr || lpszCurrent <= lpszStart) {
    return const_cast<char*>(lpszStart);
  }
  // Lead and trail bytes overlap in value, so the character boundaries can
  // only be known by walking forward from the start.
  const char* p = lpszStart;
  for (;;) {
    const char* next = CharNextA(p);
    if (next >= lpszCurrent || next == p) return const_cast<char*>(p);
    p = next;
  }
}

namespace qel::platform {

bool SetAnsiCodePage(UINT cp) {
  ReadAnsiCodePageOnce();
  if (!IsUsable(cp)) return false;
  StoreAnsiCodePage(cp);
  return true;
}

bool SetThreadAnsiCodePage(UINT cp) {
  if (cp != 0 && !IsUsable(cp)) return false;
  t_threadAnsiCodePage = cp;
  return true;
}

bool IsCodePageSupported(UINT cp) { return Resolve(cp) != nullptr; }

}  // namespace qel::platform
