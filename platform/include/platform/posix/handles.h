// The process's table of kernel object handles. Every object a HANDLE names
// (files here; other kinds may join) derives from KernelObject; CloseHandle
// removes it from the table, and the object ends when its last user lets go,
// so a handle closed on one thread never leaves another with a dangling object.
#pragma once

#include <memory>

#include "platform/posix/wintypes.h"

namespace qel::platform {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
};

// A new, unique handle for the object (never null or INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a live handle, or null.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Takes the handle out of the table; false when it was not live.
bool RemoveHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace qel::platform
