// One simulated machine of the world: its adapters, its network adapters as
// IP Helper lists them, its device nodes, and the sink that tags its
// adapters' notifications with the host, so that only its programs get them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/device_tree.h"
#include "sim/medium.h"
#include "sim/network_adapter.h"
#include "sim/notification.h"

namespace qel::sim {

class HostNotifications final : public NotificationSink {
 public:
  HostNotifications(NotificationSink* service, std::size_t host) : service_(service), host_(host) {}
  void Post(Notification notification) override {
    notification.host = host_;
    service_->Post(std::move(notification));
  }

 private:
  NotificationSink* const service_;
  const std::size_t host_;
};

struct Host final : HostSystem {
  Host(NotificationSink* service, std::size_t position)
      : index(position), notifications(service, position) {}

  const std::size_t index;
  HostNotifications notifications;
  // Guarded by the world's lock.
  std::string name;
  std::vector<std::shared_ptr<Adapter>> adapters;
  DeviceTree devices;

  // The network adapter list has a lock of its own: the medium adds and
  // removes group connections without the world's lock.
  mutable std::mutex netMu;
  std::vector<NetworkAdapter> network;
  std::uint32_t nextIfIndex = 10;
  std::uint32_t growAdapters = 0;
  std::uint32_t growCalls = 0;
  std::uint64_t grown = 0;

  // With netMu held.
  void AppendNetworkAdapterLocked(NetworkAdapter adapter);

  void AddNetworkAdapter(NetworkAdapter adapter) override;
  void RemoveNetworkAdapter(const std::string& adapterName) override;
  void AddDeviceNode(DeviceNode node) override;
  void RemoveDeviceNode(const std::string& instanceId) override;
};

}  // namespace qel::sim
