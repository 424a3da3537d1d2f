// InterlockedIncrement and the shared data section of a program image.
//
// On Windows a variable placed in a section marked "shared" is one variable
// for every running copy of the same program file, and the section starts
// again from its image value once no copy has it mapped. Here a
// SharedSection<T> stands for such a variable:
//
//   static SharedSection<LONG> g_counter("Shared", -1);
//   InterlockedIncrement(g_counter.Get());
//
// It maps a small file with MAP_SHARED. The file is keyed by the identity of
// the running executable (device and inode of /proc/self/exe) and by the
// section name, and lives in a per-user runtime folder: $XDG_RUNTIME_DIR when
// it is an absolute folder owned by the user and closed to others, otherwise
// /tmp/qel-<uid> (created 0700; refused unless owned by the user, closed to
// others and not a link). Liveness is a lock, so it holds after a crash or a
// kill: every copy holds a shared flock on the section file until it exits.
// A starting copy serialises on an exclusive flock of a guard file; under it,
// a non-blocking exclusive flock on the section file succeeds only when no
// other copy lives, and then the section is reset to its image value; the
// copy then downgrades to a shared lock and releases the guard.
//
// Differences from a real image section: copies of the program file (other
// inode) have separate sections, while hard links share one; when the section
// cannot be set up (no usable runtime folder, no file), the variable falls
// back to process-private memory with its image value and a warning on stderr.
#pragma once

#include <cstddef>
#include <string>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

// Atomically adds one to *addend and returns the new value. Atomic across
// processes when *addend lies in shared memory.
LONG InterlockedIncrement(LONG volatile* addend);

namespace qel::platform {

// Maps the section `name` of the running executable, `size` bytes; a copy
// that finds no other copy alive fills it with `image`. Never returns null
// (see the fallback above). The mapping and its lock last until the process
// ends.
void* MapSharedSection(const char* name, const void* image, std::size_t size);

// The section file of `name` for the running executable, or an empty string
// when no runtime folder can be used. For diagnostics and tests.
std::string SharedSectionPath(const char* name);

}  // namespace qel::platform

template <typename T>
class SharedSection {
 public:
  SharedSection(const char* name, T imageValue)
      : value_(static_cast<T*>(qel::platform::MapSharedSection(name, &imageValue, sizeof(T)))) {}
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  T volatile* Get() const { return value_; }

 private:
  T* value_;
};
