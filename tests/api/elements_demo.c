/* Information elements as an application reads and writes them, using only
 * the public header: discover the peers around the default interface, list
 * each peer's element sets once with the discovered-device list (its beacon
 * and probe-response sets come from there) and once without it (everything
 * from the adapter's service), then add a vendor element, read the driver's
 * list back, and remove it again. Exits 0 when every step gave what it should. */
#include "qelwlanapi.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>

static const QELWLAN_WCHAR kInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";

/* Guards g_status. The callback writes the status first and then stores 1 here with release order,
   so a thread that reads 1 with acquire order also sees the status, although g_status is a plain
   variable. */
static atomic_int g_finished;
static QELWLAN_STATUS g_status;

/* Runs on the library's notification thread once the discovery has ended. */
static void QELWLAN_CALL OnDiscovered(void* context, QELWLAN_DISCOVERY_RESULT* result) {
  (void)context;
  g_status = result->Status;
  /* Has to stay the last step, because main may read g_status as soon as it sees the flag. */
  atomic_store_explicit(&g_finished, 1, memory_order_release);
}

/* The result is exactly 0 or 1, so callers can fold it into their flag with &=. One unexpected
   status clears the flag for good while the run goes on. */
static int Check(const char* what, QELWLAN_STATUS status, QELWLAN_STATUS expected) {
  printf("%-36s -> %u\n", what, (unsigned)status);
  return status == expected;
}

static void PrintAddress(const uint8_t* a) {
  printf("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* The range is half-open: with length 10 it takes offsets 0 to 9. A NULL start stands for an
   absent set and contains nothing. */
static int Inside(const uint8_t* p, const uint8_t* start, uint32_t length) {
  return start != NULL && p >= start && p < start + length;
}

/* Lists the element sets of one peer; returns how many there were. */
static unsigned ListSets(QELWLAN_HANDLE handle, const uint8_t* peer,
                         QELWLAN_DISCOVERED_DEVICE_LIST devices, const QELWLAN_DISCOVERED_DEVICE* device,
                         int* ok) {
  /* Both filters are for frame class 1. Flags 0x03 ask for beacons and probe responses; sets
     flagged 0x20 may come from the service even when a device list is given. */
  static const QELWLAN_IE_FILTER kFilters[] = {{1, 0x03}, {1, 0x20}};
  QELWLAN_IE_INFO_LIST_PARAMS params;
  QELWLAN_IE_INFO_LIST list = NULL;
  QELWLAN_IE_INFO info;
  QELWLAN_STATUS status;
  unsigned n = 0;
  memset(&params, 0, sizeof(params));
  params.Size = sizeof(params);
  params.Filters = kFilters;
  /* Must match the number of entries in kFilters. */
  params.FilterCount = 2;
  params.PeerAddress = peer;
  params.DeviceList = devices;
  status = QelWlanCreateIeInfoList(handle, &params, &list);
  printf("    %s device list: QelWlanCreateIeInfoList -> %u\n", devices ? "with" : "without",
         (unsigned)status);
  if (status != QELWLANERR_OK) {
    *ok = 0;
    return 0;
  }
  memset(&info, 0, sizeof(info));
  info.Size = sizeof(info);
  /* n is both the index asked for and the count so far. The first status other than OK ends the
     loop, which leaves n as the number of sets read. */
  while (QelWlanGetIeInfoListEnum(list, &info, n) == QELWLANERR_OK) {
    /* The origin is told from the pointer alone: a set from the device list has Data pointing into
       that device's own buffers, so a copy with equal bytes would count as coming from the
       service. */
    const int fromDevice = device != NULL && (Inside(info.Data, device->BeaconIes, device->BeaconIesLength) ||
                                              Inside(info.Data, device->ProbeResponseIes,
                                                     device->ProbeResponseIesLength));
    uint32_t k;
    printf("      set %u: class %u flags 0x%02x, %3u bytes from the %s:", n, (unsigned)info.FrameClass,
           (unsigned)info.FrameFlags, (unsigned)info.Length, fromDevice ? "device list" : "service");
    for (k = 0; k < info.Length && k < 8; ++k) printf(" %02x", info.Data[k]);
    printf("%s\n", info.Length > 8 ? " ..." : "");
    if (devices != NULL && info.FrameFlags != 0x20 && !fromDevice) *ok = 0;
    ++n;
  }
  *ok &= QelWlanDestroyIeInfoList(list) == QELWLANERR_OK;
  return n;
}

/* Reads the driver's vendor elements back; returns their count. */
static uint32_t ReadVendorElements(QELWLAN_HANDLE handle, int* ok) {
  uint8_t buffer[256];
  uint32_t count;
  /* The first element comes after the four-byte count. */
  uint32_t at = 4;
  uint32_t i;
  *ok &= Check("QelWlanGetVndrIEs", QelWlanGetVndrIEs(handle, buffer, sizeof(buffer)), QELWLANERR_OK);
  /* Put together byte by byte, lowest first, so the result depends on neither the host's byte
     order nor the buffer's alignment: 01 00 00 00 gives 1. */
  count = (uint32_t)buffer[0] | (uint32_t)buffer[1] << 8 | (uint32_t)buffer[2] << 16 |
          (uint32_t)buffer[3] << 24;
  printf("  the driver adds %u vendor elements\n", (unsigned)count);
  /* The simulated driver's list: flags, then the element (221, length, body). */
  for (i = 0; i < count && at + 6 <= sizeof(buffer); ++i) {
    const uint32_t flags = (uint32_t)buffer[at] | (uint32_t)buffer[at + 1] << 8 |
                           (uint32_t)buffer[at + 2] << 16 | (uint32_t)buffer[at + 3] << 24;
    const uint8_t length = buffer[at + 5];
    uint32_t k;
    printf("    flags 0x%08x element %u, %u bytes:", (unsigned)flags, (unsigned)buffer[at + 4], (unsigned)length);
    /* Bounded by the buffer as well as by the element's own length, so a length that runs past the
       256 bytes prints only what is there. */
    for (k = 0; k < length && at + 6 + k < sizeof(buffer); ++k) printf(" %02x", buffer[at + 6 + k]);
    printf("\n");
    /* Six bytes of flags, id and length come before each body: an element of length 8 at offset 4
       puts the next one at 4 + 6 + 8 = 18. */
    at += 6u + length;
  }
  return count;
}

int main(void) {
  static const uint8_t kGreeting[] = {'h', 'e', 'l', 'l', 'o'};
  QELWLAN_HANDLE handle = NULL;
  QELWLAN_DISCOVER_PARAMS params;
  QELWLAN_DISCOVERED_DEVICE_LIST devices = NULL;
  QELWLAN_DISCOVERED_DEVICE device;
  QELWLAN_VNDR_IE vendor;
  const struct timespec tick = {0, 10 * 1000 * 1000};
  unsigned peers = 0;
  int ok = 1;
  int waited;

  if (!Check("QelWlanInitialize", QelWlanInitialize(QELWLAN_VERSION_1, NULL), QELWLANERR_OK) ||
      !Check("QelWlanOpen", QelWlanOpen(kInterface, &handle), QELWLANERR_OK)) {
    return 1;
  }

  memset(&params, 0, sizeof(params));
  params.Size = sizeof(params);
  params.Callback = OnDiscovered;
  params.TimeoutMs = 200;
  ok &= Check("QelWlanDiscoverDevices", QelWlanDiscoverDevices(handle, &params), QELWLANERR_OK);
  /* At most 1000 waits of 10 ms, so about 10 seconds for a discovery given a timeout of 200 ms. */
  for (waited = 0; waited < 1000 && !atomic_load_explicit(&g_finished, memory_order_acquire); ++waited) {
    thrd_sleep(&tick, NULL);
  }
  /* g_status is read only when the flag is set, since || stops at the first true operand. */
  if (!atomic_load_explicit(&g_finished, memory_order_acquire) || g_status != QELWLANERR_OK) {
    printf("no discovery result\n");
    return 1;
  }

  ok &= Check("QelWlanCreateDiscoveredDeviceList",
              QelWlanCreateDiscoveredDeviceList(handle, NULL, &devices), QELWLANERR_OK);
  memset(&device, 0, sizeof(device));
  device.Size = sizeof(device);
  while (devices != NULL && QelWlanDiscoveredDeviceListEnum(devices, &device, peers) == QELWLANERR_OK) {
    /* A shallow copy is enough: it keeps the same element pointers, and those are what ListSets
       compares against. */
    QELWLAN_DISCOVERED_DEVICE self = device; /* the enumerations below move the cursor */
    uint8_t address[6];
    unsigned with;
    unsigned without;
    memcpy(address, device.Address, 6);
    printf("  peer %u: ", peers);
    PrintAddress(address);
    printf("\n");
    with = ListSets(handle, address, devices, &self, &ok);
    without = ListSets(handle, address, NULL, NULL, &ok);
    /* Both ways of asking have to find the same number of sets, and at least one. */
    if (with == 0 || with != without) ok = 0;
    ++peers;
  }
  if (devices != NULL) {
    ok &= Check("QelWlanDestroyDiscoveredDeviceList", QelWlanDestroyDiscoveredDeviceList(devices),
                QELWLANERR_OK);
  }
  if (peers == 0) ok = 0;

  memset(&vendor, 0, sizeof(vendor));
  vendor.FrameClass = 1;
  vendor.FrameFlags = 0x03; /* beacons and probe responses */
  vendor.Oui[0] = 0x00;
  vendor.Oui[1] = 0x11;
  vendor.Oui[2] = 0x22;
  vendor.Data = kGreeting;
  /* The array is spelled out character by character, so there is no terminating zero and the
     length is 5; the OUI is not counted. */
  vendor.Length = sizeof(kGreeting);
  ok &= Check("QelWlanUpdateVndrIes (add)", QelWlanUpdateVndrIes(handle, NULL, 0, &vendor, 1), QELWLANERR_OK);
  /* Exactly one is expected, so the driver must have had no vendor elements before the add. */
  if (ReadVendorElements(handle, &ok) != 1) ok = 0;
  /* The same structure now goes in the first list, the one for removal, and describes the element
     to take out. */
  ok &= Check("QelWlanUpdateVndrIes (delete)", QelWlanUpdateVndrIes(handle, &vendor, 1, NULL, 0),
              QELWLANERR_OK);
  if (ReadVendorElements(handle, &ok) != 0) ok = 0;

  ok &= Check("QelWlanClose", QelWlanClose(handle), QELWLANERR_OK);
  ok &= Check("QelWlanDeinitialize", QelWlanDeinitialize(), QELWLANERR_OK);
  printf("%s\n", ok ? "elements demo: OK" : "elements demo: FAILED");
  return ok ? 0 : 1;
}
