/* Finds and handles a top-level window by its title, for tests of programs
 * that show a message box under Wine.
 *   window_check wait <title> <ms>  waits until a visible window with that
 *                                   title exists; prints "text: <text of its
 *                                   static controls>" and "rect: x y w h"
 *   window_check count <title>      prints "count: <visible windows>"
 *   window_check close <title>      presses the window's OK button
 * Exit code 0 when the window was found (count: always), 1 otherwise. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  const char* title;
  HWND found;
  int count;
} Search;

static BOOL CALLBACK OnTopLevel(HWND window, LPARAM param) {
  Search* search = (Search*)param;
  char title[256];
  if (!IsWindowVisible(window)) return TRUE;
  if (GetWindowTextA(window, title, (int)sizeof(title)) <= 0) return TRUE;
  if (strcmp(title, search->title) != 0) return TRUE;
  if (search->found == NULL) search->found = window;
  ++search->count;
  return TRUE;
}

static Search Find(const char* title) {
  Search search = {title, NULL, 0};
  EnumWindows(OnTopLevel, (LPARAM)&search);
  return search;
}

static BOOL CALLBACK OnChild(HWND child, LPARAM param) {
  char class_name[64];
  char text[512];
  (void)param;
  if (GetClassNameA(child, class_name, (int)sizeof(class_name)) > 0 &&
      _stricmp(class_name, "Static") == 0 && GetWindowTextA(child, text, (int)sizeof(text)) > 0) {
    printf("text: %s\n", text);
  }
  return TRUE;
}

int main(int argc, char** argv) {
  Search search;
  if (argc < 3) return 2;
  if (strcmp(argv[1], "count") == 0) {
    printf("count: %d\n", Find(argv[2]).count);
    return 0;
  }
  if (strcmp(argv[1], "wait") == 0 && argc == 4) {
    const DWORD limit = (DWORD)strtoul(argv[3], NULL, 10);
    const DWORD start = GetTickCount();
    RECT rect;
    for (;;) {
      search = Find(argv[2]);
      if (search.found != NULL) break;
      if (GetTickCount() - start > limit) {
        printf("no window titled \"%s\"\n", argv[2]);
        return 1;
      }
      Sleep(50);
    }
    EnumChildWindows(search.found, OnChild, 0);
    GetWindowRect(search.found, &rect);
    printf("rect: %ld %ld %ld %ld\n", (long)rect.left, (long)rect.top,
           (long)(rect.right - rect.left), (long)(rect.bottom - rect.top));
    return 0;
  }
  if (strcmp(argv[1], "close") == 0) {
    HWND button;
    search = Find(argv[2]);
    if (search.found == NULL) return 1;
    /* As the OK button does when it is pressed. */
    button = GetDlgItem(search.found, IDOK);
    return PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)button) ? 0 : 1;
  }
  return 2;
}
