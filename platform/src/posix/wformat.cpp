// _vsnwprintf: printf-style formatting on UTF-16 text with the wide
// conventions described in wstring.h. Written on char16_t throughout; the
// host's wchar_t functions are 32-bit and never used.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/posix/codepage.h"
#include "platform/posix/wstring.h"

namespace {

// Collects the output: writes what fits in the buffer and counts the rest.
class Output {
 public:
  // A null `buffer` only counts; `_vsnwprintf` allows that only with a capacity of 0. No
  // terminator is written by this class, so the caller adds it.
  Output(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Copies only what still fits but counts all n units: with capacity 4 and 3 units counted, a Put
  // of 5 stores one unit and brings the total to 8.
  void Put(const char16_t* p, size_t n) {
    if (buffer_ != nullptr && total_ < capacity_) {
      const size_t room = capacity_ - total_;
      std::memcpy(buffer_ + total_, p, (n < room ? n : room) * sizeof(char16_t));
    }
    Advance(n);
  }
  void Put(char16_t c) { Put(&c, 1); }
  void Fill(char16_t c, size_t n) {
    if (buffer_ != nullptr) {
      // The capacity test ends the loop early, so a huge field width costs no more steps than
      // there is room in the buffer.
      for (size_t i = 0; i < n && total_ + i < capacity_; ++i) buffer_[total_ + i] = c;
    }
    Advance(n);
  }

  size_t Total() const { return total_; }
  bool TooLong() const { return total_ > static_cast<size_t>(INT_MAX); }

 private:
  void Advance(size_t n) {
    // Saturate well above INT_MAX: the result is -1 anyway once we pass it.
    const size_t limit = static_cast<size_t>(INT_MAX) + 1;
    // Comparing n with the distance left to the limit, instead of adding first, keeps the sum from
    // wrapping. Once at INT_MAX + 1 the total stays there, which is what TooLong detects.
    total_ = (n > limit - (total_ < limit ? total_ : limit)) ? limit : total_ + n;
  }

  char16_t* buffer_;
  size_t capacity_;
  // Units requested so far, which may exceed `capacity_`; it is also the write position while it
  // is below it.
  size_t total_ = 0;
};

// The meaning depends on the conversion: Long is a 32-bit value for integers but selects wide text
// for characters and strings, while Short and Char select narrow text there.
enum class Size { Default, Char, Short, Long, LongLong, SizeT, IntMax, PtrDiff, Narrow, Wide };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  size_t width = 0;
  // Kept apart from the value because "%.0d" and "%d" differ: the first shows nothing for zero.
  bool hasPrecision = false;
  size_t precision = 0;
  Size size = Size::Default;
};

// On some ABIs va_list is an array type that decays when passed as a parameter. Wrapped in a
// struct it can go by reference, so every helper advances the same list.
struct Args {
  va_list ap;
};

// Called on both sides of a field with the same length; `left` decides which of the two calls
// writes the spaces.
void Pad(Output& out, const Spec& spec, size_t length, bool before) {
  if (spec.width > length && spec.left != before) out.Fill(u' ', spec.width - length);
}

void PutField(Output& out, const Spec& spec, const char16_t* text, size_t length) {
  Pad(out, spec, length, true);
  out.Put(text, length);
  Pad(out, spec, length, false);
}

void FormatInteger(Output& out, const Spec& spec, std::uint64_t magnitude, bool negative,
                   bool isSigned, int base, bool upper) {
  // The longest case, a 64-bit value in octal, takes 22 digits.
  char digits[32];
  size_t ndigits = 0;
  if (!(spec.hasPrecision && spec.precision == 0 && magnitude == 0)) {
    const auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    ndigits = static_cast<size_t>(r.ptr - digits);
    if (upper) {
      for (size_t i = 0; i < ndigits; ++i) {
        if (digits[i] >= 'a' && digits[i] <= 'f') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
      }
    }
  }
  // Precision is a minimum digit count: "%.5d" with 42 has two digits and gets three zeros.
  size_t zeros = spec.hasPrecision && spec.precision > ndigits ? spec.precision - ndigits : 0;
  // '#' with octal: the first digit shown is a 0.
  if (spec.alt && base == 8 && zeros == 0 && (ndigits == 0 || digits[0] != '0')) zeros = 1;

  char16_t prefix[2];
  size_t nprefix = 0;
  if (isSigned) {
    if (negative) {
      prefix[nprefix++] = u'-';
    } else if (spec.plus) {
      prefix[nprefix++] = u'+';
    } else if (spec.space) {
      prefix[nprefix++] = u' ';
    }
  } else if (spec.alt && base == 16 && magnitude != 0) {
    prefix[nprefix++] = u'0';
    prefix[nprefix++] = upper ? u'X' : u'x';
  }

  size_t length = nprefix + zeros + ndigits;
  // The zero flag turns the padding into digits after the sign or prefix: "%06d" with -42 has
  // length 3, gains 3 zeros and gives "-00042". Left alignment or an explicit precision cancels
  // it.
  if (spec.zero && !spec.left && !spec.hasPrecision && spec.width > length) {
    zeros += spec.width - length;
    length = spec.width;
  }
  Pad(out, spec, length, true);
  out.Put(prefix, nprefix);
  out.Fill(u'0', zeros);
  for (size_t i = 0; i < ndigits; ++i) out.Put(static_cast<char16_t>(digits[i]));
  Pad(out, spec, length, false);
}

// Bytes of the first `maxChars` characters of a narrow string in the ANSI
// code page, never splitting a multibyte character and never reading past
// the terminator.
size_t NarrowPrefixBytes(const char* s, size_t maxChars) {
  const bool utf8 = GetACP() == CP_UTF8;
  size_t bytes = 0;
  for (size_t chars = 0; chars < maxChars && s[bytes] != 0; ++chars) {
    if (!utf8) {
      // In other code pages only the system knows which bytes are lead bytes, so it does the
      // stepping.
      bytes = static_cast<size_t>(CharNextA(s + bytes) - s);
      continue;
    }
    const auto b = static_cast<unsigned char>(s[bytes]);
    // The lead byte gives the sequence length; a stray continuation byte counts as one character.
    // The loop below stops at the terminator if the sequence is cut short.
    const size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    size_t k = 1;
    while (k < len && s[bytes + k] != 0) ++k;
    bytes += k;
  }
  return bytes;
}

bool PutNarrowString(Output& out, const Spec& spec, const char* s) {
  if (s == nullptr) s = "(null)";
  // Precision counts characters here, and strlen is skipped because a string with a precision may
  // lack a terminator.
  const size_t bytes = spec.hasPrecision ? NarrowPrefixBytes(s, spec.precision) : std::strlen(s);
  std::u16string wide;
  if (bytes != 0) {
    if (bytes > static_cast<size_t>(INT_MAX)) return false;
    const int n = static_cast<int>(bytes);
    // The first call only measures, the second converts into the resized string. An empty string
    // skips both, as a result of 0 means failure.
    const int need = MultiByteToWideChar(CP_ACP, 0, s, n, nullptr, 0);
    if (need <= 0) return false;
    wide.resize(static_cast<size_t>(need));
    if (MultiByteToWideChar(CP_ACP, 0, s, n, wide.data(), need) != need) return false;
  }
  size_t length = wide.size();
  // One character can become two UTF-16 units: for "%.1hs" with a four-byte UTF-8 character, the
  // length 2 is cut to 1, then to 0 because a lone high surrogate would remain.
  if (spec.hasPrecision && length > spec.precision) {
    length = spec.precision;
    // Do not leave half of a surrogate pair at the cut.
    if (length > 0 && wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
  }
  PutField(out, spec, wide.data(), length);
  return true;
}

bool PutNarrowChar(Output& out, const Spec& spec, char c) {
  char16_t w = 0;
  if (c != 0 && MultiByteToWideChar(CP_ACP, 0, &c, 1, &w, 1) != 1) return false;
  // The length is fixed at 1, so a zero character is written and counted like any other.
  PutField(out, spec, &w, 1);
  return true;
}

// Reads a decimal number or '*'; false when it does not fit an int.
bool ReadCount(const char16_t*& p, Args& args, long long& value, bool& fromArg) {
  fromArg = false;
  if (*p == u'*') {
    ++p;
    value = va_arg(args.ap, int);
    fromArg = true;
    return true;
  }
  value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    // Checked after each digit, so the long long itself can't overflow however many digits follow.
    if (value > INT_MAX) return false;
    ++p;
  }
  // No digits at all leaves 0, so "%.d" means precision 0.
  return true;
}

// Expects `p` just past the '%' and leaves it on the conversion character. '*' arguments are taken
// here, width before precision, ahead of the value being formatted.
bool ParseSpec(const char16_t*& p, Args& args, Spec& spec) {
  for (;; ++p) {
    if (*p == u'-') spec.left = true;
    else if (*p == u'+') spec.plus = true;
    else if (*p == u' ') spec.space = true;
    else if (*p == u'#') spec.alt = true;
    else if (*p == u'0') spec.zero = true;
    else break;
  }
  long long value = 0;
  bool fromArg = false;
  if (!ReadCount(p, args, value, fromArg)) return false;
  if (value < 0) {  // a negative '*' width means left alignment
    spec.left = true;
    // The long long type lets even INT_MIN be negated without overflow.
    value = -value;
  }
  spec.width = static_cast<size_t>(value);
  if (*p == u'.') {
    ++p;
    if (!ReadCount(p, args, value, fromArg)) return false;
    // A negative '*' precision counts as none.
    spec.hasPrecision = value >= 0;
    spec.precision = value >= 0 ? static_cast<size_t>(value) : 0;
  }
  switch (*p) {
    case u'h':
      ++p;
      spec.size = Size::Short;
      if (*p == u'h') {
        ++p;
        spec.size = Size::Char;
      }
      break;
    case u'l':
      ++p;
      spec.size = Size::Long;
      if (*p == u'l') {
        ++p;
        spec.size = Size::LongLong;
      }
      break;
    case u'w':
      ++p;
      spec.size = Size::Wide;
      break;
    case u'z':
      ++p;
      spec.size = Size::SizeT;
      break;
    case u'j':
      ++p;
      spec.size = Size::IntMax;
      break;
    case u't':
      ++p;
      spec.size = Size::PtrDiff;
      break;
    case u'I':
      // The tests run left to right and stop at the first mismatch, so a format ending after 'I'
      // is not read past its terminator.
      if (p[1] == u'6' && p[2] == u'4') {
        p += 3;
        spec.size = Size::LongLong;
      } else if (p[1] == u'3' && p[2] == u'2') {
        p += 3;
        spec.size = Size::Long;
      } else {
        ++p;
        spec.size = Size::SizeT;
      }
      break;
    default:
      break;
  }
  return true;
}

bool IsNarrow(Size size) { return size == Size::Short || size == Size::Char || size == Size::Narrow; }
bool IsWide(Size size) { return size == Size::Long || size == Size::Wide; }

void PutSigned(Output& out, const Spec& spec, Args& args) {
  long long v = 0;
  switch (spec.size) {
    // Small types arrive promoted to int and are cut back here: 300 with "%hhd" shows 44.
    case Size::Char: v = static_cast<signed char>(va_arg(args.ap, int)); break;
    case Size::Short: v = static_cast<short>(va_arg(args.ap, int)); break;
    case Size::LongLong: v = va_arg(args.ap, long long); break;
    case Size::IntMax: v = static_cast<long long>(va_arg(args.ap, std::intmax_t)); break;
    case Size::SizeT:
    case Size::PtrDiff: v = static_cast<long long>(va_arg(args.ap, std::ptrdiff_t)); break;
    default: v = va_arg(args.ap, int); break;  // 'l' is 32-bit as well
  }
  // Subtracting as unsigned also gives the right magnitude for the smallest long long, whose
  // signed negation would overflow.
  const std::uint64_t magnitude =
      v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  FormatInteger(out, spec, magnitude, v < 0, true, 10, false);
}

void PutUnsigned(Output& out, const Spec& spec, Args& args, int base, bool upper) {
  std::uint64_t v = 0;
  switch (spec.size) {
    case Size::Char: v = static_cast<unsigned char>(va_arg(args.ap, unsigned)); break;
    case Size::Short: v = static_cast<unsigned short>(va_arg(args.ap, unsigned)); break;
    case Size::LongLong: v = va_arg(args.ap, unsigned long long); break;
    case Size::IntMax: v = static_cast<std::uint64_t>(va_arg(args.ap, std::uintmax_t)); break;
    case Size::SizeT:
    case Size::PtrDiff: v = va_arg(args.ap, size_t); break;
    // Reading 32 bits makes -1 with "%x" show ffffffff, not sixteen digits.
    default: v = va_arg(args.ap, unsigned); break;  // 'l' is 32-bit as well
  }
  FormatInteger(out, spec, v, false, false, base, upper);
}

// Formats one conversion; false for an unknown one or a failed narrow conversion.
bool Convert(Output& out, const Spec& spec, char16_t conversion, Args& args) {
  switch (conversion) {
    case u'd':
    case u'i':
      PutSigned(out, spec, args);
      return true;
    case u'u':
      PutUnsigned(out, spec, args, 10, false);
      return true;
    case u'o':
      PutUnsigned(out, spec, args, 8, false);
      return true;
    case u'x':
      PutUnsigned(out, spec, args, 16, false);
      return true;
    case u'X':
      PutUnsigned(out, spec, args, 16, true);
      return true;
    case u'p': {
      const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args.ap, void*));
      // Only alignment and width carry over. The precision forces full-length upper-case digits
      // without a prefix: 16 digits when pointers have 8 bytes.
      Spec pointer;
      pointer.left = spec.left;
      pointer.width = spec.width;
      pointer.hasPrecision = true;
      pointer.precision = sizeof(void*) * 2;
      FormatInteger(out, pointer, v, false, false, 16, true);
      return true;
    }
    case u'c':
    case u'C': {
      const int v = va_arg(args.ap, int);
      // Lower case is wide unless 'h' says otherwise; upper case is narrow unless 'l' or 'w' does.
      // Strings follow the same rule.
      const bool narrow = conversion == u'C' ? !IsWide(spec.size) : IsNarrow(spec.size);
      if (narrow) return PutNarrowChar(out, spec, static_cast<char>(v));
      const auto w = static_cast<char16_t>(v);
      PutField(out, spec, &w, 1);
      return true;
    }
    case u's':
    case u'S': {
      const bool narrow = conversion == u'S' ? !IsWide(spec.size) : IsNarrow(spec.size);
      if (narrow) return PutNarrowString(out, spec, va_arg(args.ap, const char*));
      const char16_t* s = va_arg(args.ap, const char16_t*);
      if (s == nullptr) s = u"(null)";
      // The bounded length reads no further than the precision, so such a string needs no
      // terminator.
      const size_t length = spec.hasPrecision ? wcsnlen(s, spec.precision) : wcslen(s);
      PutField(out, spec, s, length);
      return true;
    }
    case u'%':
      out.Put(u'%');
      return true;
    default:
      // The argument's type is unknown, so later arguments could not be located; the caller stops
      // here.
      return false;
  }
}

}  // namespace

int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args) {
  if (format == nullptr || (buffer == nullptr && count != 0)) return -1;
  Output out(buffer, count);
  Args a;
  // Working on a copy leaves the caller's list where it was. Errors leave through `ok` instead of
  // returning, so that va_end runs.
  va_copy(a.ap, args);
  bool ok = true;
  for (const char16_t* p = format; *p != 0 && ok;) {
    if (*p != u'%') {
      const char16_t* start = p;
      while (*p != 0 && *p != u'%') ++p;
      out.Put(start, static_cast<size_t>(p - start));
      continue;
    }
    ++p;
    Spec spec;
    // The order matters: parsing moves `p` to the conversion character, and the zero test then
    // rejects a format that ends inside a specification, such as "%5".
    ok = ParseSpec(p, a, spec) && *p != 0 && Convert(out, spec, *p, a);
    if (ok) ++p;
  }
  va_end(a.ap);

  const size_t total = out.Total();
  if (!ok || out.TooLong()) {
    // Partial output is terminated when there is room; otherwise the buffer stays full without a
    // terminator.
    if (buffer != nullptr && total < count) buffer[total] = 0;
    return -1;
  }
  if (buffer == nullptr) return static_cast<int>(total);  // size query
  if (total < count) {
    buffer[total] = 0;
    return static_cast<int>(total);
  }
  // An exact fit succeeds without a terminator. With count 3, "ab" gives 2 and is terminated,
  // "abc" gives 3 and is not, and "abcd" stores "abc" and gives -1.
  return total == count ? static_cast<int>(total) : -1;
}

int _snwprintf(char16_t* buffer, size_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return r;
}
