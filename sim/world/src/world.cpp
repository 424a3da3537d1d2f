/*
 * Keeps the simulated world of one process: hosts with their adapters, network entries and device
 * nodes, plus the medium, service and trace they share. A scenario is parsed first and then put in
 * place by Apply, which start-up, Reset and the load methods have in common. Lookups go through
 * the calling thread's current host, so one call can answer differently on two threads. mu_ guards
 * the host list and the names; a host's netMu, taken after mu_ where both are needed, guards its
 * network entries. Allocation bookkeeping has its own allocMu_.
 */
#include "sim/world.h"

#include <algorithm>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "platform/settings.h"
#include "sim/say.h"
#include "sim/scenario.h"
#include "sim/frames.h"
#include "sim/guid_text.h"
#include "sim/ihv_service.h"
#include "sim/vendor_elements.h"
#include "host.h"

namespace qel::sim {

World& World::Instance() {
  // Never destroyed: the notification thread and client callbacks may still
  // run while the process ends.
  static World* const world = new World();
  return *world;
}

namespace {

// The name a thread's trace records give for their host.
thread_local std::string threadHostName;
// True while a HostScope is open on this thread; it tells a thread that is on a host by scope from
// one that follows the process.
thread_local bool threadHostScoped = false;

// A name that is not a host's, as an error message quotes it: a host name is
// printable ASCII, so any other byte is written as \xHH and none reaches a
// terminal as a control byte.
std::string QuotedName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kDigits. Byte
    // 0xe9 gives the digits 14 and 9, written \xe9.
    const auto byte = static_cast<unsigned char>(c);
    // Backslash and quote are escaped too, so a name can neither end the quotes early nor pass for
    // an escape.
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0f];
    }
  }
  return out + "\"";
}

}  // namespace

World::World() {
  if (const auto path = platform::SettingIfSet("QEL_TRACE")) {
    std::string error;
    if (!trace_.OpenFile(*path, &error))
      Say("QEL_TRACE " + *path + ": " + error + "; no trace is written");
  }
  std::string text(DefaultScenarioText());
  ScenarioData data;
  if (const auto path = platform::SettingIfSet("QEL_SCENARIO")) {
    // Reset goes back to this text, not to the file as it may be by then.
    if (!ReadScenarioFile(*path, &text, &startupError_) || !ParseScenario(text, &data, &startupError_))
      startupError_ = ScenarioFileError(*path, startupError_);
  } else if (!ParseScenario(text, &data, &startupError_)) {
    startupError_ = "the embedded default scenario: " + startupError_;
  }
  startupScenario_ = text;
  if (!startupError_.empty()) {
    // A broken scenario leaves an empty world, so every call fails visibly
    // instead of running against something the user did not ask for.
    Say(startupError_);
    // Reset parses this text again, so it must be one that parses; the broken text would not.
    startupScenario_ = R"({"adapters": []})";
    // A failed parse may have filled part of data.
    data = ScenarioData{};
  }
  std::lock_guard lock(mu_);
  Apply(data);
  // Looked up after Apply, because the names to compare with are in hosts_ only then.
  if (const auto setting = platform::SettingIfSet("QEL_SIM_HOST")) {
    const std::string& host = *setting;
    bool known = false;
    for (std::size_t i = 0; i < hostCount_; ++i) {
      if (hosts_[i]->name == host) {
        known = true;
        processHost_ = host;
        service_.SetProcessHost(i);
      }
    }
    if (!known) {
      std::string list;
      for (std::size_t i = 0; i < hostCount_; ++i) list += (list.empty() ? "" : ", ") + hosts_[i]->name;
      hostError_ = "QEL_SIM_HOST " + QuotedName(host) + ": unknown host (hosts: " + list + ")";
      Say(hostError_);
      // The process is on no host: its calls see no adapter.
      processHost_.clear();
      service_.SetProcessHost(WlanService::kNoHost);
    }
  }
  trace_.SetDefaultHost(namedHosts_ ? processHost_ : std::string());
}

// The caller holds netMu. An ifIndex of 0 means not yet numbered and takes the next free count;
// any other value is kept and does not advance the counter. An address that is too long throws
// before the list changes.
void Host::AppendNetworkAdapterLocked(NetworkAdapter adapter) {
  if (adapter.address.size() > kMaxPhysicalAddress)
    throw std::invalid_argument("a physical address has at most 8 bytes");
  if (adapter.ifIndex == 0) adapter.ifIndex = nextIfIndex++;
  network.push_back(std::move(adapter));
}

void Host::AddNetworkAdapter(NetworkAdapter adapter) {
  std::lock_guard lock(netMu);
  AppendNetworkAdapterLocked(std::move(adapter));
}

// Removes every entry of that name from the network list only; the host's wireless adapters stay,
// and a name without a match changes nothing.
void Host::RemoveNetworkAdapter(const std::string& adapterName) {
  std::lock_guard lock(netMu);
  std::erase_if(network, [&](const NetworkAdapter& n) { return n.name == adapterName; });
}

void Host::AddDeviceNode(DeviceNode node) { devices.AddNode(std::move(node)); }

void Host::RemoveDeviceNode(const std::string& instanceId) { devices.RemoveNode(instanceId); }

// Replaces the content of the world with data; the caller holds mu_. Host objects are reused and
// never destroyed, because the medium, the adapters and callers of Devices() hold addresses inside
// them. Going from three hosts to one leaves three objects in hosts_, two of them emptied, and
// hostCount_ at 1, so loops must stop at hostCount_ and not at hosts_.size().
void World::Apply(const ScenarioData& data) {
  const std::vector<HostSpec> specs = data.AllHosts();
  while (hosts_.size() < specs.size())
    hosts_.push_back(std::make_unique<Host>(&service_, hosts_.size()));
  // Adapters of hosts that the scenario no longer has leave the world.
  for (std::size_t i = specs.size(); i < hostCount_; ++i) {
    hosts_[i]->adapters.clear();
    std::lock_guard net(hosts_[i]->netMu);
    hosts_[i]->network.clear();
    hosts_[i]->devices.SetNodes({});
  }
  hostCount_ = specs.size();
  namedHosts_ = !data.hosts.empty();
  // Must come before the loop, which adds the new rules host by host; clearing later would drop
  // them.
  service_.ClearFaults();
  std::vector<MediumHost> medium;
  for (std::size_t h = 0; h < specs.size(); ++h) {
    const HostSpec& spec = specs[h];
    const HostContent& content = spec.content;
    Host& host = *hosts_[h];
    host.name = spec.name;
    // Built aside and shared by the host and the medium. A caller that still holds a shared_ptr to
    // an adapter of the earlier scenario keeps that object alive.
    std::vector<std::shared_ptr<Adapter>> adapters;
    for (const AdapterSpec& a : content.adapters) {
      auto adapter = std::make_shared<Adapter>(a.guid, a.mac, &host.notifications);
      for (const VariableSpec& v : a.variables) {
        adapter->SetVariable(v.name, v.value);
        adapter->ConstrainVariable(v.name, v.fixedSize, v.readOnly);
      }
      for (const BsscfgVariableSpec& b : a.bsscfgVariables)
        adapter->SetBsscfgVariable(b.bsscfg, b.name, b.value);
      for (const FaultRule& rule : a.faults) adapter->AddFault(rule);
      adapter->SetPeers(a.peers);
      for (const auto& [mac, bsscfg] : a.interfaces) adapter->AddInterface(mac, bsscfg);
      adapter->SetDiscoveryDuration(a.discoveryDurationMs);
      adapter->Ihv().Configure(a.ihvService);
      adapter->Frames().SetSchedule(a.frames);
      adapter->LinkParams().Apply(a.linkParams);
      for (const auto& [bsscfg, station] : a.stations) adapter->Stations().Add(bsscfg, station);
      for (const auto& [bsscfg, bss] : a.joinedBss) adapter->Stations().Join(bsscfg, bss);
      // SetElements takes the whole list of one bsscfg, so the elements are grouped first: entries
      // for 0, 1, 0 become two calls, the first with two elements in scenario order.
      std::map<std::uint32_t, std::vector<VendorElement>> vendorElements;
      for (const VendorElementSpec& e : a.vendorElements)
        vendorElements[e.bsscfg].push_back(e.element);
      for (auto& [bsscfg, list] : vendorElements)
        adapter->VendorElements().SetElements(bsscfg, std::move(list));
      adapters.push_back(std::move(adapter));
    }
    // A copy, since the local list is moved into the medium's host further down.
    host.adapters = adapters;

    {
      std::lock_guard net(host.netMu);
      host.network.clear();
      // Numbering restarts with each load, so a reset world hands out the same indices again.
      // Plain entries with ifIndex 0, 25, 0 get 10, 25, 11.
      host.nextIfIndex = 10;
      // The scenario may place a wireless adapter among the other network entries; those it does
      // not place follow at the end. With three adapters and the entries plain, wireless 1, the
      // order is plain, 1, 0, 2.
      std::vector<bool> placed(content.adapters.size(), false);
      for (const NetworkEntrySpec& entry : content.networkAdapters) {
        if (entry.wirelessAdapter) {
          placed[*entry.wirelessAdapter] = true;
          // The Locked form, as netMu is already held here and AddNetworkAdapter would take it
          // again.
          host.AppendNetworkAdapterLocked(WirelessNetworkAdapter(
              content.adapters[*entry.wirelessAdapter], *entry.wirelessAdapter));
        } else {
          host.AppendNetworkAdapterLocked(entry.adapter);
        }
      }
      for (std::size_t i = 0; i < content.adapters.size(); ++i) {
        if (!placed[i]) host.AppendNetworkAdapterLocked(WirelessNetworkAdapter(content.adapters[i], i));
      }
      host.growAdapters = content.growAdapters;
      host.growCalls = content.growCalls;
    }
    for (const ServiceFaultRule& rule : content.serviceFaults) service_.AddFault(rule, h);
    host.devices.SetNodes(content.deviceNodes);

    MediumHost m;
    m.name = spec.name;
    m.position = spec.position;
    m.identity = spec.identity;
    m.radio = spec.radio;
    m.adapters = std::move(adapters);
    m.system = &host;
    medium.push_back(std::move(m));
  }
  medium_.Configure(data.medium, std::move(medium));
  // Groups connect hosts of the medium, so Configure has to run first. A group that fails is
  // reported and the others are still tried.
  for (const GroupSpec& g : data.groups) {
    if (const std::string error = medium_.Connect(g); !error.empty())
      Say("group at start: " + error);
  }
  // Without a timer (the loop's thread refused) the timeline is dropped, said.
  if (const std::string error = medium_.SetTimeline(data.timeline); !error.empty())
    Say(error);
  // A process whose host the scenario no longer has stays on none.
  bool processHostKnown = processHost_.empty() && hostError_.empty();
  // processHost_ is kept even when no host matches, so a later scenario that has the name again
  // puts the process back on it.
  for (std::size_t i = 0; i < hostCount_; ++i) {
    if (hosts_[i]->name == processHost_) {
      service_.SetProcessHost(i);
      processHostKnown = true;
    }
  }
  // No host was asked for, so the first one is the default. In a world without hosts index 0 is
  // still out of range, and CurrentHostLocked gives null.
  if (processHost_.empty() && hostError_.empty()) service_.SetProcessHost(0);
  if (!processHostKnown) service_.SetProcessHost(WlanService::kNoHost);
  trace_.SetDefaultHost(namedHosts_ && hostCount_ > 0
                            ? (processHost_.empty() ? hosts_[0]->name : processHost_)
                            : std::string());
}

// The caller holds mu_. An index at or past hostCount_ gives null, which also hides emptied hosts
// of an earlier scenario.
Host* World::CurrentHostLocked() const {
  const std::size_t index = service_.CurrentHost();
  return index < hostCount_ ? hosts_[index].get() : nullptr;
}

// Goes back to the start-up text, whatever was loaded since. The trace is cleared last so that it
// keeps nothing recorded during the rebuild. A pending allocation failure is disarmed, but the
// allocation count and the live blocks stay, since clients may still hold those blocks.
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

// Parsing comes before the lock and Apply, so bad text leaves the world as it was. The text for
// Reset is not replaced.
bool World::LoadScenarioText(std::string_view json, std::string* error) {
  ScenarioData data;
  if (!ParseScenario(json, &data, error)) return false;
  std::lock_guard lock(mu_);
  Apply(data);
  return true;
}

bool World::LoadScenarioFile(const std::string& path, std::string* error) {
  ScenarioData data;
  // Qualified, because the plain name would find this member instead of the free function.
  if (!qel::sim::LoadScenarioFile(path, &data, error)) return false;
  std::lock_guard lock(mu_);
  Apply(data);
  return true;
}

// Works on the current host and throws if there is none or if that host already has the GUID. The
// world owns the adapter, so the reference must not be used after a reload unless a shared_ptr is
// held.
Adapter& World::AddAdapter(const GUID& guid, MacAddress mac) {
  std::shared_ptr<Adapter> added;
  std::string hostName;
  {
    std::lock_guard lock(mu_);
    Host* host = CurrentHostLocked();
    if (host == nullptr) throw std::logic_error("the calling thread is on no host");
    for (const auto& a : host->adapters) {
      if (a->Guid() == guid) throw std::invalid_argument("an adapter with this GUID exists");
    }
    added = std::make_shared<Adapter>(guid, mac, &host->notifications);
    host->adapters.push_back(added);
    AdapterSpec spec;
    spec.guid = guid;
    spec.mac = mac;
    // The index is the new adapter's place in the list, as in Apply.
    host->AddNetworkAdapter(WirelessNetworkAdapter(spec, host->adapters.size() - 1));
    hostName = host->name;
  }
  // Runs without mu_, so it uses only the name and pointer copied under the lock.
  medium_.AddAdapter(hostName, added);
  return *added;
}

void World::AddNetworkAdapter(NetworkAdapter adapter) {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr) throw std::logic_error("the calling thread is on no host");
  host->AddNetworkAdapter(std::move(adapter));
}

std::vector<NetworkAdapter> World::NetworkAdapters() const {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr) return {};
  std::lock_guard net(host->netMu);
  return host->network;
}

// Each of the next `calls` queries adds `adapters` entries, which stay: 2 and 3 give six more
// after three queries, then the list is stable.
void World::GrowAdapterList(std::uint32_t adapters, std::uint32_t calls) {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr) return;
  std::lock_guard net(host->netMu);
  host->growAdapters = adapters;
  host->growCalls = calls;
}

// Grows the list before copying it, so the answer already holds the new entries and a buffer sized
// from the query before can be too small. NetworkAdapters() reads without using up a growth step.
std::vector<NetworkAdapter> World::NetworkAdaptersForQuery() {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr) return {};
  std::lock_guard net(host->netMu);
  if (host->growCalls > 0) {
    --host->growCalls;
    for (std::uint32_t i = 0; i < host->growAdapters; ++i) {
      // A hot-plugged virtual adapter with a GUID of its own.
      const std::uint64_t grown = ++host->grown;
      GUID g{};
      g.Data1 = 0x7E570000u + static_cast<std::uint32_t>(grown & 0xFFFF);
      g.Data2 = 0x1D2E;
      g.Data3 = 0x4F30;
      // All 64 bits of the counter go in, low byte first, so GUIDs stay distinct when the 16 bits
      // in Data1 wrap. Count 0x0102 gives Data1 0x7E570102 and Data4 starting 02 01.
      for (std::size_t k = 0; k < 8; ++k) g.Data4[k] = static_cast<std::uint8_t>(grown >> (8 * k));
      NetworkAdapter n;
      n.name = FormatGuid(g);
      n.address = {0x02, 0x50, 0x00, static_cast<std::uint8_t>(grown >> 16),
                   static_cast<std::uint8_t>(grown >> 8), static_cast<std::uint8_t>(grown)};
      n.description = u"Virtual Network Adapter";
      n.friendlyName = u"Virtual Ethernet";
      n.ifType = 6;  // IF_TYPE_ETHERNET_CSMACD
      host->AppendNetworkAdapterLocked(std::move(n));
    }
  }
  return host->network;
}

std::shared_ptr<Adapter> World::FindAdapterShared(const GUID& guid) {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr) return nullptr;
  for (const auto& a : host->adapters) {
    if (a->Guid() == guid) return a;
  }
  return nullptr;
}

// The temporary shared_ptr ends here, so the pointer is good only while the world keeps the
// adapter; use FindAdapterShared to hold it across a reload.
Adapter* World::FindAdapter(const GUID& guid) { return FindAdapterShared(guid).get(); }

Adapter& World::DefaultAdapter() {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr || host->adapters.empty())
    throw std::logic_error("the simulated world has no adapter");
  return *host->adapters.front();
}

std::vector<std::shared_ptr<Adapter>> World::Adapters() const {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  if (host == nullptr) return {};
  return host->adapters;
}

// A thread on no host gets the shared noDevices_ tree, so there is a tree to refer to in either
// case.
DeviceTree& World::Devices() {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  return host != nullptr ? host->devices : noDevices_;
}

// Puts the calling thread on a host until the scope ends. The earlier state is saved so that
// scopes nest; an unknown name gives kNoHost, and calls then see no adapter.
World::HostScope::HostScope(const std::string& name)
    : previous_(WlanService::ThreadHost()), previousName_(threadHostName) {
  World& world = World::Instance();
  std::size_t index = WlanService::kNoHost;
  bool named = false;
  {
    std::lock_guard lock(world.mu_);
    for (std::size_t i = 0; i < world.hostCount_; ++i) {
      if (world.hosts_[i]->name == name) index = i;
    }
    named = world.namedHosts_;
  }
  WlanService::SetThreadHost(index);
  threadHostName = named ? name : std::string();
  threadHostScoped = true;
  Trace::SetCallerHost(threadHostName);
}

// Must run on the thread that opened the scope, as the state is thread-local, and inner scopes
// must end first.
World::HostScope::~HostScope() {
  WlanService::SetThreadHost(previous_);
  threadHostName = previousName_;
  // kProcessHost as the saved value means no scope was open before, so the thread follows the
  // process again.
  threadHostScoped = previous_ != WlanService::kProcessHost;
  Trace::SetCallerHost(threadHostScoped ? threadHostName : std::string());
}

std::vector<std::string> World::HostNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < hostCount_; ++i) names.push_back(hosts_[i]->name);
  return names;
}

bool World::HasHost(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < hostCount_; ++i) {
    if (hosts_[i]->name == name) return true;
  }
  return false;
}

std::string World::CurrentHostName() const {
  std::lock_guard lock(mu_);
  Host* host = CurrentHostLocked();
  return host != nullptr ? host->name : std::string();
}

// Takes mu_ through HostNames, so it must not be called with mu_ held.
std::string World::UnknownHostError(const std::string& name) const {
  std::string list;
  for (const std::string& n : HostNames()) list += (list.empty() ? "" : ", ") + n;
  return "unknown host " + QuotedName(name) + " (hosts: " + list + ")";
}

std::string World::HostError() const {
  std::lock_guard lock(mu_);
  return hostError_;
}

// An unknown name changes nothing. Success clears the start-up host error.
bool World::SetProcessHost(const std::string& name) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < hostCount_; ++i) {
    if (hosts_[i]->name != name) continue;
    processHost_ = name;
    hostError_.clear();
    service_.SetProcessHost(i);
    trace_.SetDefaultHost(namedHosts_ ? name : std::string());
    return true;
  }
  return false;
}

std::string World::StartupError() const {
  std::lock_guard lock(mu_);
  return startupError_;
}

// Counts from now: 1 fails the next allocation, and 0 or less disarms.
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
  // With 2 armed, the first call leaves 1 and succeeds, the second reaches 0, disarms and returns
  // null. Failed calls count in allocations_ too.
  if (failAllocationIn_ > 0 && --failAllocationIn_ == 0) {
    failAllocationIn_ = -1;
    return nullptr;
  }
  // malloc(0) may return null, which a caller would take for a failure.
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
