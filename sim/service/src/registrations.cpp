/*
 * Maps numbers to connections for the notification callback. Add hands out a number, Forward gets
 * it back as the context pointer, and after Remove a lookup finds nothing.
 */
#include "registrations.h"

#include "connection.h"

namespace qel::sim::service {

Registrations& Registrations::Instance() {
  static auto* const table = new Registrations();
  return *table;
}

std::uint64_t Registrations::Add(const std::shared_ptr<Connection>& connection,
                                 std::uint64_t handle) {
  std::lock_guard lock(mu_);
  // Counts up without reuse, so a late callback with a removed number cannot reach a newer entry.
  const std::uint64_t number = next_++;
  entries_[number] = Entry{connection, handle};
  return number;
}

void Registrations::Remove(std::uint64_t number) {
  std::lock_guard lock(mu_);
  entries_.erase(number);
}

std::size_t Registrations::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void WINAPI Registrations::Forward(PWLAN_NOTIFICATION_DATA data, PVOID context) {
  Registrations& table = Instance();
  std::shared_ptr<Connection> connection;
  std::uint64_t handle = 0;
  {
    std::lock_guard lock(table.mu_);
    const auto it = table.entries_.find(reinterpret_cast<std::uintptr_t>(context));
    if (it == table.entries_.end()) return;
    connection = it->second.connection.lock();
    handle = it->second.handle;
  }
  // Runs outside the table's lock; the shared pointer keeps the connection alive through the call.
  if (connection) connection->QueueEvent(handle, data);
}

}  // namespace qel::sim::service
