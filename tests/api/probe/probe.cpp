// Host process for load-time tests: the library is linked at load time, so
// its attach runs before main and its detach at exit. Runs the life-cycle
// calls named on the command line against the default interface and prints
// each result.
#include <cstdio>
#include <cstring>

#include "qelwlanapi.h"

int main(int argc, char** argv) {
  static const QELWLAN_WCHAR kInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
  QELWLAN_HANDLE handle = nullptr;
  for (int i = 1; i < argc; ++i) {
    QELWLAN_STATUS status = QELWLANERR_ARG;
    if (std::strcmp(argv[i], "init") == 0) {
      status = QelWlanInitialize(QELWLAN_VERSION_1, nullptr);
    } else if (std::strcmp(argv[i], "version2") == 0) {
      status = QelWlanInitialize(2, nullptr);
    } else if (std::strcmp(argv[i], "open") == 0) {
      QELWLAN_HANDLE opened = nullptr;
      status = QelWlanOpen(kInterface, &opened);
      if (status == QELWLANERR_OK) handle = opened;
    } else if (std::strcmp(argv[i], "close") == 0) {
      status = QelWlanClose(handle);
    } else if (std::strcmp(argv[i], "deinit") == 0) {
      status = QelWlanDeinitialize();
    } else {
      std::fprintf(stderr, "unknown step %s\n", argv[i]);
      return 2;
    }
    std::printf("%s %u\n", argv[i], status);
  }
  return 0;
}
