// Registry over a .reg text file: RegOpenKeyExW, RegQueryValueExW, RegCloseKey.
//
// The file named by QEL_REGISTRY_FILE (default: this user's own file,
// $XDG_CONFIG_HOME/qelwlan/registry.reg or ~/.config/qelwlan/registry.reg) is
// read at every RegOpenKeyExW; an open key keeps the values it saw. A missing
// file is an empty registry; so is one that is not a regular file, over 16
// MiB, or not registry text (and such a file is never written). Sections may name HKEY_LOCAL_MACHINE (HKLM) or
// HKEY_CURRENT_USER (HKCU). RegSetKeyValueW and RegDeleteKeyValueW change
// the file: they append a section with the value (or its removal) at its end,
// as importing a further .reg file would, so everything else in the file
// stays as it is.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

#define KEY_QUERY_VALUE 0x0001
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegCloseKey(HKEY hKey);

// Sets a value under a subkey of hKey (a root or an open key), creating the
// subkey when it is missing. REG_DWORD (4 bytes) and REG_SZ (UTF-16LE text
// with its terminator) are written in their text forms, other types as
// hex(N): bytes. ERROR_ACCESS_DENIED when the file cannot be written.
LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                        LPCVOID lpData, DWORD cbData);
// Removes a value; ERROR_FILE_NOT_FOUND when the key or the value is missing.
LSTATUS RegDeleteKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName);

#include <string>

namespace qel::platform {

// Whether QEL_REGISTRY_FILE names the registry file.
bool RegistryFileNamed();
// The registry file in use: QEL_REGISTRY_FILE, else this user's own file
// (its folder is made at the first write); empty when the user has no home.
std::string RegistryFilePath();
// Why the registry file in use cannot be used, as a phrase after its path
// ("it is not a regular file (it is a FIFO)"); empty when it can (a missing
// file is an empty registry). A file it names a problem for is read as an
// empty registry and never written: RegSetKeyValueW and RegDeleteKeyValueW
// fail (ERROR_BADDB for a file that is too large, unreadable or not a
// registry file, ERROR_ACCESS_DENIED for anything but a regular file). A
// symbolic link to a usable file is read through but never written through
// (ERROR_ACCESS_DENIED), which is no problem for reading.
std::string RegistryFileProblem();

}  // namespace qel::platform
