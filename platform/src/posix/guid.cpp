// GUID text in the registry form, with and without braces.
#include "platform/posix/guid.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kBareLength = 36;  // XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on anything else.
bool ReadHex(const char16_t* text, size_t pos, size_t digits, std::uint32_t& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

// Parses exactly the 36-character bare form at `text`, which the caller has
// checked to be that long (no terminator inside). Data4 keeps text order.
bool ParseBare(const char16_t* text, GUID& out) {
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != u'-') return false;
  }
  std::uint32_t v = 0;
  GUID g{};
  if (!ReadHex(text, 0, 8, v)) return false;
  g.Data1 = v;
  if (!ReadHex(text, 9, 4, v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 14, 4, v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  constexpr size_t kData4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4At[i], 2, v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  out = g;
  return true;
}

// Length of `s`, but stops counting past `limit` (so long input is not walked).
size_t BoundedLength(const char16_t* s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n] != 0) ++n;
  return n;
}

}  // namespace

HRESULT CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = GUID{};
    return S_OK;
  }
  GUID g{};
  if (BoundedLength(lpsz, kBareLength + 2) != kBareLength + 2 || lpsz[0] != u'{' ||
      lpsz[kBareLength + 1] != u'}' || !ParseBare(lpsz + 1, g)) {
    *pclsid = GUID{};
    return CO_E_CLASSSTRING;
  }
  *pclsid = g;
  return S_OK;
}

RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid) {
  if (Uuid == nullptr) return RPC_S_INVALID_STRING_UUID;
  if (StringUuid == nullptr) {
    *Uuid = UUID{};
    return RPC_S_OK;
  }
  const auto* text = reinterpret_cast<const WCHAR*>(StringUuid);
  UUID g{};
  if (BoundedLength(text, kBareLength) != kBareLength || !ParseBare(text, g)) {
    return RPC_S_INVALID_STRING_UUID;
  }
  *Uuid = g;
  return RPC_S_OK;
}

int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax) {
  constexpr int kLength = static_cast<int>(kBareLength) + 3;  // braces and terminator
  if (lpsz == nullptr || cchMax < kLength) return 0;
  size_t pos = 0;
  auto put = [&](std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      lpsz[pos++] = kHexDigits[(value >> shift) & 0xF];
    }
  };
  lpsz[pos++] = u'{';
  put(rguid.Data1, 8);
  lpsz[pos++] = u'-';
  put(rguid.Data2, 4);
  lpsz[pos++] = u'-';
  put(rguid.Data3, 4);
  lpsz[pos++] = u'-';
  put(rguid.Data4[0], 2);
  put(rguid.Data4[1], 2);
  lpsz[pos++] = u'-';
  for (size_t i = 2; i < 8; ++i) put(rguid.Data4[i], 2);
  lpsz[pos++] = u'}';
  lpsz[pos] = 0;
  return kLength;
}
