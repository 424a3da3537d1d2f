// The system's device tree as SetupAPI shows it: device nodes with their
// properties, and the device information sets that callers open over them.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/wintypes.h"
#include "sim/peer.h"

namespace qel::sim {

struct PropertyKey {
  GUID fmtid{};
  std::uint32_t pid = 0;
};

inline bool operator==(const PropertyKey& a, const PropertyKey& b) {
  return a.pid == b.pid && a.fmtid == b.fmtid;
}

struct DeviceProperty {
  PropertyKey key;
  std::uint32_t type = 0;  // DEVPROP_TYPE_*
  std::vector<std::uint8_t> value;
};

struct DeviceNode {
  std::string instanceId;  // "ENUMERATOR\\..." ; the enumerator is the first part
  GUID classGuid{};
  bool present = true;
  std::vector<DeviceProperty> properties;

  const DeviceProperty* Find(const PropertyKey& key) const;
  // Adds the property, or replaces the one with the same key.
  void Set(DeviceProperty property);
  bool Remove(const PropertyKey& key);
};

namespace wifidirect {
// The property set of a Wi-Fi Direct device node and its three properties.
inline constexpr GUID kPropertySet = {0x1506935D, 0xE3E7, 0x450F,
                                      {0x86, 0x37, 0x82, 0x23, 0x3E, 0xBE, 0x5F, 0x6E}};
inline constexpr PropertyKey kDeviceAddress = {kPropertySet, 1};
inline constexpr PropertyKey kInterfaceAddress = {kPropertySet, 2};
inline constexpr PropertyKey kInterfaceGuid = {kPropertySet, 3};
inline constexpr std::uint32_t kBinaryType = 0x1003;  // DEVPROP_TYPE_BINARY
inline constexpr std::uint32_t kGuidType = 0x000D;    // DEVPROP_TYPE_GUID
}  // namespace wifidirect

// A present Wi-Fi Direct device node of a paired peer, "SWD\WIFIDIRECT\..."
// unless instanceId is given, with the three properties.
DeviceNode WiFiDirectNode(const MacAddress& deviceAddress, const GUID& interfaceGuid,
                          const MacAddress& interfaceAddress, std::string instanceId = "");

// A GUID's 16 bytes as Windows stores them (Data1 to Data3 little-endian).
std::vector<std::uint8_t> GuidBytes(const GUID& guid);

class DeviceTree {
 public:
  // One member of an open set, with the node's device instance number.
  struct Member {
    DeviceNode node;
    std::uint32_t devInst = 0;
  };

  void SetNodes(std::vector<DeviceNode> nodes);
  void AddNode(DeviceNode node);
  // Removes the node with this instance identifier (the open sets keep
  // their snapshot); false when there is none.
  bool RemoveNode(const std::string& instanceId);
  std::vector<DeviceNode> Nodes() const;

  // Opens a set over the nodes that match (all classes or one class, present
  // or all, an enumerator or any); returns its handle value (never 0).
  std::uint64_t OpenSet(const std::optional<GUID>& classGuid, bool presentOnly,
                        const std::optional<std::string>& enumerator);
  // nullopt: no such set open. Otherwise the member, or nullopt inside when
  // index is past the last member.
  std::optional<std::optional<Member>> SetMember(std::uint64_t set, std::uint32_t index) const;
  bool CloseSet(std::uint64_t set);
  std::size_t OpenSetCount() const;

 private:
  mutable std::mutex mu_;
  std::vector<Member> nodes_;  // each with the instance number it got when added
  std::uint32_t nextDevInst_ = 1;
  std::map<std::uint64_t, std::vector<Member>> sets_;
  std::uint64_t nextSet_ = 0xde5000;
};

}  // namespace qel::sim
