// Keeps the thread's last error across code that makes other system calls.
//
// A failed driver request hands its Windows error to DecodeDriverResult
// through the thread's last error (transport result -4). Anything that runs
// between the two (freeing the request block or the caller's buffers, a log
// line) may itself set the last error on Windows, so such code keeps the
// caller's value with this guard.
#pragma once

#include "platform/win32.h"

namespace qel::wlanapi {

class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

}  // namespace qel::wlanapi
