// A program that asks the service for much through the platform's calls:
//   flood_client handles N   opens N client handles
//   flood_client sets N      opens N device information sets
//   flood_client ihv N       makes N driver requests of 96 KiB input that the
//                            driver refuses
// then prints "<done> succeeded, first error <e>" and, for handles and sets,
// waits for a line on standard input before it ends (holding what it opened).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  unsigned long succeeded = 0;
  unsigned long firstError = 0;
  auto note = [&](unsigned long error) {
    if (error == 0) {
      ++succeeded;
    } else if (firstError == 0) {
      firstError = error;
    }
  };
  if (what == "handles") {
    for (unsigned long i = 0; i < count; ++i) {
      DWORD negotiated = 0;
      HANDLE handle = nullptr;
      note(WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle));
    }
  } else if (what == "sets") {
    for (unsigned long i = 0; i < count; ++i) {
      const HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
      note(set == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    }
  } else if (what == "ihv") {
    DWORD negotiated = 0;
    HANDLE handle = nullptr;
    if (WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle) != ERROR_SUCCESS) return 1;
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    if (WlanEnumInterfaces(handle, nullptr, &list) != ERROR_SUCCESS || list->dwNumberOfItems == 0)
      return 1;
    const GUID guid = list->InterfaceInfo[0].InterfaceGuid;
    WlanFreeMemory(list);
    // Not a request of the driver's framing: refused after it is traced.
    std::vector<unsigned char> in(96 * 1024, 0x5a);
    std::vector<unsigned char> out(64);
    for (unsigned long i = 0; i < count; ++i) {
      DWORD returned = 0;
      const DWORD r = WlanIhvControl(handle, &guid, wlan_ihv_control_type_driver,
                                     static_cast<DWORD>(in.size()), in.data(),
                                     static_cast<DWORD>(out.size()), out.data(), &returned);
      if (r != ERROR_SUCCESS) {
        ++succeeded;  // counted as refused, which is what is asked for
      } else if (firstError == 0) {
        firstError = 1;
      }
    }
    WlanCloseHandle(handle, nullptr);
    std::printf("%lu refused\n", succeeded);
    return 0;
  } else {
    return 2;
  }
  std::printf("%lu succeeded, first error %lu\n", succeeded, firstError);
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  return 0;
}
