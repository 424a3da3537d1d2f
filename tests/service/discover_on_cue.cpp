// A program that starts a peer discovery through the library the moment
// another program's discovery runs, so that a test can have two discoveries
// meet without counting on time: it opens the adapter's interface (the
// library's handle and a Native Wi-Fi handle of its own) and prints "ready";
// on a line on standard input it watches the interface until its state is
// "discovering", then starts a discovery at once and prints
// "discover <status>". When the driver accepted it, it waits for the callback
// and prints "done <status>". Exit 0 unless a step failed (then 1, with
// what failed printed; 3 when no discovery ran within a minute).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/posix/wlanapi.h"
#include "qelwlanapi.h"

namespace {

const QELWLAN_WCHAR kInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";

std::atomic<bool> finished{false};
std::atomic<QELWLAN_STATUS> result{0};

void QELWLAN_CALL OnDiscovered(void*, QELWLAN_DISCOVERY_RESULT* r) {
  result = r->Status;
  finished = true;
}

bool Discovering(HANDLE wlan) {
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  bool discovering = false;
  if (WlanEnumInterfaces(wlan, nullptr, &list) == ERROR_SUCCESS) {
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i)
      discovering |= list->InterfaceInfo[i].isState == wlan_interface_state_discovering;
  }
  if (list != nullptr) WlanFreeMemory(list);
  return discovering;
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  QELWLAN_HANDLE handle = nullptr;
  if (QelWlanInitialize(QELWLAN_VERSION_1, nullptr) != QELWLANERR_OK ||
      QelWlanOpen(kInterface, &handle) != QELWLANERR_OK) {
    std::printf("open failed\n");
    return 1;
  }
  DWORD negotiated = 0;
  HANDLE wlan = nullptr;
  if (WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &wlan) != ERROR_SUCCESS) {
    std::printf("WlanOpenHandle failed\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!Discovering(wlan)) {
    if (std::chrono::steady_clock::now() > giveUp) {
      std::printf("no discovery ran\n");
      return 3;
    }
    std::this_thread::sleep_for(1ms);
  }
  QELWLAN_DISCOVER_PARAMS params{};
  params.Size = sizeof params;
  params.Callback = OnDiscovered;
  params.TimeoutMs = 100;
  const QELWLAN_STATUS started = QelWlanDiscoverDevices(handle, &params);
  std::printf("discover %u\n", static_cast<unsigned>(started));
  std::fflush(stdout);
  if (started == QELWLANERR_OK) {
    while (!finished && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    std::printf("done %u\n", static_cast<unsigned>(result.load()));
  }
  WlanCloseHandle(wlan, nullptr);
  QelWlanClose(handle);
  QelWlanDeinitialize();
  return 0;
}
