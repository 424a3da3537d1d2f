// Handle table: handles are small numbers, never reused while the process
// lives, so a stale handle cannot reach a newer object.
#include "platform/posix/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qel::platform {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = 0x1000;  // clear of null and of small integers
};

Table& TheTable() {
  static Table* table = new Table;  // outlives static destructors of other objects
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  const std::uintptr_t value = table.next;
  table.next += 4;  // Windows handles are multiples of four
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == table.objects.end() ? nullptr : found->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == table.objects.end()) return false;
  doomed = std::move(found->second);
  table.objects.erase(found);
  return true;
}

}  // namespace qel::platform
