#include "core/Transport.h"

#include <cstring>
#include <limits>

#include "core/Bytes.h"
#include "core/LastError.h"
#include "core/Library.h"
#include "core/Log.h"

using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;

namespace {

constexpr DWORD kMaxDword = std::numeric_limits<DWORD>::max();
constexpr char kBsscfgPrefix[] = "bsscfg:";
constexpr DWORD kBsscfgPrefixLength = sizeof(kBsscfgPrefix) - 1;

// One request block from Native Wi-Fi's allocator, freed on every path.
class RequestBlock {
 public:
  explicit RequestBlock(DWORD size)
      : size_(size), data_(static_cast<BYTE*>(WlanAllocateMemory(size))) {}
  ~RequestBlock() {
    // The free may not disturb a last error that a failed request left.
    const qel::wlanapi::LastErrorKeeper keep;
    if (data_ != nullptr) WlanFreeMemory(data_);
  }
  RequestBlock(const RequestBlock&) = delete;
  RequestBlock& operator=(const RequestBlock&) = delete;

  BYTE* data() const { return data_; }
  DWORD size() const { return size_; }

  // Sends the block as a driver control request, input and output alike.
  // Returns the Windows error; *answerLength is the answer's data length
  // behind a header of headerLength, never counting beyond the block.
  DWORD Send(HANDLE clientHandle, const GUID* interfaceGuid, DWORD headerLength,
             DWORD* answerLength) const {
    DWORD bytesReturned = 0;
    const DWORD result = WlanIhvControl(clientHandle, interfaceGuid, wlan_ihv_control_type_driver,
                                        size_, data_, size_, data_, &bytesReturned);
    if (bytesReturned > size_) bytesReturned = size_;
    *answerLength = bytesReturned > headerLength ? bytesReturned - headerLength : 0;
    return result;
  }

 private:
  DWORD size_;
  BYTE* data_;
};

void LowerAscii(BYTE* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<BYTE>(text[i] - 'A' + 'a');
  }
}

// Writes "bsscfg:", name, NUL, index and `extraLength` bytes of `extra` into
// buffer (room bytes). Returns the length written, or 0 when it does not fit.
DWORD BuildBsscfgBuffer(BYTE* buffer, DWORD room, const char* name, DWORD bsscfgIndex,
                        const void* extra, DWORD extraLength) {
  if (name == nullptr) return 0;
  const std::size_t nameLength = std::strlen(name);
  const std::size_t needed = kBsscfgPrefixLength + nameLength + 1 + 4 + std::size_t{extraLength};
  if (needed > room || (extraLength > 0 && extra == nullptr)) return 0;
  BYTE* p = buffer;
  std::memcpy(p, kBsscfgPrefix, kBsscfgPrefixLength);
  p += kBsscfgPrefixLength;
  std::memcpy(p, name, nameLength + 1);
  p += nameLength + 1;
  WriteLe32(p, bsscfgIndex);
  p += 4;
  if (extraLength > 0) std::memcpy(p, extra, extraLength);
  return static_cast<DWORD>(needed);
}

// Sends a zero-padded named-variable buffer as a query and copies destLength
// bytes of the (overwritten, zero behind the answer) buffer into dest;
// *answerLength (when given) receives the number of answer bytes on success.
// An answer of fewer than `needed` bytes is a failed read.
LONG QueryVariableBuffer(InterfaceEntry* entry, BYTE* buffer, DWORD bufferLength, void* dest,
                         DWORD destLength, DWORD needed, DWORD* answerLength = nullptr) {
  DWORD length = bufferLength;
  const LONG result = MapWindowsError(
      IhvQuery(entry->ClientHandle, &entry->InterfaceGuid, buffer, &length));
  if (result != kTransportOk) return result;
  if (length < needed) return ShortAnswer();
  if (destLength > 0) std::memcpy(dest, buffer, destLength);
  if (answerLength != nullptr) *answerLength = length;
  return result;
}

// Command and command query framings; Windows error results. A command
// query (answer non-null) sends the answer buffer's bytes and receives the
// driver's data into it. The request block is freed before this returns, so
// the caller maps the error (and sets the last error) after every free.
// The length a refused request's answer names in the magic word's place. A
// refusal that left the magic word standing named no length: reading it as one
// would ask for a 2.8 GB buffer, so it counts as 0 (nothing named).
DWORD NeededLength(const BYTE* word) {
  const DWORD needed = ReadLe32(word);
  return needed == kMagicWord ? 0 : needed;
}

DWORD SendCommandBlock(InterfaceEntry* entry, DWORD firstWord, DWORD code, DWORD value,
                       const void* payload, DWORD payloadLength, void* answer, DWORD* answerRoom) {
  RequestBlock block(kCommandHeaderLength + payloadLength);
  if (block.data() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  BYTE* data = block.data();
  std::memset(data, 0, block.size());
  WriteLe32(data + 0, firstWord);
  WriteLe32(data + 8, kMagicWord);
  WriteLe32(data + 12, 24);
  WriteLe32(data + 16, code);
  WriteLe32(data + 20, value);
  if (payloadLength > 0) std::memcpy(data + kCommandHeaderLength, payload, payloadLength);

  DWORD answerLength = 0;
  DWORD result = block.Send(entry->ClientHandle, &entry->InterfaceGuid, kCommandHeaderLength,
                            &answerLength);
  if (answerRoom != nullptr) {
    if (result == ERROR_SUCCESS) {
      const DWORD count = answerLength < payloadLength ? answerLength : payloadLength;
      if (count > 0) {
        // Only the answer's bytes count: the request's stay out of the answer.
        std::memcpy(answer, data + kCommandHeaderLength, count);
        std::memset(static_cast<BYTE*>(answer) + count, 0, payloadLength - count);
        *answerRoom = count;
      } else {
        result = ERROR_NOT_ENOUGH_MEMORY;  // an answer without data
      }
    } else {
      *answerRoom = NeededLength(data + 8);
    }
  }
  return result;
}

LONG SendCommand(InterfaceEntry* entry, DWORD firstWord, DWORD code, DWORD value,
                 const void* payload, DWORD payloadLength, void* answer, DWORD* answerRoom) {
  if (entry == nullptr) return MapWindowsError(ERROR_INVALID_PARAMETER);
  if (payload == nullptr) payloadLength = 0;
  if (payloadLength > kMaxDword - kCommandHeaderLength) return kTransportTooLong;
  return MapWindowsError(SendCommandBlock(entry, firstWord, code, value, payload, payloadLength,
                                          answer, answerRoom));
}

}  // namespace

DWORD IhvQuery(HANDLE clientHandle, const GUID* interfaceGuid, void* buffer, DWORD* length) {
  if (length == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr) *length = 0;
  if (*length > kMaxDword - kQueryHeaderLength) return ERROR_INVALID_PARAMETER;
  RequestBlock block(kQueryHeaderLength + *length);
  if (block.data() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  BYTE* data = block.data();
  WriteLe32(data + 0, kQueryWord);
  WriteLe32(data + 4, kQuerySecondWord);
  WriteLe32(data + 8, block.size());
  WriteLe32(data + 12, kMagicWord);
  if (*length > 0) std::memcpy(data + kQueryHeaderLength, buffer, *length);

  DWORD answerLength = 0;
  DWORD result = block.Send(clientHandle, interfaceGuid, kQueryHeaderLength, &answerLength);
  if (result == ERROR_SUCCESS) {
    const DWORD count = answerLength < *length ? answerLength : *length;
    if (count > 0) {
      // Only the answer's bytes count: the request's stay out of the answer.
      std::memcpy(buffer, data + kQueryHeaderLength, count);
      std::memset(static_cast<BYTE*>(buffer) + count, 0, *length - count);
      *length = count;
    } else {
      result = ERROR_NOT_ENOUGH_MEMORY;  // the driver answered with no data
    }
  } else {
    *length = NeededLength(data + 12);
  }
  return result;
}

DWORD IhvSet(HANDLE clientHandle, const GUID* interfaceGuid, const void* payload, DWORD length) {
  const DWORD payloadLength = payload != nullptr ? length : 0;
  if (payloadLength > kMaxDword - kSetHeaderLength) return ERROR_INVALID_PARAMETER;
  RequestBlock block(kSetHeaderLength + payloadLength);
  if (block.data() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  BYTE* data = block.data();
  WriteLe32(data + 0, kSetWord);
  WriteLe32(data + 4, kMagicWord);
  WriteLe32(data + 8, kSetThirdWord);
  if (payloadLength > 0) std::memcpy(data + kSetHeaderLength, payload, payloadLength);
  DWORD answerLength = 0;
  return block.Send(clientHandle, interfaceGuid, kSetHeaderLength, &answerLength);
}

LONG MapWindowsError(DWORD error) {
  if (error == ERROR_SUCCESS) return kTransportOk;
  if (error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA) return kTransportNoRoom;
  SetLastError(error);
  return kTransportWinError;
}

LONG ShortAnswer() { return MapWindowsError(ERROR_NOT_ENOUGH_MEMORY); }

LONG IovarGet(InterfaceEntry* entry, const char* name, void* dest, DWORD destLength) {
  return IovarGet(entry, name, dest, destLength, destLength);
}

LONG IovarGet(InterfaceEntry* entry, const char* name, void* dest, DWORD destLength,
              DWORD needed) {
  BYTE buffer[kIovarBufferLength] = {};
  if (entry == nullptr || name == nullptr || (dest == nullptr && destLength > 0)) {
    return MapWindowsError(ERROR_INVALID_PARAMETER);
  }
  const std::size_t nameLength = std::strlen(name);
  if (nameLength + 1 > kIovarBufferLength || destLength > kIovarBufferLength) {
    return kTransportTooLong;
  }
  std::memcpy(buffer, name, nameLength + 1);
  LowerAscii(buffer, nameLength);
  return QueryVariableBuffer(entry, buffer, kIovarBufferLength, dest, destLength, needed);
}

LONG IovarSet(InterfaceEntry* entry, const char* name, const void* value, DWORD valueLength,
              BYTE* work) {
  if (entry == nullptr || name == nullptr || work == nullptr ||
      (value == nullptr && valueLength > 0)) {
    return MapWindowsError(ERROR_INVALID_PARAMETER);
  }
  const std::size_t nameLength = std::strlen(name);
  const std::size_t requestLength = nameLength + 1 + std::size_t{valueLength};
  if (requestLength > kIovarSetBufferLength) return kTransportTooLong;
  // The value may already lie in work, so it is moved before the name goes in.
  if (valueLength > 0) std::memmove(work + nameLength + 1, value, valueLength);
  std::memcpy(work, name, nameLength + 1);
  LowerAscii(work, nameLength);
  return MapWindowsError(IhvSet(entry->ClientHandle, &entry->InterfaceGuid, work,
                                static_cast<DWORD>(requestLength)));
}

LONG IhvCommand(InterfaceEntry* entry, DWORD code, DWORD value, const void* payload,
                DWORD payloadLength) {
  return SendCommand(entry, kSetWord, code, value, payload, payloadLength, nullptr, nullptr);
}

LONG IhvCommandQuery(InterfaceEntry* entry, DWORD code, DWORD value, void* buffer,
                     DWORD* length) {
  if (length == nullptr) return MapWindowsError(ERROR_INVALID_PARAMETER);
  return SendCommand(entry, kQueryWord, code, value, buffer, *length, buffer, length);
}

LONG BsscfgIovarGet(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                    const void* params, DWORD paramsLength, void* dest, DWORD destLength) {
  return BsscfgIovarGet(entry, name, bsscfgIndex, params, paramsLength, dest, destLength,
                        destLength);
}

LONG BsscfgIovarGet(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                    const void* params, DWORD paramsLength, void* dest, DWORD destLength,
                    DWORD needed) {
  if (destLength > kIovarBufferLength) return kTransportTooLong;
  if (dest == nullptr && destLength > 0) return MapWindowsError(ERROR_INVALID_PARAMETER);
  BYTE buffer[kIovarBufferLength];
  DWORD received = 0;
  const LONG result = BsscfgIovarGetLarge(entry, name, bsscfgIndex, params, paramsLength, buffer,
                                          kIovarBufferLength, &received);
  if (result != kTransportOk) return result;
  if (received < needed) return ShortAnswer();
  if (destLength > 0) std::memcpy(dest, buffer, destLength);
  return result;
}

LONG BsscfgIovarGetLarge(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                         const void* params, DWORD paramsLength, BYTE* buffer,
                         DWORD bufferLength, DWORD* answerLength) {
  if (entry == nullptr || buffer == nullptr) return MapWindowsError(ERROR_INVALID_PARAMETER);
  if (bufferLength < kIovarBufferLength || bufferLength > kLargeIovarBufferLength) {
    return kTransportTooLong;
  }
  std::memset(buffer, 0, bufferLength);
  if (BuildBsscfgBuffer(buffer, bufferLength, name, bsscfgIndex, params, paramsLength) == 0) {
    return kTransportTooLong;
  }
  return QueryVariableBuffer(entry, buffer, bufferLength, nullptr, 0, 0, answerLength);
}

LONG BsscfgIovarSet(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                    const void* value, DWORD valueLength) {
  if (entry == nullptr) return MapWindowsError(ERROR_INVALID_PARAMETER);
  BYTE buffer[kIovarSetBufferLength] = {};
  const DWORD length =
      BuildBsscfgBuffer(buffer, kIovarSetBufferLength, name, bsscfgIndex, value, valueLength);
  if (length == 0) return kTransportTooLong;
  return MapWindowsError(IhvSet(entry->ClientHandle, &entry->InterfaceGuid, buffer, length));
}

QELWLAN_STATUS DecodeDriverResult(const char* sourceName, int line, LONG result) {
  if (result == kTransportWinError) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) return QELWLANERR_MEM;
    if (error == ERROR_NOT_SUPPORTED) return QELWLANERR_UNSUPPORTED;
    LogMessage(TEXT("undecoded wlerr with winerr %d @ %S %d\n"), error, sourceName, line);
    return QELWLANERR_WL;
  }
  if (result == kTransportOk) return QELWLANERR_OK;
  LogMessage(TEXT("undecoded wlerr %d @ %S %d\n"), result, sourceName, line);
  return QELWLANERR_WL;
}
