// The one process-wide simulated world: the adapters and their driver, the
// Native Wi-Fi service, the trace, and the allocator of Native Wi-Fi.
// Created on first use from the scenario file named by QEL_SCENARIO, or from
// the embedded default scenario. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/adapter.h"
#include "sim/device_tree.h"
#include "sim/network_adapter.h"
#include "sim/trace.h"
#include "sim/wlan_service.h"

namespace qel::sim {

struct ScenarioData;

class World {
 public:
  static World& Instance();

  // Back to the start-up scenario: adapters, variables, faults (driver and
  // service), trace, allocation failure rule. Open client handles and their
  // registrations stay valid.
  void Reset();

  // Replace the adapters (and everything else the scenario names) with those
  // of a scenario. On an error the world is unchanged and *error says where.
  bool LoadScenarioText(std::string_view json, std::string* error);
  bool LoadScenarioFile(const std::string& path, std::string* error);

  Adapter& AddAdapter(const GUID& guid, MacAddress mac);
  Adapter* FindAdapter(const GUID& guid);
  std::shared_ptr<Adapter> FindAdapterShared(const GUID& guid);
  // The first adapter; throws std::logic_error when the world has none.
  Adapter& DefaultAdapter();
  std::vector<std::shared_ptr<Adapter>> Adapters() const;

  Trace& GetTrace() { return trace_; }
  WlanService& Service() { return service_; }
  // The device nodes that SetupAPI enumerates.
  DeviceTree& Devices() { return devices_; }

  // The n-th WlanAllocateMemory from now (1: the next) fails; -1: none.
  void FailWlanAllocation(long nth);
  std::uint64_t WlanAllocationCount() const;
  // Blocks from WlanAllocateMemory not yet given back to WlanFreeMemory.
  std::size_t OutstandingWlanAllocations() const;
  void* AllocateWlanMemory(DWORD size);
  void FreeWlanMemory(void* block);

  // The system's network adapters as IP Helper lists them, in order. Every
  // wireless adapter is one of them (its GUID text as name, its MAC as
  // physical address) unless the scenario placed it elsewhere in the list.
  void AddNetworkAdapter(NetworkAdapter adapter);
  std::vector<NetworkAdapter> NetworkAdapters() const;
  // Each of the next `calls` GetAdaptersAddresses calls first adds `adapters`
  // more network adapters to the list, so that a caller's retry with the size
  // it was told is still too small.
  void GrowAdapterList(std::uint32_t adapters, std::uint32_t calls);
  // For GetAdaptersAddresses: applies the growth rule, then gives the list.
  std::vector<NetworkAdapter> NetworkAdaptersForQuery();

  // Why the start-up scenario could not be loaded ("" when it was).
  std::string StartupError() const;

  static std::string_view DefaultScenarioText();
  static const GUID& DefaultAdapterGuid();

 private:
  World();
  void Apply(const ScenarioData& data);  // with mu_ held
  void AppendNetworkAdapterLocked(NetworkAdapter adapter);

  mutable std::mutex mu_;
  WlanService service_;
  Trace trace_;
  DeviceTree devices_;
  std::string startupScenario_;
  std::string startupError_;
  std::vector<std::shared_ptr<Adapter>> adapters_;
  std::vector<NetworkAdapter> network_;
  std::uint32_t nextIfIndex_ = 10;
  std::uint32_t growAdapters_ = 0;
  std::uint32_t growCalls_ = 0;
  std::uint64_t grown_ = 0;

  mutable std::mutex allocMu_;
  long failAllocationIn_ = -1;
  std::uint64_t allocations_ = 0;
  std::set<void*> liveBlocks_;
};

}  // namespace qel::sim
