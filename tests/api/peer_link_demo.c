/* Peer link state as an application asks for it, using only the public
 * header: open the default interface and, for each peer of interest, ask
 * whether it is still connected and how strong its signal is, and print the
 * answers. Exits 0 when every connection check ran (QELWLANERR_OK) and every
 * signal strength request answered either a value or QELWLANERR_NORESOURCE
 * (no device node for the peer). */
#include "qelwlanapi.h"

#include <stdio.h>

static const QELWLAN_WCHAR kInterface[] = QELWLAN_TEXT("{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");

typedef struct Peer {
  const char* name;
  uint8_t address[6];
} Peer;

static const Peer kPeers[] = {
    {"display", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01}},
    {"printer", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x02}},
    {"phone", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x03}},
    {"stranger", {0x02, 0x77, 0x00, 0x00, 0x00, 0x09}},
};

int main(void) {
  QELWLAN_HANDLE handle = NULL;
  uint32_t version = 0;
  size_t i;
  int failed = 0;
  if (QelWlanInitialize(QELWLAN_VERSION_1, &version) != QELWLANERR_OK ||
      QelWlanOpen(kInterface, &handle) != QELWLANERR_OK) {
    fprintf(stderr, "peer_link_demo: cannot open the interface\n");
    return 1;
  }
  for (i = 0; i < sizeof(kPeers) / sizeof(kPeers[0]); ++i) {
    const Peer* p = &kPeers[i];
    uint8_t connected = 0;
    int32_t rssi = 0;
    const QELWLAN_STATUS check = QelWlanIsPeerConnected(handle, p->address, &connected);
    const QELWLAN_STATUS signal = QelWlanGetRssi(handle, p->address, &rssi);
    printf("%-8s %02x:%02x:%02x:%02x:%02x:%02x  connected: %s", p->name, p->address[0],
           p->address[1], p->address[2], p->address[3], p->address[4], p->address[5],
           check != QELWLANERR_OK ? "(check failed)" : connected ? "yes" : "no");
    if (signal == QELWLANERR_OK) {
      printf("  signal strength: %d\n", (int)rssi);
    } else {
      printf("  signal strength: none (status %u)\n", (unsigned)signal);
    }
    if (check != QELWLANERR_OK || (signal != QELWLANERR_OK && signal != QELWLANERR_NORESOURCE)) {
      failed = 1;
    }
  }
  QelWlanClose(handle);
  QelWlanDeinitialize();
  return failed;
}
