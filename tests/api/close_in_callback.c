/* A client that is done after one discovery and closes its handle from inside
 * the completion callback, as an application naturally would; then it opens
 * the interface again and runs a second discovery on the new handle, which
 * it closes the ordinary way; a third discovery closes and deinitialises from
 * inside its callback, and the program deinitialises once more before it
 * ends (that call waits for the handle's tear-down). Uses only the public
 * header. Exits 0 when all discoveries completed with peers; run under the
 * address sanitizer build and under valgrind, the run must also be free of
 * memory errors and leaks. */
#include "qelwlanapi.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>

static const QELWLAN_WCHAR kInterface[] = QELWLAN_TEXT("{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");

typedef struct Discovery {
  QELWLAN_HANDLE handle;   /* closed inside the callback when closeInside is set */
  int closeInside;
  int deinitializeInside;  /* after the close */
  QELWLAN_STATUS status;
  QELWLAN_STATUS closed;
  QELWLAN_STATUS deinitialized;
  unsigned peers;
  atomic_int finished;     /* set last */
} Discovery;

/* Runs on the library's notification thread with the library's lock held;
 * the list stays valid until it returns, also after the close. */
static void QELWLAN_CALL OnDiscovered(void* context, QELWLAN_DISCOVERY_RESULT* result) {
  Discovery* d = (Discovery*)context;
  QELWLAN_DISCOVERED_DEVICE device;
  d->status = result->Status;
  if (d->closeInside) {
    d->closed = QelWlanClose(d->handle);
    d->handle = NULL;
  }
  if (d->deinitializeInside) d->deinitialized = QelWlanDeinitialize();
  memset(&device, 0, sizeof(device));
  device.Size = sizeof(device);
  while (result->DeviceList != NULL &&
         QelWlanDiscoveredDeviceListEnum(result->DeviceList, &device, d->peers) == QELWLANERR_OK) {
    ++d->peers;
  }
  atomic_store_explicit(&d->finished, 1, memory_order_release);
}

static int Discover(Discovery* d) {
  const struct timespec tick = {0, 10 * 1000 * 1000};
  QELWLAN_DISCOVER_PARAMS params;
  QELWLAN_STATUS status;
  int waited;
  memset(&params, 0, sizeof(params));
  params.Size = sizeof(params);
  params.Callback = OnDiscovered;
  params.Context = d;
  params.TimeoutMs = 100;
  status = QelWlanDiscoverDevices(d->handle, &params);
  if (status != QELWLANERR_OK) {
    printf("QelWlanDiscoverDevices -> %u\n", (unsigned)status);
    return 0;
  }
  for (waited = 0; waited < 1000 && !atomic_load_explicit(&d->finished, memory_order_acquire);
       ++waited) {
    thrd_sleep(&tick, NULL);
  }
  if (!atomic_load_explicit(&d->finished, memory_order_acquire)) {
    printf("no discovery result within 10 s\n");
    return 0;
  }
  printf("discovery: status %u, %u peers%s\n", (unsigned)d->status, d->peers,
         d->closeInside ? ", handle closed in the callback" : "");
  return d->status == QELWLANERR_OK && d->peers > 0;
}

int main(void) {
  static Discovery first;
  static Discovery second;
  static Discovery third;
  int ok = 1;
  if (QelWlanInitialize(QELWLAN_VERSION_1, NULL) != QELWLANERR_OK ||
      QelWlanOpen(kInterface, &first.handle) != QELWLANERR_OK) {
    printf("cannot open the interface\n");
    return 1;
  }
  first.closeInside = 1;
  ok &= Discover(&first);
  ok &= first.closed == QELWLANERR_OK && first.handle == NULL;

  if (QelWlanOpen(kInterface, &second.handle) != QELWLANERR_OK) {
    printf("cannot open the interface again\n");
    return 1;
  }
  ok &= Discover(&second);
  ok &= QelWlanClose(second.handle) == QELWLANERR_OK;

  if (QelWlanOpen(kInterface, &third.handle) != QELWLANERR_OK) {
    printf("cannot open the interface a third time\n");
    return 1;
  }
  third.closeInside = 1;
  third.deinitializeInside = 1;
  ok &= Discover(&third);
  ok &= third.closed == QELWLANERR_OK && third.deinitialized == QELWLANERR_OK;
  /* The deinitialise inside the callback could not wait for the handle's
   * tear-down; this one does, so the library could be unloaded after it. */
  ok &= QelWlanDeinitialize() == QELWLANERR_OK;
  printf("%s\n", ok ? "close in callback: OK" : "close in callback: FAILED");
  return ok ? 0 : 1;
}
