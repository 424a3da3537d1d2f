// User interface calls of the launcher: MessageBoxA, InitCommonControls.
//
// The message box stand-in writes its caption and text to standard error and
// waits until the user confirms by entering a line on standard input; it
// returns IDOK at once when standard input is at its end or closed.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define MB_OK 0x00000000u
#define MB_TYPEMASK 0x0000000Fu
#define IDOK 1

// Returns IDOK, or 0 with ERROR_INVALID_PARAMETER for button sets other than
// MB_OK (only the OK button can be shown here). The owner window is ignored.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Loads nothing here: there are no common controls to register.
void InitCommonControls();
