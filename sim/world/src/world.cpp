#include "sim/world.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>

#include "sim/scenario.h"
#include "sim/frames.h"
#include "sim/guid_text.h"
#include "sim/ihv_service.h"
#include "sim/vendor_elements.h"

namespace qel::sim {

World& World::Instance() {
  // Never destroyed: the notification thread and client callbacks may still
  // run while the process ends.
  static World* const world = new World();
  return *world;
}

World::World() {
  if (const char* path = std::getenv("QEL_TRACE"); path != nullptr && *path != '\0') {
    std::string error;
    if (!trace_.OpenFile(path, &error))
      std::cerr << "qelsim: QEL_TRACE " << path << ": " << error << "; no trace is written\n";
  }
  std::string text(DefaultScenarioText());
  ScenarioData data;
  if (const char* path = std::getenv("QEL_SCENARIO"); path != nullptr && *path != '\0') {
    // Reset goes back to this text, not to the file as it may be by then.
    if (!ReadScenarioFile(path, &text, &startupError_) || !ParseScenario(text, &data, &startupError_))
      startupError_ = std::string(path) + ": " + startupError_;
  } else if (!ParseScenario(text, &data, &startupError_)) {
    startupError_ = "the embedded default scenario: " + startupError_;
  }
  startupScenario_ = text;
  if (!startupError_.empty()) {
    // A broken scenario leaves an empty world, so every call fails visibly
    // instead of running against something the user did not ask for.
    std::cerr << "qelsim: " << startupError_ << "\n";
    startupScenario_ = R"({"adapters": []})";
    data = ScenarioData{};
  }
  std::lock_guard lock(mu_);
  Apply(data);
}

void World::Apply(const ScenarioData& data) {
  std::vector<std::shared_ptr<Adapter>> adapters;
  for (const AdapterSpec& spec : data.adapters) {
    auto adapter = std::make_shared<Adapter>(spec.guid, spec.mac, &service_);
    for (const VariableSpec& v : spec.variables) {
      adapter->SetVariable(v.name, v.value);
      adapter->ConstrainVariable(v.name, v.fixedSize, v.readOnly);
    }
    for (const BsscfgVariableSpec& b : spec.bsscfgVariables)
      adapter->SetBsscfgVariable(b.bsscfg, b.name, b.value);
    for (const FaultRule& rule : spec.faults) adapter->AddFault(rule);
    adapter->SetPeers(spec.peers);
    for (const auto& [mac, bsscfg] : spec.interfaces) adapter->AddInterface(mac, bsscfg);
    adapter->SetDiscoveryDuration(spec.discoveryDurationMs);
    adapter->Ihv().Configure(spec.ihvService);
    adapter->Frames().SetSchedule(spec.frames);
    adapter->LinkParams().Apply(spec.linkParams);
    for (const auto& [bsscfg, station] : spec.stations) adapter->Stations().Add(bsscfg, station);
    for (const auto& [bsscfg, bss] : spec.joinedBss) adapter->Stations().Join(bsscfg, bss);
    std::map<std::uint32_t, std::vector<VendorElement>> vendorElements;
    for (const VendorElementSpec& e : spec.vendorElements)
      vendorElements[e.bsscfg].push_back(e.element);
    for (auto& [bsscfg, list] : vendorElements)
      adapter->VendorElements().SetElements(bsscfg, std::move(list));
    adapters.push_back(std::move(adapter));
  }
  adapters_ = std::move(adapters);

  network_.clear();
  nextIfIndex_ = 10;
  std::vector<bool> placed(data.adapters.size(), false);
  for (const NetworkEntrySpec& entry : data.networkAdapters) {
    if (entry.wirelessAdapter) {
      placed[*entry.wirelessAdapter] = true;
      AppendNetworkAdapterLocked(
          WirelessNetworkAdapter(data.adapters[*entry.wirelessAdapter], *entry.wirelessAdapter));
    } else {
      AppendNetworkAdapterLocked(entry.adapter);
    }
  }
  for (std::size_t i = 0; i < data.adapters.size(); ++i) {
    if (!placed[i]) AppendNetworkAdapterLocked(WirelessNetworkAdapter(data.adapters[i], i));
  }
  growAdapters_ = data.growAdapters;
  growCalls_ = data.growCalls;
  service_.ClearFaults();
  for (const ServiceFaultRule& rule : data.serviceFaults) service_.AddFault(rule);
  devices_.SetNodes(data.deviceNodes);
}

void World::Reset() {
  ScenarioData data;
  std::string error;
  std::lock_guard lock(mu_);
  if (!ParseScenario(startupScenario_, &data, &error)) data = ScenarioData{};
  Apply(data);
  trace_.Clear();
  std::lock_guard alloc(allocMu_);
  failAllocationIn_ = -1;
}

bool World::LoadScenarioText(std::string_view json, std::string* error) {
  ScenarioData data;
  if (!ParseScenario(json, &data, error)) return false;
  std::lock_guard lock(mu_);
  Apply(data);
  return true;
}

bool World::LoadScenarioFile(const std::string& path, std::string* error) {
  ScenarioData data;
  if (!qel::sim::LoadScenarioFile(path, &data, error)) return false;
  std::lock_guard lock(mu_);
  Apply(data);
  return true;
}

Adapter& World::AddAdapter(const GUID& guid, MacAddress mac) {
  std::lock_guard lock(mu_);
  for (const auto& a : adapters_) {
    if (a->Guid() == guid) throw std::invalid_argument("an adapter with this GUID exists");
  }
  adapters_.push_back(std::make_shared<Adapter>(guid, mac, &service_));
  AdapterSpec spec;
  spec.guid = guid;
  spec.mac = mac;
  AppendNetworkAdapterLocked(WirelessNetworkAdapter(spec, adapters_.size() - 1));
  return *adapters_.back();
}

void World::AppendNetworkAdapterLocked(NetworkAdapter adapter) {
  if (adapter.address.size() > kMaxPhysicalAddress)
    throw std::invalid_argument("a physical address has at most 8 bytes");
  if (adapter.ifIndex == 0) adapter.ifIndex = nextIfIndex_++;
  network_.push_back(std::move(adapter));
}

void World::AddNetworkAdapter(NetworkAdapter adapter) {
  std::lock_guard lock(mu_);
  AppendNetworkAdapterLocked(std::move(adapter));
}

std::vector<NetworkAdapter> World::NetworkAdapters() const {
  std::lock_guard lock(mu_);
  return network_;
}

void World::GrowAdapterList(std::uint32_t adapters, std::uint32_t calls) {
  std::lock_guard lock(mu_);
  growAdapters_ = adapters;
  growCalls_ = calls;
}

std::vector<NetworkAdapter> World::NetworkAdaptersForQuery() {
  std::lock_guard lock(mu_);
  if (growCalls_ > 0) {
    --growCalls_;
    for (std::uint32_t i = 0; i < growAdapters_; ++i) {
      // A hot-plugged virtual adapter with a GUID of its own.
      ++grown_;
      GUID g{};
      g.Data1 = 0x7E570000u + static_cast<std::uint32_t>(grown_ & 0xFFFF);
      g.Data2 = 0x1D2E;
      g.Data3 = 0x4F30;
      for (std::size_t k = 0; k < 8; ++k) g.Data4[k] = static_cast<std::uint8_t>(grown_ >> (8 * k));
      NetworkAdapter n;
      n.name = FormatGuid(g);
      n.address = {0x02, 0x50, 0x00, static_cast<std::uint8_t>(grown_ >> 16),
                   static_cast<std::uint8_t>(grown_ >> 8), static_cast<std::uint8_t>(grown_)};
      n.description = u"Virtual Network Adapter";
      n.friendlyName = u"Virtual Ethernet";
      n.ifType = 6;  // IF_TYPE_ETHERNET_CSMACD
      AppendNetworkAdapterLocked(std::move(n));
    }
  }
  return network_;
}

std::shared_ptr<Adapter> World::FindAdapterShared(const GUID& guid) {
  std::lock_guard lock(mu_);
  for (const auto& a : adapters_) {
    if (a->Guid() == guid) return a;
  }
  return nullptr;
}

Adapter* World::FindAdapter(const GUID& guid) { return FindAdapterShared(guid).get(); }

Adapter& World::DefaultAdapter() {
  std::lock_guard lock(mu_);
  if (adapters_.empty()) throw std::logic_error("the simulated world has no adapter");
  return *adapters_.front();
}

std::vector<std::shared_ptr<Adapter>> World::Adapters() const {
  std::lock_guard lock(mu_);
  return adapters_;
}

std::string World::StartupError() const {
  std::lock_guard lock(mu_);
  return startupError_;
}

void World::FailWlanAllocation(long nth) {
  std::lock_guard lock(allocMu_);
  failAllocationIn_ = nth > 0 ? nth : -1;
}

std::uint64_t World::WlanAllocationCount() const {
  std::lock_guard lock(allocMu_);
  return allocations_;
}

std::size_t World::OutstandingWlanAllocations() const {
  std::lock_guard lock(allocMu_);
  return liveBlocks_.size();
}

void* World::AllocateWlanMemory(DWORD size) {
  std::lock_guard lock(allocMu_);
  ++allocations_;
  if (failAllocationIn_ > 0 && --failAllocationIn_ == 0) {
    failAllocationIn_ = -1;
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) liveBlocks_.insert(block);
  return block;
}

void World::FreeWlanMemory(void* block) {
  if (block == nullptr) return;
  std::lock_guard lock(allocMu_);
  // Only blocks of this allocator are freed; anything else is left alone
  // rather than corrupting the heap.
  if (liveBlocks_.erase(block) > 0) std::free(block);
}

}  // namespace qel::sim
