// WlanEnumInterfaces of the platform layer, answered from the world's
// adapters: one entry per wireless adapter, in the world's order, with the
// description that the system's network adapter list shows for it.
#include <cstring>
#include <string>

#include "platform/posix/wlanapi.h"
#include "sim/call_backend.h"
#include "sim/guid_text.h"
#include "sim/protocol/calls.h"
#include "sim/world.h"
#include "trace_call.h"

namespace qel::sim {

using protocol::CallName;
using protocol::Op;

namespace {

// Shown when no network adapter in the world has the interface's GUID as its name.
constexpr char16_t kFallbackDescription[] = u"QV Wireless Network Adapter";

std::u16string DescriptionOf(World& world, const GUID& guid) {
  // The network adapter list is keyed by GUID text, so the match depends on adapter.name having
  // exactly the spelling that FormatGuid produces. The first match wins.
  const std::string name = FormatGuid(guid);
  for (const auto& adapter : world.NetworkAdapters()) {
    if (adapter.name == name) return adapter.description;
  }
  return kFallbackDescription;
}

DWORD Enumerate(World& world, HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list) {
  // Checked in the order parameters, open handle, fault, so a fault is taken only for a call that
  // would otherwise be answered.
  if (client == nullptr || reserved != nullptr || list == nullptr) return ERROR_INVALID_PARAMETER;
  if (!world.Service().IsOpen(client)) return ERROR_INVALID_HANDLE;
  if (const DWORD fault = world.Service().TakeFault(CallName(Op::WlanEnumInterfaces)); fault != ERROR_SUCCESS)
    return fault;
  const auto adapters = world.Adapters();
  // The header's one-entry array holds the first entry; at least one entry's
  // room is allocated, as the list type declares it.
  const std::size_t entries = adapters.empty() ? 1 : adapters.size();
  // Counted from the offset of the array, because the list type already contains one entry. Three
  // adapters need the header plus three entries; none still gets room for one.
  const std::size_t size = offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) +
                           entries * sizeof(WLAN_INTERFACE_INFO);
  auto* out = static_cast<PWLAN_INTERFACE_INFO_LIST>(world.AllocateWlanMemory(static_cast<DWORD>(size)));
  if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // Clears the padding and the unused tail of each description, and supplies the terminator that
  // the copy below does not write.
  std::memset(out, 0, size);
  out->dwNumberOfItems = static_cast<DWORD>(adapters.size());
  out->dwIndex = 0;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    WLAN_INTERFACE_INFO& info = out->InterfaceInfo[i];
    info.InterfaceGuid = adapters[i]->Guid();
    const std::u16string description = DescriptionOf(world, adapters[i]->Guid());
    const std::size_t n = description.size() < WLAN_MAX_NAME_LENGTH - 1 ? description.size()
                                                                         : WLAN_MAX_NAME_LENGTH - 1;
    // At most WLAN_MAX_NAME_LENGTH - 1 characters are copied, so a longer description is cut and
    // the last element keeps its zero. The count is in characters, hence the multiplication.
    std::memcpy(info.strInterfaceDescription, description.data(), n * sizeof(char16_t));
    info.isState = adapters[i]->DiscoveryRunning() ? wlan_interface_state_discovering
                                                   : wlan_interface_state_disconnected;
  }
  *list = out;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD EmbeddedBackend::WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved,
                                          PWLAN_INTERFACE_INFO_LIST* ppInterfaceList) {
  const DWORD result = Enumerate(world_, hClientHandle, pReserved, ppInterfaceList);
  protocol::WlanEnumInterfacesCall::Note note;
  // The caller's pointer is read only on success: on failure it may be null or never have been
  // written.
  if (result == ERROR_SUCCESS) note.interfaces = (*ppInterfaceList)->dwNumberOfItems;
  nativewifi::TraceCall<protocol::WlanEnumInterfacesCall>(world_, nativewifi::HandleValue(hClientHandle),
                                                          result, note);
  return result;
}

}  // namespace qel::sim
