/* A program built against an installed tree: the header and the library. */
#include <stdio.h>

#include "qelwlanapi.h"

int main(void) {
  uint32_t negotiated = 0;
  if (QelWlanInitialize(QELWLAN_VERSION_1, &negotiated) != QELWLANERR_OK) return 1;
  QelWlanDeinitialize();
  printf("negotiated version %u\n", (unsigned)negotiated);
  return negotiated == 1 ? 0 : 1;
}
