// The one process-wide simulated world: its machines (hosts) with their
// adapters, network adapters and device nodes, the medium between them, the
// Native Wi-Fi service, the trace, and the allocator of Native Wi-Fi.
// Created on first use from the scenario file named by QEL_SCENARIO, or from
// the embedded default scenario. Thread-safe.
//
// A platform call sees one host: the calling thread's (HostScope, which the
// service sets around the requests of a program), else the process's host
// (QEL_SIM_HOST, default the first). The adapter, network adapter and device
// functions below act on that host. A scenario without "hosts" has one host.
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
#include "sim/medium.h"
#include "sim/network_adapter.h"
#include "sim/trace.h"
#include "sim/wlan_service.h"

namespace qel::sim {

struct ScenarioData;
struct Host;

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
  DeviceTree& Devices();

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

  // Makes the calling thread's platform calls act on the host `name` until
  // the scope ends (an unknown name: on no host, so the calls see nothing).
  class HostScope {
   public:
    explicit HostScope(const std::string& name);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

   private:
    std::size_t previous_;
    std::string previousName_;
  };

  std::vector<std::string> HostNames() const;
  bool HasHost(const std::string& name) const;
  // The host the calling thread acts on ("" when none).
  std::string CurrentHostName() const;
  // "unknown host "x" (hosts: a, b)".
  std::string UnknownHostError(const std::string& name) const;
  // Why QEL_SIM_HOST names no host of the start-up scenario ("" when it does).
  std::string HostError() const;
  // The process's host from now on; false (and nothing changes) when no
  // host has that name.
  bool SetProcessHost(const std::string& name);

  Medium& GetMedium() { return medium_; }
  // The hosts as `sim status` lists them: a JSON array of objects with
  // name, position, device name, adapters, range and the groups; the service
  // adds each program's host.
  std::string HostsStatusJson() const;

 private:
  World();
  void Apply(const ScenarioData& data);  // with mu_ held
  Host* CurrentHostLocked() const;

  mutable std::mutex mu_;
  WlanService service_;
  Trace trace_;
  std::string startupScenario_;
  std::string startupError_;
  std::string hostError_;
  // Hosts are never destroyed (a reload reuses them by position), so a
  // reference to one stays valid; the first hostCount_ are the world's.
  std::vector<std::unique_ptr<Host>> hosts_;
  std::size_t hostCount_ = 0;
  bool namedHosts_ = false;  // the scenario has "hosts": the trace names them
  std::string processHost_;
  DeviceTree noDevices_;  // what a thread on no host sees
  Medium medium_;

  mutable std::mutex allocMu_;
  long failAllocationIn_ = -1;
  std::uint64_t allocations_ = 0;
  std::set<void*> liveBlocks_;
};

}  // namespace qel::sim
