/* A first program against qelwlanapi: opens the adapter's wireless interface,
 * prints what the driver reports about it, and closes it again.
 *   Linux:   cc example.c $(pkg-config --cflags --libs qelwlanapi) -o example
 *   Windows: x86_64-w64-mingw32-gcc example.c -Iinclude -Llib -lqelwlanapi -o example.exe
 * The interface is named by the GUID text of its adapter; pass another one
 * as the first argument. */
#include <stdio.h>
#include <string.h>

#include "qelwlanapi.h"

#define DEFAULT_GUID "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"

int main(int argc, char** argv) {
  const char* guid = argc > 1 ? argv[1] : DEFAULT_GUID;
  QELWLAN_WCHAR text[64];
  size_t i;
  uint32_t negotiated = 0;
  uint32_t bsscfg = 0;
  QELWLAN_HANDLE handle = NULL;
  QELWLAN_HANDLE_INFO info;
  QELWLAN_STATUS status;

  /* The GUID text is ASCII: one UTF-16 unit per character. */
  if (strlen(guid) >= sizeof text / sizeof text[0]) {
    fprintf(stderr, "GUID text too long: %s\n", guid);
    return 2;
  }
  for (i = 0; i <= strlen(guid); ++i) text[i] = (QELWLAN_WCHAR)(unsigned char)guid[i];

  status = QelWlanInitialize(QELWLAN_VERSION_1, &negotiated);
  if (status != QELWLANERR_OK) {
    fprintf(stderr, "QelWlanInitialize: status %u\n", (unsigned)status);
    return 1;
  }
  printf("negotiated version %u\n", (unsigned)negotiated);

  status = QelWlanOpen(text, &handle);
  if (status != QELWLANERR_OK) {
    fprintf(stderr, "QelWlanOpen %s: status %u\n", guid, (unsigned)status);
    QelWlanDeinitialize();
    return 1;
  }
  memset(&info, 0, sizeof info);
  info.Size = sizeof info;
  status = QelWlanHandleInfo(handle, &info);
  if (status == QELWLANERR_OK) {
    printf("driver version %.*s, peer-to-peer %s\n", (int)sizeof info.Version, info.Version,
           (info.Flags & QELWLAN_DI_P2P) ? "yes" : "no");
  } else {
    fprintf(stderr, "QelWlanHandleInfo: status %u\n", (unsigned)status);
  }
  if (status == QELWLANERR_OK) {
    status = QelWlanGetBsscfgIdxFromGuid(handle, guid, &bsscfg);
    if (status == QELWLANERR_OK)
      printf("bsscfg index %u\n", (unsigned)bsscfg);
    else
      fprintf(stderr, "QelWlanGetBsscfgIdxFromGuid: status %u\n", (unsigned)status);
  }
  QelWlanClose(handle);
  QelWlanDeinitialize();
  return status == QELWLANERR_OK ? 0 : 1;
}
