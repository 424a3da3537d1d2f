/* Stands in for a program that the launcher starts (the adapter's installer,
 * or a program it must never start). Appends one line to the file named by
 * QEL_SETUP_RECORD: its own path, its current directory and its command
 * line, separated by '|'. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
  char module[MAX_PATH * 2] = {0};
  char directory[MAX_PATH * 2] = {0};
  const char* record = getenv("QEL_SETUP_RECORD");
  FILE* file;
  if (record == NULL) return 2;
  GetModuleFileNameA(NULL, module, (DWORD)sizeof(module));
  GetCurrentDirectoryA((DWORD)sizeof(directory), directory);
  file = fopen(record, "ab");
  if (file == NULL) return 3;
  fprintf(file, "%s|%s|%s\n", module, directory, GetCommandLineA());
  fclose(file);
  return 0;
}
