// Code pages: the process and thread ANSI code page, conversion between UTF-16
// and multibyte text, and character stepping in double-byte code pages.
#pragma once

#include <atomic>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

namespace qel::platform::detail {

// The process ANSI code page once it has been taken from the environment, 0
// before. Read inline by GetACP: callers ask for it with every conversion
// whose flags depend on the page, and a call into the library would cost
// more than the answer.
extern std::atomic<UINT> g_ansiCodePage;
// Takes the page from the environment (the first call in the process does)
// and returns it.
UINT ReadAnsiCodePage();

}  // namespace qel::platform::detail

// The process ANSI code page. Taken once from QEL_ANSI_CODEPAGE (a decimal
// code page number of a supported page); 65001 when unset or not valid.
inline UINT GetACP() {
  const UINT cp = qel::platform::detail::g_ansiCodePage.load(std::memory_order_acquire);
  return cp != 0 ? cp : qel::platform::detail::ReadAnsiCodePage();
}
// The OEM code page that goes with the ANSI one (437 for 1252, the same page
// for the double-byte pages and UTF-8).
UINT GetOEMCP();

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);
LPSTR CharNextA(LPCSTR lpsz);
LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD dwFlags);
LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);

namespace qel::platform {

// Replaces the process ANSI code page (CP_ACP). Returns false and changes
// nothing when the page is not supported.
bool SetAnsiCodePage(UINT cp);
// Gives the calling thread its own ANSI code page (CP_THREAD_ACP); 0 makes the
// thread follow the process page again. Returns false for an unsupported page.
bool SetThreadAnsiCodePage(UINT cp);
// True when conversions in this code page (after resolving CP_ACP,
// CP_OEMCP and CP_THREAD_ACP) are available.
bool IsCodePageSupported(UINT cp);

}  // namespace qel::platform
