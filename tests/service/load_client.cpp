// A program that makes many requests through the platform's Native Wi-Fi
// calls while registered for notifications: `load_client N` opens a handle,
// registers, prints "registered", makes N interface enumerations, then waits
// for a line on standard input (while notifications may still come), closes
// and prints "requests <answered> notifications <received>".
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/wlanapi.h"

namespace {

std::atomic<unsigned long> notifications{0};

void WINAPI Count(PWLAN_NOTIFICATION_DATA, PVOID) { ++notifications; }

}  // namespace

int main(int argc, char** argv) {
  const unsigned long count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  if (WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle) != ERROR_SUCCESS) return 1;
  if (WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE, Count, nullptr, nullptr,
                               nullptr) != ERROR_SUCCESS)
    return 1;
  std::printf("registered\n");
  std::fflush(stdout);
  unsigned long answered = 0;
  for (unsigned long i = 0; i < count; ++i) {
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    if (WlanEnumInterfaces(handle, nullptr, &list) == ERROR_SUCCESS && list->dwNumberOfItems == 1)
      ++answered;
    WlanFreeMemory(list);
  }
  std::printf("done\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  WlanCloseHandle(handle, nullptr);
  std::printf("requests %lu notifications %lu\n", answered, notifications.load());
  return 0;
}
