/* A peer discovery as an application runs it, using only the public header:
 * open the default interface, ask what it supports, discover the peers
 * around it, print each peer's address, signal strength and elements (copied
 * inside the completion callback), then list the driver's latest result
 * again through a created device list. Exits 0 when the discovery found at
 * least one peer and both views agree on how many. */
#include "qelwlanapi.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>

#define MAX_PEERS 16
#define MAX_ELEMENTS 512

static const QELWLAN_WCHAR kInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";

typedef struct Peer {
  uint8_t address[6];
  int32_t rssi;
  uint8_t beacon[MAX_ELEMENTS];
  uint32_t beaconLength;
  uint8_t probe[MAX_ELEMENTS];
  uint32_t probeLength;
} Peer;

typedef struct Discovery {
  atomic_int finished; /* set last, after everything else is written */
  QELWLAN_STATUS status;
  Peer peers[MAX_PEERS];
  unsigned count;
} Discovery;

static uint32_t CopyElements(uint8_t* to, const uint8_t* from, uint32_t length) {
  const uint32_t n = length < MAX_ELEMENTS ? length : MAX_ELEMENTS;
  if (n > 0) memcpy(to, from, n);
  return n;
}

/* Runs on the library's notification thread; the list lives only until it
 * returns, so everything needed later is copied here. */
static void QELWLAN_CALL OnDiscovered(void* context, QELWLAN_DISCOVERY_RESULT* result) {
  Discovery* d = (Discovery*)context;
  QELWLAN_DISCOVERED_DEVICE device;
  uint32_t i;
  d->status = result->Status;
  memset(&device, 0, sizeof(device));
  device.Size = sizeof(device);
  for (i = 0; result->DeviceList != NULL && d->count < MAX_PEERS &&
              QelWlanDiscoveredDeviceListEnum(result->DeviceList, &device, i) == QELWLANERR_OK;
       ++i) {
    Peer* p = &d->peers[d->count++];
    memcpy(p->address, device.Address, 6);
    p->rssi = device.Rssi;
    p->beaconLength = CopyElements(p->beacon, device.BeaconIes, device.BeaconIesLength);
    p->probeLength = CopyElements(p->probe, device.ProbeResponseIes, device.ProbeResponseIesLength);
  }
  atomic_store_explicit(&d->finished, 1, memory_order_release);
}

static void PrintElements(const char* what, const uint8_t* ies, uint32_t length) {
  uint32_t at = 0;
  printf("    %s: %u bytes\n", what, (unsigned)length);
  /* id, length, body; an element that runs past the end ends the walk */
  while (at + 2 <= length && at + 2u + ies[at + 1] <= length) {
    const uint8_t id = ies[at];
    const uint8_t n = ies[at + 1];
    uint32_t k;
    printf("      element %3u, %3u bytes:", (unsigned)id, (unsigned)n);
    for (k = 0; k < n && k < 12; ++k) printf(" %02x", ies[at + 2 + k]);
    printf("%s", n > 12 ? " ..." : "");
    if (id == 0) printf("  (ssid \"%.*s\")", (int)n, (const char*)&ies[at + 2]);
    printf("\n");
    at += 2u + n;
  }
}

static void PrintAddress(const uint8_t* a) {
  printf("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

static int Check(const char* what, QELWLAN_STATUS status) {
  printf("%-40s -> %u\n", what, (unsigned)status);
  return status == QELWLANERR_OK;
}

int main(void) {
  static Discovery discovery;
  QELWLAN_HANDLE handle = NULL;
  QELWLAN_HANDLE_INFO info;
  QELWLAN_DISCOVER_PARAMS params;
  QELWLAN_DISCOVERED_DEVICE_LIST list = NULL;
  QELWLAN_DISCOVERED_DEVICE device;
  uint32_t bsscfg = 0;
  unsigned i;
  unsigned listed = 0;
  int ok = 1;
  int waited;
  const struct timespec tick = {0, 10 * 1000 * 1000};

  if (!Check("QelWlanInitialize", QelWlanInitialize(QELWLAN_VERSION_1, NULL)) ||
      !Check("QelWlanOpen", QelWlanOpen(kInterface, &handle))) {
    return 1;
  }

  memset(&info, 0, sizeof(info));
  info.Size = sizeof(info);
  ok &= Check("QelWlanHandleInfo", QelWlanHandleInfo(handle, &info));
  printf("  driver version \"%.*s\", peer-to-peer %s\n", (int)sizeof(info.Version), info.Version,
         (info.Flags & QELWLAN_DI_P2P) ? "supported" : "not supported");
  ok &= Check("QelWlanGetBsscfgIdxFromGuid",
              QelWlanGetBsscfgIdxFromGuid(handle, "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", &bsscfg));
  printf("  bsscfg index %u\n", (unsigned)bsscfg);

  memset(&params, 0, sizeof(params));
  params.Size = sizeof(params);
  params.Callback = OnDiscovered;
  params.Context = &discovery;
  params.TimeoutMs = 300;
  ok &= Check("QelWlanDiscoverDevices", QelWlanDiscoverDevices(handle, &params));

  for (waited = 0; waited < 1000 && !atomic_load_explicit(&discovery.finished, memory_order_acquire);
       ++waited) {
    thrd_sleep(&tick, NULL);
  }
  if (!atomic_load_explicit(&discovery.finished, memory_order_acquire)) {
    printf("no discovery result within 10 s\n");
    return 1;
  }
  printf("discovery finished, status %u, %u peers\n", (unsigned)discovery.status, discovery.count);
  for (i = 0; i < discovery.count; ++i) {
    const Peer* p = &discovery.peers[i];
    printf("  peer %u: ", i);
    PrintAddress(p->address);
    printf("  rssi %d dBm\n", (int)p->rssi);
    PrintElements("beacon elements", p->beacon, p->beaconLength);
    PrintElements("probe response elements", p->probe, p->probeLength);
  }

  ok &= Check("QelWlanCreateDiscoveredDeviceList", QelWlanCreateDiscoveredDeviceList(handle, NULL, &list));
  memset(&device, 0, sizeof(device));
  device.Size = sizeof(device);
  while (list != NULL && QelWlanDiscoveredDeviceListEnum(list, &device, listed) == QELWLANERR_OK) {
    printf("  listed %u: ", listed);
    PrintAddress(device.Address);
    printf("  rssi %d dBm\n", (int)device.Rssi);
    ++listed;
  }
  if (list != NULL) ok &= Check("QelWlanDestroyDiscoveredDeviceList", QelWlanDestroyDiscoveredDeviceList(list));

  ok &= Check("QelWlanClose", QelWlanClose(handle));
  ok &= Check("QelWlanDeinitialize", QelWlanDeinitialize());
  if (discovery.status != QELWLANERR_OK || discovery.count == 0 || listed != discovery.count) ok = 0;
  printf("%s\n", ok ? "discovery demo: OK" : "discovery demo: FAILED");
  return ok ? 0 : 1;
}
