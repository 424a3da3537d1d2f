// The P2P element decoder. Every length in the element comes from a peer: the
// walk never reads outside the element's own 2 + L bytes, and the reads of an
// attribute never leave its body.
#include "P2PElement.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/Log.h"

namespace {

constexpr DWORD kElementLengthOffset = 1;
constexpr DWORD kAttributesOffset = 6;
constexpr BYTE kOuiAndTypeLength = 4;          // 50 6F 9A 09
constexpr std::uint16_t kAttributeHeader = 3;  // ID, 2-byte little-endian length
constexpr DWORD kMacLength = 6;

// P2P Device Info body.
constexpr DWORD kSecondaryTypeCountOffset = 16;
constexpr DWORD kSecondaryTypesOffset = 17;
constexpr DWORD kSecondaryTypeLength = 8;
constexpr BYTE kNameAttributeType[2] = {0x10, 0x11};  // big-endian 0x1011
constexpr DWORD kNameHeaderLength = 4;                // type, big-endian length
constexpr DWORD kMaxNameBytes = kP2PDeviceNameChars - 1;

// Code pages whose conversions refuse MB_PRECOMPOSED with ERROR_INVALID_FLAGS;
// on a system whose ANSI code page is one of them the name is converted
// without it, as it would otherwise come out empty.
constexpr UINT kGb18030CodePage = 54936;

DWORD NameConversionFlags() {
  const UINT ansi = GetACP();
  return ansi == CP_UTF8 || ansi == kGb18030CodePage ? 0 : MB_PRECOMPOSED;
}

// Where a Device Info body keeps its device name, when the name lies wholly
// inside the body: the name bytes and their count (cut to kMaxNameBytes).
struct NameSpan {
  const BYTE* bytes;
  DWORD length;
};

bool FindDeviceName(const BYTE* body, DWORD bodyLength, NameSpan* name) {
  if (bodyLength <= kSecondaryTypeCountOffset) return false;
  const DWORD position =
      kSecondaryTypesOffset + kSecondaryTypeLength * body[kSecondaryTypeCountOffset];
  if (position > bodyLength || bodyLength - position < kNameHeaderLength) return false;
  const BYTE* header = body + position;
  if (header[0] != kNameAttributeType[0] || header[1] != kNameAttributeType[1]) return false;
  const DWORD length = (static_cast<DWORD>(header[2]) << 8) | header[3];
  if (length > bodyLength - position - kNameHeaderLength) return false;
  name->bytes = header + kNameHeaderLength;
  name->length = length < kMaxNameBytes ? length : kMaxNameBytes;
  return true;
}

// The switch is tested before the six bytes are read back for the line.
// The number of bytes before the first zero byte of bytes[0..length), or
// length. A name has at most kMaxNameBytes bytes: a word at a time inline
// costs less than a call for so few, and the last word is taken where it
// ends the name (overlapping bytes already known not to be zero) instead of
// byte by byte.
DWORD LengthBeforeZero(const BYTE* bytes, DWORD length) {
  constexpr std::uint64_t kLow = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  constexpr DWORD kWord = sizeof(std::uint64_t);
  if (length >= kWord) {
    for (DWORD i = 0;; i += kWord) {
      const DWORD at = length - i >= kWord ? i : length - kWord;
      std::uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      // The lowest flag marks the first zero byte (higher ones can be false
      // flags caused by the borrow out of it).
      const std::uint64_t zeros = (word - kLow) & ~word & kHigh;
      if (zeros != 0) {
        static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
        return at + static_cast<DWORD>(std::countr_zero(zeros)) / 8;
      }
      if (at + kWord == length) return length;
    }
  }
  DWORD i = 0;
  while (i < length && bytes[i] != 0) ++i;
  return i;
}

void LogAddress(const WCHAR* format, const BYTE* a) {
  if (!qel::wlanapi::log::IsEnabled()) [[likely]] return;
  LogMessage(format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Returns whether the attribute has a device name.
bool DecodeDeviceInfo(const BYTE* body, DWORD bodyLength, WCHAR* deviceName, BYTE* address) {
  if (address != nullptr) {
    std::memcpy(address, body, kMacLength);
    LogAddress(TEXT("DecodeP2PIE - MAC Address from P2P_SEID_DEV_INFO is "
                    "%02x:%02x:%02x:%02x:%02x:%02x"),
               address);
  }
  NameSpan span{};
  if (!FindDeviceName(body, bodyLength, &span)) return false;
  if (deviceName != nullptr) {
    // The name ends at its first zero byte, if it has one.
    const auto* name = reinterpret_cast<const char*>(span.bytes);
    const auto bytes = static_cast<int>(LengthBeforeZero(span.bytes, span.length));
    int converted = 0;
    if (bytes > 0) {
      converted = MultiByteToWideChar(CP_ACP, NameConversionFlags(), name, bytes, deviceName,
                                      static_cast<int>(kP2PDeviceNameChars));
    }
    // At most kMaxNameBytes characters come out of as many bytes, so the
    // terminator always fits. It ends the name here when an earlier Device
    // Info attribute of the element left a longer one in the buffer.
    deviceName[converted > 0 ? converted : 0] = 0;
    LogMessage(TEXT("DecodeP2PIE - Device Name from P2P_SEID_DEV_INFO is %s\n"), deviceName);
  }
  return true;
}

}  // namespace

bool DecodeP2PIE(const BYTE* element, WCHAR* deviceName, BYTE* address) {
  if (element == nullptr) return false;
  bool found = false;
  const BYTE elementLength = element[kElementLengthOffset];
  if (elementLength < kOuiAndTypeLength) return false;

  auto remaining = static_cast<std::uint16_t>(elementLength - kOuiAndTypeLength);
  const BYTE* position = element + kAttributesOffset;
  while (remaining >= kAttributeHeader) {
    const BYTE id = position[0];
    const auto bodyLength =
        static_cast<std::uint16_t>(position[1] | (static_cast<unsigned>(position[2]) << 8));
    remaining = static_cast<std::uint16_t>(remaining - 1);
    if (bodyLength == 0) {
      LogMessage(TEXT("DecodeP2PIE - Unexpected 0 subie length. subelt_id %d\n"), id);
      // The next attribute ID is read at the first byte of this length field.
      position += 1;
      continue;
    }
    remaining = static_cast<std::uint16_t>(remaining - 2);
    const BYTE* body = position + kAttributeHeader;
    if (bodyLength > remaining) {
      LogMessage(TEXT("DecodeP2PIE - WFD attribute length exceeds buffer\n"));
      break;
    }
    remaining = static_cast<std::uint16_t>(remaining - bodyLength);

    // An attribute too short to hold the device address is stepped over like
    // any other: it names no device.
    if (bodyLength >= kMacLength) {
      if (id == P2P_SEID_DEV_INFO) {
        if (DecodeDeviceInfo(body, bodyLength, deviceName, address)) found = true;
      } else if (id == P2P_SEID_P2P_IF) {
        if (address != nullptr) {
          std::memcpy(address, body, kMacLength);
          LogAddress(TEXT("DecodeP2PIE - MAC Address from P2P_SEID_P2P_IF is "
                          "%02x:%02x:%02x:%02x:%02x:%02x"),
                     address);
        }
        found = true;
      }
    }
    position = body + bodyLength;
  }
  return found;
}
