/* A C client of the library: includes only the public header. It opens the
 * default interface and, when TMP names the temporary directory and logging
 * is on, checks the log lines that its own process wrote. */
#include "qelwlanapi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The executable's file name, as the log names the process. */
#if defined(_WIN32)
#define PROCESS_NAME "c_client.exe"
#else
#define PROCESS_NAME "c_client"
#endif

static const QELWLAN_WCHAR kDefaultInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";

static const char* const kExpected[] = {
    "***********************QELWLANAPI START*****************************",
    "DLL_PROCESS_ATTACH - Initialization",
    "QelWlanInitialize",
    "QelWlanOpen - {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
    "QelWlanClose",
    "QelWlanDeinitialize",
};
#define EXPECTED_LINES (sizeof(kExpected) / sizeof(kExpected[0]))

static int Fail(const char* what) {
  fprintf(stderr, "c_client: %s\n", what);
  return 1;
}

/* "HH:MM:SS, Www, Mmm dd, yy" */
static int IsTimeText(const char* s, size_t n) {
  static const char kShape[] = "99:99:99, AAA, AAA 99, 99";
  size_t i;
  if (n != sizeof(kShape) - 1) return 0;
  for (i = 0; i < n; ++i) {
    const char c = s[i];
    if (kShape[i] == '9' && (c < '0' || c > '9')) return 0;
    if (kShape[i] == 'A' && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
    if (kShape[i] != '9' && kShape[i] != 'A' && c != kShape[i]) return 0;
  }
  return 1;
}

/* One line: time TAB "tid-"N TAB PROCESS_NAME "-"PID TAB message CR LF. */
static int CheckLine(const char* line, size_t length, const char* message, long pid) {
  char prefix[64];
  const char* tab1 = memchr(line, '\t', length);
  const char* tab2;
  const char* tab3;
  size_t rest;
  if (tab1 == NULL || !IsTimeText(line, (size_t)(tab1 - line))) return 0;
  if (strncmp(tab1 + 1, "tid-", 4) != 0) return 0;
  tab2 = tab1 + 5;
  if (*tab2 < '0' || *tab2 > '9') return 0;
  while (*tab2 >= '0' && *tab2 <= '9') ++tab2;
  if (*tab2 != '\t') return 0;
  snprintf(prefix, sizeof(prefix), PROCESS_NAME "-%ld\t", pid);
  if (strncmp(tab2 + 1, prefix, strlen(prefix)) != 0) return 0;
  tab3 = tab2 + 1 + strlen(prefix);
  rest = length - (size_t)(tab3 - line);
  return rest == strlen(message) + 2 && strncmp(tab3, message, strlen(message)) == 0 &&
         tab3[rest - 2] == '\r' && tab3[rest - 1] == '\n';
}

static int CheckLog(const char* tmp) {
  char path[1024];
  static char text[1 << 16];
  size_t size;
  size_t i;
  const char* start = NULL;
  const char* p;
  FILE* file;
  snprintf(path, sizeof(path), "%s/Log/qelwlanapi.log", tmp);
  file = fopen(path, "rb");
  if (file == NULL) return Fail("no log file");
  size = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[size] = 0;
  /* The lines of this run start at its own (the last) banner line. */
  for (p = strstr(text, kExpected[0]); p != NULL; p = strstr(p + 1, kExpected[0])) start = p;
  if (start == NULL) return Fail("no banner");
  while (start > text && start[-1] != '\n') --start;
  printf("log lines of this process:\n%s", start);
  for (i = 0; i < EXPECTED_LINES; ++i) {
    const char* end = strchr(start, '\n');
    if (end == NULL) return Fail("log ends early");
    if (!CheckLine(start, (size_t)(end - start + 1), kExpected[i], (long)getpid())) {
      fprintf(stderr, "c_client: line %u differs from \"%s\"\n", (unsigned)i, kExpected[i]);
      return 1;
    }
    start = end + 1;
  }
  if (*start != 0) return Fail("unexpected lines after QelWlanDeinitialize");
  return 0;
}

int main(void) {
  uint32_t negotiated = 0;
  QELWLAN_HANDLE handle = NULL;
  const char* tmp = getenv("TMP");
  if (QelWlanInitialize(QELWLAN_VERSION_1, &negotiated) != QELWLANERR_OK || negotiated != 1) {
    return Fail("QelWlanInitialize");
  }
  if (QelWlanOpen(kDefaultInterface, &handle) != QELWLANERR_OK || handle == NULL) {
    return Fail("QelWlanOpen");
  }
  if (QelWlanClose(handle) != QELWLANERR_OK) return Fail("QelWlanClose");
  if (QelWlanDeinitialize() != QELWLANERR_OK) return Fail("QelWlanDeinitialize");
  printf("c_client: initialise, open, close, deinitialise: QELWLANERR_OK\n");
  return tmp != NULL ? CheckLog(tmp) : 0;
}
