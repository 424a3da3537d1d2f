/* Retry limits and channels as an application changes them, using only the
 * public header. For each access category: save the restore blob, set new
 * limits, read them, restore the blob and read the earlier limits again.
 * Then set the listen and operating channels of bsscfg 0 and read them back.
 * Exits 0 when every value read is the one expected. */
#include "qelwlanapi.h"

#include <stdio.h>
#include <stdlib.h>

/* Walks through the retry and channel calls as a plain C client would, printing the values it
   reads. The program initialises the library, opens one interface and passes the handle to
   RetryLimits and then Channels, which return 1 on success and 0 at the first failed call or
   unexpected value. Check turns a status into that same form and reports errors on stderr. Close
   and deinitialise follow whether or not the two steps succeed. */
static const QELWLAN_WCHAR kInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
/* Indexed by the category number passed to the library, so the order must match the API's
   numbering from 0 to 3. */
static const char* const kCategories[4] = {"best effort", "background", "video", "voice"};

/* Size of the local blob buffer. A larger blob reported by the library ends the demo before the
   buffer is used. */
#define MAX_BLOB 64

static int Check(const char* what, QELWLAN_STATUS status) {
  if (status != QELWLANERR_OK) fprintf(stderr, "link_params_demo: %s: status %u\n", what, status);
  return status == QELWLANERR_OK;
}

/* Fills in Size before the call, so callers can pass an uninitialised structure. The set call
   below needs the same care, as it does not go through this helper. */
static int GetLimits(QELWLAN_HANDLE handle, int32_t category, QELWLAN_FRAME_RETRY_INFO* info) {
  info->Size = sizeof(*info);
  return Check("QelWlanApiGetFrameRetryInfo", QelWlanApiGetFrameRetryInfo(handle, category, info));
}

static int RetryLimits(QELWLAN_HANDLE handle) {
  uint32_t blobSize = 0;
  int32_t category;
  /* A null buffer with a size of 0 asks for the needed size, which comes back in blobSize.
     Category 0 stands for all four here, and the print loop below relies on that size. */
  if (!Check("blob size", QelWlanApiGetFrameRetryRestoreBlob(handle, 0, NULL, &blobSize))) return 0;
  if (blobSize == 0 || blobSize > MAX_BLOB) {
    fprintf(stderr, "link_params_demo: blob size %u\n", blobSize);
    return 0;
  }
  printf("restore blob: %u bytes\n", blobSize);
  for (category = 0; category < 4; ++category) {
    unsigned char blob[MAX_BLOB];
    /* Passed by address, so it goes in as the capacity of 64 bytes, and the value after the call
       is what the restore is given. */
    uint32_t size = sizeof(blob);
    /* Gives 9, 10, 11 and 12 for categories 0 to 3. As the values differ, a read that returns
       another category's new limits is noticed. */
    const int32_t limit = 9 + category;
    QELWLAN_FRAME_RETRY_INFO before, changed, after, wanted;
    uint32_t i;
    if (!GetLimits(handle, category, &before)) return 0;
    if (!Check("get blob", QelWlanApiGetFrameRetryRestoreBlob(handle, category, blob, &size))) return 0;
    printf("%-11s limits %d, %d; blob", kCategories[category], before.FirstRetryLimit,
           before.SecondRetryLimit);
    for (i = 0; i < blobSize; ++i) printf(" %02x", blob[i]);
    printf("\n");

    wanted.Size = sizeof(wanted);
    wanted.FirstRetryLimit = limit;
    wanted.SecondRetryLimit = limit;
    if (!Check("set limits", QelWlanApiSetFrameRetryInfo(handle, category, &wanted))) return 0;
    if (!GetLimits(handle, category, &changed)) return 0;
    printf("%-11s set to %d: reads %d, %d\n", kCategories[category], limit, changed.FirstRetryLimit,
           changed.SecondRetryLimit);
    if (changed.FirstRetryLimit != limit || changed.SecondRetryLimit != limit) return 0;

    if (!Check("restore blob", QelWlanApiSetFrameRetryRestoreBlob(handle, category, blob, size))) {
      return 0;
    }
    if (!GetLimits(handle, category, &after)) return 0;
    printf("%-11s restored: reads %d, %d\n", kCategories[category], after.FirstRetryLimit,
           after.SecondRetryLimit);
    /* Compares with the limits read before the change. The blob is treated as opaque: its bytes
       are printed, and whether it worked is judged by these values alone. */
    if (after.FirstRetryLimit != before.FirstRetryLimit ||
        after.SecondRetryLimit != before.SecondRetryLimit) {
      return 0;
    }
  }
  return 1;
}

static int Channels(QELWLAN_HANDLE handle) {
  uint32_t listen = 0, operating = 0;
  const uint32_t newListen = 6, newOperating = 36;
  if (!Check("get listen", QelWlanGetWfdListenChannel(handle, 0, &listen))) return 0;
  if (!Check("get operating", QelWlanGetWfdOperatingChannel(handle, 0, &operating))) return 0;
  printf("bsscfg 0: listen channel %u, operating channel %u\n", listen, operating);
  if (!Check("set listen", QelWlanSetWfdListenChannel(handle, 0, newListen))) return 0;
  if (!Check("set operating", QelWlanSetWfdOperatingChannel(handle, 0, newOperating))) return 0;
  /* Both channels are read after both were set, so a second set that disturbed the listen channel
     would show. The reads reuse the variables, which is why the earlier values are printed first. */
  if (!Check("get listen", QelWlanGetWfdListenChannel(handle, 0, &listen))) return 0;
  if (!Check("get operating", QelWlanGetWfdOperatingChannel(handle, 0, &operating))) return 0;
  printf("bsscfg 0: set to %u and %u, reads listen channel %u, operating channel %u\n", newListen,
         newOperating, listen, operating);
  return listen == newListen && operating == newOperating;
}

int main(void) {
  QELWLAN_HANDLE handle = NULL;
  int ok;
  if (!Check("QelWlanInitialize", QelWlanInitialize(QELWLAN_VERSION_1, NULL))) return 1;
  if (!Check("QelWlanOpen", QelWlanOpen(kInterface, &handle))) return 1;
  /* The && skips Channels when RetryLimits fails. The result is kept in ok so that the handle can
     be closed before the program exits. */
  ok = RetryLimits(handle) && Channels(handle);
  QelWlanClose(handle);
  QelWlanDeinitialize();
  printf("link_params_demo: %s\n", ok ? "every value as expected" : "FAILED");
  return ok ? 0 : 1;
}
