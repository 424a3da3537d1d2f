// Driver control transport: vendor control requests through WlanIhvControl in
// the query, set, command and command query framings.
#pragma once

#include <cstddef>

#include "platform/win32.h"
#include "qelwlanapi.h"

struct InterfaceEntry;

// Transport results of the operations on an InterfaceEntry.
inline constexpr LONG kTransportOk = 0;
inline constexpr LONG kTransportTooLong = -1;  // request does not fit its buffer; nothing sent
inline constexpr LONG kTransportNoRoom = -2;   // the answer did not fit (122 or 234)
inline constexpr LONG kTransportWinError = -4; // other Windows error, left as last error

inline constexpr DWORD kIovarBufferLength = 256;     // named-variable get buffer
inline constexpr DWORD kIovarSetBufferLength = 512;  // named-variable set Work buffer
inline constexpr DWORD kLargeIovarBufferLength = 64 * 1024;  // bound of BsscfgIovarGetLarge

// Framing words.
inline constexpr DWORD kQueryWord = 0xFFFEDA3Fu;
inline constexpr DWORD kSetWord = 0xFFFEDA3Eu;
inline constexpr DWORD kQuerySecondWord = 0xFFE41526u;
inline constexpr DWORD kSetThirdWord = 0xFFE41527u;
inline constexpr DWORD kMagicWord = 0xABADCEDEu;
inline constexpr DWORD kQueryHeaderLength = 16;
inline constexpr DWORD kSetHeaderLength = 12;
inline constexpr DWORD kCommandHeaderLength = 28;

// On a client handle and interface GUID; Windows error code results.
// length: in, the payload length and room for the answer; out, the answer
// bytes copied (success) or the length the driver needs (failure).
DWORD IhvQuery(HANDLE clientHandle, const GUID* interfaceGuid, void* buffer, DWORD* length);
DWORD IhvSet(HANDLE clientHandle, const GUID* interfaceGuid, const void* payload, DWORD length);

// Windows error code to transport result (sets the last error for -4).
LONG MapWindowsError(DWORD error);

// On an InterfaceEntry; transport results.
//
// Only the bytes the driver answered count. The gets fill their destination
// with the answer and zeros behind it, never with the request's own bytes;
// an answer shorter than the fields its caller reads (`needed`, or the whole
// destination in the forms without it) is a failed read, like one without
// data: Windows error 8 (ERROR_NOT_ENOUGH_MEMORY) as the last error, -4.
LONG IovarGet(InterfaceEntry* entry, const char* name, void* dest, DWORD destLength);
LONG IovarGet(InterfaceEntry* entry, const char* name, void* dest, DWORD destLength,
              DWORD needed);
// work: kIovarSetBufferLength bytes; the value may already lie in it.
LONG IovarSet(InterfaceEntry* entry, const char* name, const void* value, DWORD valueLength,
              BYTE* work);
LONG IhvCommand(InterfaceEntry* entry, DWORD code, DWORD value, const void* payload,
                DWORD payloadLength);
// *length is the number of answer bytes on success; the bytes of buffer
// behind them are zero. Callers check that the answer holds what they read
// (a shorter one counts as ShortAnswer()).
LONG IhvCommandQuery(InterfaceEntry* entry, DWORD code, DWORD value, void* buffer,
                     DWORD* length);
LONG BsscfgIovarGet(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                    const void* params, DWORD paramsLength, void* dest, DWORD destLength);
LONG BsscfgIovarGet(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                    const void* params, DWORD paramsLength, void* dest, DWORD destLength,
                    DWORD needed);
// As BsscfgIovarGet, with the request built in the caller's buffer of
// bufferLength bytes (kIovarBufferLength to kLargeIovarBufferLength), which is
// sent whole and receives the answer from its start. On success
// *answerLength (when given) is the number of answer bytes received; the
// bytes behind them are zero.
LONG BsscfgIovarGetLarge(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                         const void* params, DWORD paramsLength, BYTE* buffer,
                         DWORD bufferLength, DWORD* answerLength = nullptr);
LONG BsscfgIovarSet(InterfaceEntry* entry, const char* name, DWORD bsscfgIndex,
                    const void* value, DWORD valueLength);

// The transport result of an answer that ends before the fields its caller
// reads: that of an answer without data (-4, last error 8).
LONG ShortAnswer();

// Transport result to status code; sourceName and line show only in the log.
QELWLAN_STATUS DecodeDriverResult(const char* sourceName, int line, LONG result);
