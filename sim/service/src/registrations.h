// The contexts of programs' notification registrations in the world.
//
// Ownership rule: the world holds only a registration's number as its
// callback context, never a pointer into a connection. Forward looks the
// number up here and reaches the connection through a weak reference. An
// entry goes when its handle closes or its connection is cleaned up; a
// number without an entry (or whose connection is gone) delivers nothing. So
// whatever the world keeps, and whenever its notification thread runs,
// nothing of a connection is reachable after the connection is freed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/posix/wlanapi.h"

namespace qel::sim::service {

class Connection;

class Registrations {
 public:
  // The one table of the process; never destroyed, since the world's
  // notification thread may run until the process ends.
  static Registrations& Instance();

  std::uint64_t Add(const std::shared_ptr<Connection>& connection, std::uint64_t handle);
  void Remove(std::uint64_t number);
  std::size_t Size() const;

  // The callback the service registers for every program: the event goes
  // to the queue of the connection that the context's number names.
  static void WINAPI Forward(PWLAN_NOTIFICATION_DATA data, PVOID context);

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    std::uint64_t handle = 0;
  };
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace qel::sim::service
