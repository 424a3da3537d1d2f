// Zero-filled objects on the process heap.
#pragma once

#include <new>

#include "platform/win32.h"

namespace qel::wlanapi {

template <typename T>
T* HeapNew() {
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(T));
  return block != nullptr ? new (block) T{} : nullptr;
}

template <typename T>
void HeapDelete(T* object) {
  if (object == nullptr) return;
  // HeapNew builds the object with placement new, so its destructor must be called by hand before
  // HeapFree returns the raw block.
  object->~T();
  HeapFree(GetProcessHeap(), 0, object);
}

}  // namespace qel::wlanapi
