// WlanEnumInterfaces of the platform layer, answered from the world's
// adapters: one entry per wireless adapter, in the world's order, with the
// description that the system's network adapter list shows for it.
#include <cstring>
#include <string>

#include "platform/posix/wlanapi.h"
#include "sim/guid_text.h"
#include "sim/protocol/calls.h"
#include "sim/world.h"
#if !defined(_WIN32)
#include "sim/client/remote_calls.h"
#endif

using qel::sim::TraceRecord;
using qel::sim::World;

using qel::sim::protocol::CallName;
using qel::sim::protocol::Op;

namespace {

constexpr char16_t kFallbackDescription[] = u"QV Wireless Network Adapter";

std::u16string DescriptionOf(World& world, const GUID& guid) {
  const std::string name = qel::sim::FormatGuid(guid);
  for (const auto& adapter : world.NetworkAdapters()) {
    if (adapter.name == name) return adapter.description;
  }
  return kFallbackDescription;
}

DWORD Enumerate(World& world, HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list) {
  if (client == nullptr || reserved != nullptr || list == nullptr) return ERROR_INVALID_PARAMETER;
  if (!world.Service().IsOpen(client)) return ERROR_INVALID_HANDLE;
  if (const DWORD fault = world.Service().TakeFault(CallName(Op::WlanEnumInterfaces)); fault != ERROR_SUCCESS)
    return fault;
  const auto adapters = world.Adapters();
  // The header's one-entry array holds the first entry; at least one entry's
  // room is allocated, as the list type declares it.
  const std::size_t entries = adapters.empty() ? 1 : adapters.size();
  const std::size_t size = offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) +
                           entries * sizeof(WLAN_INTERFACE_INFO);
  auto* out = static_cast<PWLAN_INTERFACE_INFO_LIST>(world.AllocateWlanMemory(static_cast<DWORD>(size)));
  if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memset(out, 0, size);
  out->dwNumberOfItems = static_cast<DWORD>(adapters.size());
  out->dwIndex = 0;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    WLAN_INTERFACE_INFO& info = out->InterfaceInfo[i];
    info.InterfaceGuid = adapters[i]->Guid();
    const std::u16string description = DescriptionOf(world, adapters[i]->Guid());
    const std::size_t n = description.size() < WLAN_MAX_NAME_LENGTH - 1 ? description.size()
                                                                         : WLAN_MAX_NAME_LENGTH - 1;
    std::memcpy(info.strInterfaceDescription, description.data(), n * sizeof(char16_t));
    info.isState = adapters[i]->DiscoveryRunning() ? wlan_interface_state_discovering
                                                   : wlan_interface_state_disconnected;
  }
  *list = out;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved,
                                PWLAN_INTERFACE_INFO_LIST* ppInterfaceList) {
#if !defined(_WIN32)
  if (auto* remote = qel::sim::client::Remote())
    return qel::sim::client::RemoteWlanEnumInterfaces(*remote, hClientHandle, pReserved,
                                                      ppInterfaceList);
#endif
  World& world = World::Instance();
  const DWORD result = Enumerate(world, hClientHandle, pReserved, ppInterfaceList);
  TraceRecord rec;
  rec.call = CallName(Op::WlanEnumInterfaces);
  rec.handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hClientHandle));
  rec.result = result;
  if (result == ERROR_SUCCESS) rec.note = "interfaces=" + std::to_string((*ppInterfaceList)->dwNumberOfItems);
  world.GetTrace().Record(std::move(rec));
  return result;
}
