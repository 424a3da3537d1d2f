/* A C99 program against an installed tree: C99 has no UTF-16 literals, so
 * the GUID text is built from ASCII as the header shows. */
#include <stdio.h>

#include "qelwlanapi.h"

#ifdef QELWLAN_TEXT
#error "QELWLAN_TEXT needs UTF-16 literals, which C99 does not have"
#endif

int main(void) {
  static const char guid[] = "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
  QELWLAN_WCHAR text[sizeof guid];
  QELWLAN_HANDLE handle = NULL;
  QELWLAN_STATUS status;
  size_t i;
  for (i = 0; i < sizeof guid; ++i) text[i] = (QELWLAN_WCHAR)(unsigned char)guid[i];
  if (QelWlanInitialize(QELWLAN_VERSION_1, NULL) != QELWLANERR_OK) return 1;
  status = QelWlanOpen(text, &handle);
  if (status == QELWLANERR_OK) QelWlanClose(handle);
  QelWlanDeinitialize();
  printf("opened %s: status %d\n", guid, (int)status);
  return status == QELWLANERR_OK ? 0 : 1;
}
