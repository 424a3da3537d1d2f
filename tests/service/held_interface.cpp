// A program that holds a client handle with a notification registration
// through the platform's Native Wi-Fi calls: it opens, registers, prints
// "open <handle>", then waits for a line on standard input; then it
// enumerates the interfaces and closes, printing each call's result.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/posix/wlanapi.h"

namespace {

void WINAPI Ignore(PWLAN_NOTIFICATION_DATA, PVOID) {}

}  // namespace

int main() {
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  DWORD r = WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle);
  if (r != ERROR_SUCCESS) {
    std::printf("open failed %lu\n", static_cast<unsigned long>(r));
    return 1;
  }
  r = WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_IHV, FALSE, Ignore, nullptr,
                               nullptr, nullptr);
  std::printf("open 0x%" PRIxPTR " register %lu\n", reinterpret_cast<std::uintptr_t>(handle),
              static_cast<unsigned long>(r));
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  r = WlanEnumInterfaces(handle, nullptr, &list);
  std::printf("enum %lu\n", static_cast<unsigned long>(r));
  if (list != nullptr) WlanFreeMemory(list);
  r = WlanCloseHandle(handle, nullptr);
  std::printf("close %lu\n", static_cast<unsigned long>(r));
  return 0;
}
