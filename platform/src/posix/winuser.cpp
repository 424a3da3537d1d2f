// A terminal stand-in for the message box: the box is the text on standard
// error, the OK button is a line on standard input.
#include "platform/posix/winuser.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/errors.h"

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Consumes one line (or everything up to the end) of standard input, one
// byte at a time so that nothing beyond the line is taken from a caller
// that shares the input.
void WaitForLine() {
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace

int MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type) {
  if ((type & MB_TYPEMASK) != MB_OK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string box = "[";
  box += caption != nullptr ? caption : "Error";
  box += "] ";
  box += text != nullptr ? text : "";
  box += "\n[OK] ";
  WriteAll(STDERR_FILENO, box);
  WaitForLine();
  WriteAll(STDERR_FILENO, "\n");
  return IDOK;
}

void InitCommonControls() {}
