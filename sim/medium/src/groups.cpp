// Wi-Fi Direct groups between hosts: the handshake frames, what forming a
// group changes on both hosts, what a disconnect undoes, and moves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "air_frames.h"
#include "sim/frames.h"
#include "sim/guid_text.h"
#include "sim/ihv_service.h"
#include "sim/link_params.h"
#include "sim/medium.h"
#include "sim/stations.h"

namespace qel::sim {

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Dbm(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBm", v);
  return text;
}

// Halves round away from zero, so -70.5 becomes -71.
std::int32_t Rounded(double dbm) { return static_cast<std::int32_t>(std::lround(dbm)); }

// The GUID of the virtual network adapter of a group connection: the
// wireless adapter's, with the group's serial number in its first word.
GUID GroupAdapterGuid(const GUID& adapter, std::uint32_t serial, bool owner) {
  GUID g = adapter;
  // Only the low 16 bits of the serial count, so serials 65536 apart give the same first word. The
  // differing bits in Data2 keep the owner's GUID apart from the client's even if both start from
  // the same adapter GUID.
  g.Data1 ^= 0x00470000u | (serial & 0xFFFFu);
  g.Data2 = static_cast<std::uint16_t>(g.Data2 ^ (owner ? 0x0001 : 0x0002));
  return g;
}

// The serial keeps the identifiers of successive groups with the same peer distinct. The longest
// result is 38 characters, well within the buffer.
std::string NodeId(const MacAddress& peer, std::uint32_t serial) {
  char text[64];
  std::snprintf(text, sizeof text, "SWD\\WIFIDIRECT\\%02X%02X%02X%02X%02X%02X_%u", peer[0], peer[1],
                peer[2], peer[3], peer[4], peer[5], serial);
  return text;
}

// The low byte holds the channel number: 0x1006 gives 6.
int ChannelOf(std::uint16_t chanspec) { return chanspec & 0xFF; }

}  // namespace

// Takes opMu_ before mu_, the order the other operations use. opMu_ stays held to the end, so no
// other operation can step in when ConnectLocked gives up mu_ partway.
std::string Medium::Connect(const GroupSpec& group, bool* handshakeLost) {
  std::lock_guard op(opMu_);
  std::unique_lock lock(mu_);
  return ConnectLocked(lock, group, handshakeLost);
}

// Returns an empty string on success and a message otherwise. It checks the request, plays the
// handshake under the lock, records the group, then unlocks and applies the changes to adapters
// and systems. A request that fails the checks returns with `lock` still held; a lost handshake or
// a success returns with it released.
std::string Medium::ConnectLocked(std::unique_lock<std::mutex>& lock, const GroupSpec& group,
                                  bool* handshakeLost) {
  // Cleared first, so that a true value afterwards means the handshake failed and not that the
  // request was refused.
  if (handshakeLost != nullptr) *handshakeLost = false;
  auto unknown = [&](const std::string& name) {
    std::string list;
    for (const MediumHost& h : hosts_) list += (list.empty() ? "" : ", ") + h.name;
    return "unknown host " + Quoted(name) + " (hosts: " + list + ")";
  };
  const auto ia = HostIndexLocked(group.a);
  if (!ia) return unknown(group.a);
  const auto ib = HostIndexLocked(group.b);
  if (!ib) return unknown(group.b);
  if (*ia == *ib) return "a group of host " + Quoted(group.a) + " with itself";
  if (group.owner && *group.owner != group.a && *group.owner != group.b)
    return "group owner " + Quoted(*group.owner) + " is neither " + Quoted(group.a) + " nor " +
           Quoted(group.b);
  // Must come before the adapters.front() calls below, which need a non-empty list. It also keeps
  // the rule that a host is in one group at most, whether as owner or as client.
  for (const std::size_t i : {*ia, *ib}) {
    if (hosts_[i].adapters.empty()) return "host " + Quoted(hosts_[i].name) + " has no adapter";
    for (const Group& g : groups_) {
      if (g.owner == i || g.client == i)
        return "host " + Quoted(hosts_[i].name) + " is in a group already (with " +
               Quoted(hosts_[g.owner == i ? g.client : g.owner].name) + ")";
    }
  }
  // Both directions are tested because transmit power and sensitivity can differ per host, so one
  // side may hear the other without being heard.
  if (!InRangeLocked(*ia, *ib) || !InRangeLocked(*ib, *ia))
    return "hosts " + Quoted(group.a) + " and " + Quoted(group.b) +
           " are out of range of each other (signal " + Dbm(SignalLocked(*ia, *ib)) +
           ", sensitivity " + Dbm(PairLocked(*ia, *ib).sensitivityDbm) + ")";

  Group g;
  // With no owner named, the second host owns the group: a = "A" and b = "B" make B the owner and
  // A the client.
  const bool aOwns = group.owner && *group.owner == group.a;
  g.owner = aOwns ? *ia : *ib;
  g.client = aOwns ? *ib : *ia;
  g.ownerAdapter = hosts_[g.owner].adapters.front();
  g.clientAdapter = hosts_[g.client].adapters.front();
  // Each side's group interface: its interface on bsscfg 1, or one the
  // group brings (added below, once the group has formed).
  const auto ownerInterface = g.ownerAdapter->InterfaceAddress(1);
  // When bsscfg 1 has no address, one is derived from the device address by flipping bit 0x40 of
  // its first byte, so 02 becomes 42. The two Added flags remember this, and UndoGroup removes
  // just those interfaces.
  const auto clientInterface = g.clientAdapter->InterfaceAddress(1);
  g.ownerInterface = ownerInterface.value_or(GroupInterfaceAddress(g.ownerAdapter->Mac()));
  g.clientInterface = clientInterface.value_or(GroupInterfaceAddress(g.clientAdapter->Mac()));
  g.ownerInterfaceAdded = !ownerInterface;
  g.clientInterfaceAdded = !clientInterface;
  // The group runs on the owner's operating channel (its bsscfg 1 channel
  // specification), on channel 6 when that names none.
  const auto ownerChannels = g.ownerAdapter->LinkParams().Bsscfg(1);
  // The specification is read through `ownerChannels` again further down, and this flag is what
  // guarantees that it has a value there.
  const bool ownerChanspec = ownerChannels && link::ValidChanspec(ownerChannels->chanspec);
  g.channel = ownerChanspec ? ChannelOf(ownerChannels->chanspec) : 6;
  // This is the client as heard by the owner. The opposite direction is worked out separately as
  // signalAtClient and can differ.
  g.signal = SignalLocked(g.client, g.owner);

  // The handshake, initiated by the first host: each frame is sent up to
  // kFrameAttempts times; a frame lost every time ends the formation.
  const std::size_t initiator = *ia;
  const std::size_t responder = *ib;
  // The identity is borrowed from hosts_, not copied. It is still read after mu_ is released, for
  // the association elements, which works because Configure needs opMu_ to replace the hosts.
  auto stateOf = [&](std::size_t host) {
    const auto& adapter = hosts_[host].adapters.front();
    AirState s;
    s.deviceAddress = adapter->Mac();
    s.identity = &hosts_[host].identity;
    s.listenChannel = ListenChannelOf(*adapter);
    s.vendorElements = adapter->VendorElements().Elements(0);
    return s;
  };
  const AirState init = stateOf(initiator);
  const AirState resp = stateOf(responder);
  // One token is shared by all five frames of this handshake, which ties requests to their
  // answers.
  const std::uint8_t token = ++dialogToken_;
  // The chosen owner declares the higher intent, so the frames on the air agree with the roles
  // already fixed in `g`.
  const std::uint8_t initIntent = initiator == g.owner ? 14 : 1;
  const std::uint8_t respIntent = responder == g.owner ? 14 : 1;
  struct Step {
    bool fromInitiator;
    P2pAction action;
  };
  const Step steps[] = {{true, P2pAction::ProvisionDiscoveryRequest},
                        {false, P2pAction::ProvisionDiscoveryResponse},
                        {true, P2pAction::NegotiationRequest},
                        {false, P2pAction::NegotiationResponse},
                        {true, P2pAction::NegotiationConfirmation}};
  // Frames are collected under the lock and handed over after it is released. The shared pointers
  // keep the receiving adapters alive in between.
  std::vector<std::pair<std::shared_ptr<Adapter>, ReceivedFrame>> deliveries;
  std::string failure;
  for (const Step& step : steps) {
    const std::size_t from = step.fromInitiator ? initiator : responder;
    const std::size_t to = step.fromInitiator ? responder : initiator;
    const AirState& state = step.fromInitiator ? init : resp;
    ReceivedFrame frame;
    frame.address = state.deviceAddress;
    frame.frame = P2pActionFrame(state, hosts_[to].adapters.front()->Mac(), step.action, token,
                                 step.fromInitiator ? initIntent : respIntent, g.channel);
    bool arrived = false;
    // Stops at the first attempt that gets through. With a loss rate strictly between 0 and 1,
    // each attempt draws from the medium's seeded generator, so a change in the number or order of
    // attempts alters later losses for the same seed.
    for (int attempt = 0; attempt < medium_limits::kFrameAttempts && !arrived; ++attempt) {
      arrived = !LostLocked(from, to);
    }
    if (!arrived) {
      // The lost frame is not queued and the later steps are not played, but frames that arrived
      // before it are still delivered below.
      failure = std::string("the ") + P2pActionName(step.action) + " from " +
                Quoted(hosts_[from].name) + " to " + Quoted(hosts_[to].name) + " was lost " +
                std::to_string(medium_limits::kFrameAttempts) + " times; no group formed";
      break;
    }
    deliveries.emplace_back(hosts_[to].adapters.front(), std::move(frame));
  }

  AirState clientState = g.client == initiator ? init : resp;
  // Advanced even when the handshake failed, so serials of formed groups can have gaps.
  const std::uint32_t serial = ++groupSerial_;
  const GUID ownerNet = GroupAdapterGuid(g.ownerAdapter->Guid(), serial, true);
  const GUID clientNet = GroupAdapterGuid(g.clientAdapter->Guid(), serial, false);
  g.ownerNetworkName = FormatGuid(ownerNet);
  g.clientNetworkName = FormatGuid(clientNet);
  // Each node is named after the other side: the owner's host shows the client's device address
  // and the client's host shows the owner's.
  g.ownerNodeId = NodeId(g.clientAdapter->Mac(), serial);
  g.clientNodeId = NodeId(g.ownerAdapter->Mac(), serial);
  HostSystem* ownerSystem = hosts_[g.owner].system;
  HostSystem* clientSystem = hosts_[g.client].system;
  const double signalAtClient = SignalLocked(g.owner, g.client);
  const std::string ownerName = hosts_[g.owner].identity.deviceName;
  const std::string clientName = hosts_[g.client].identity.deviceName;
  // The stored copy must be complete by now, since Disconnect and RefreshGroupsLocked later undo
  // or update the group from these fields alone. After a lost handshake nothing is stored.
  if (failure.empty()) groups_.push_back(g);
  // The calls below go into adapters and host systems. One that came back into a method such as
  // Discover, which takes mu_, would deadlock if it were still held.
  lock.unlock();

  for (auto& [adapter, frame] : deliveries) adapter->Frames().Receive(frame);
  // Nothing has to be undone here, as no interface, station or network adapter has been added yet.
  if (!failure.empty()) {
    if (handshakeLost != nullptr) *handshakeLost = true;
    return failure;
  }

  // The interfaces come first because the station and the join below are entries on bsscfg 1.
  if (g.ownerInterfaceAdded) g.ownerAdapter->AddInterface(g.ownerInterface, 1);
  if (g.clientInterfaceAdded) g.clientAdapter->AddInterface(g.clientInterface, 1);
  // The owner's group interface (bsscfg 1) has the client as a station, with
  // the elements of its association request kept by the IHV service.
  Station station;
  // The client is listed under its group interface address, not its device address. UndoGroup and
  // RefreshGroupsLocked look the station up by the same address.
  station.address = g.clientInterface;
  station.idleSeconds = 0;
  station.rssi = Rounded(g.signal);
  station.authorized = true;
  station.associatedSeconds = 0;
  g.ownerAdapter->Stations().Add(1, station);
  g.ownerAdapter->Ihv().AddRecord(
      g.clientInterface,
      {kStationElementsClass, kStationElementsFlags, AssociationElements(clientState)});
  // The client's interface joined the group's BSS on the owner's channel.
  // The BSSID is the owner's device address.
  g.clientAdapter->Stations().Join(1, JoinedBss{g.ownerAdapter->Mac(), Rounded(signalAtClient)});
  // Starts from the client's existing record, so that writing it back changes the channel
  // specification and keeps its other fields.
  link::BsscfgChannels clientChannels =
      g.clientAdapter->LinkParams().Bsscfg(1).value_or(link::BsscfgChannels{});
  // The owner's channel specification as it is (band and bandwidth), or a
  // 20 MHz one on channel 6 when the owner's names no channel.
  clientChannels.chanspec = ownerChanspec ? ownerChannels->chanspec
                                          : link::Chanspec20(static_cast<std::uint8_t>(g.channel));
  g.clientAdapter->LinkParams().SetBsscfg(1, clientChannels);

  auto networkAdapter = [](const std::string& name, const MacAddress& address,
                           const std::string& peerName) {
    NetworkAdapter n;
    n.name = name;
    n.address.assign(address.begin(), address.end());
    n.description = u"Wi-Fi Direct Virtual Adapter";
    n.friendlyName = u"Wi-Fi Direct ";
    // The cast stops a signed char from being sign-extended: byte 0xE9 becomes 0x00E9 and not
    // 0xFFE9.
    for (const char c : peerName) n.friendlyName.push_back(static_cast<unsigned char>(c));
    n.ifType = 71;
    return n;
  };
  // A host may have no system attached, in which case its adapters still change but no network
  // adapter or device node appears.
  if (ownerSystem != nullptr) {
    ownerSystem->AddNetworkAdapter(networkAdapter(g.ownerNetworkName, g.ownerInterface, clientName));
    ownerSystem->AddDeviceNode(
        WiFiDirectNode(g.clientAdapter->Mac(), ownerNet, g.clientInterface, g.ownerNodeId));
  }
  if (clientSystem != nullptr) {
    clientSystem->AddNetworkAdapter(
        networkAdapter(g.clientNetworkName, g.clientInterface, ownerName));
    // The client's node carries the owner's device address twice, matching the BSSID it joined,
    // while the owner's node carries the client's group interface address.
    clientSystem->AddDeviceNode(
        WiFiDirectNode(g.ownerAdapter->Mac(), clientNet, g.ownerAdapter->Mac(), g.clientNodeId));
  }
  return "";
}

// Call it without mu_, which it locks itself further down, and after the group has left groups_.
// Station and join entries go before the interfaces they belong to, and an interface that was
// there before the group stays. The group's own adapter pointers are used, so this part does not
// depend on hosts_.
void Medium::UndoGroup(const Group& g) {
  g.ownerAdapter->Stations().Remove(1, g.clientInterface);
  g.ownerAdapter->Ihv().ClearRecords(g.clientInterface);
  g.clientAdapter->Stations().Leave(1);
  if (g.ownerInterfaceAdded) g.ownerAdapter->RemoveInterface(g.ownerInterface, 1);
  if (g.clientInterfaceAdded) g.clientAdapter->RemoveInterface(g.clientInterface, 1);
  std::lock_guard lock(mu_);
  // The stored indexes are checked against the present host list before use; a host that is not
  // there is skipped.
  HostSystem* ownerSystem = g.owner < hosts_.size() ? hosts_[g.owner].system : nullptr;
  HostSystem* clientSystem = g.client < hosts_.size() ? hosts_[g.client].system : nullptr;
  if (ownerSystem != nullptr) {
    ownerSystem->RemoveNetworkAdapter(g.ownerNetworkName);
    ownerSystem->RemoveDeviceNode(g.ownerNodeId);
  }
  if (clientSystem != nullptr) {
    clientSystem->RemoveNetworkAdapter(g.clientNetworkName);
    clientSystem->RemoveDeviceNode(g.clientNodeId);
  }
}

// The inner scope ends before UndoGroup because that locks mu_ again. opMu_ spans both steps, so
// no new group can form between the erase and the clean-up.
std::string Medium::Disconnect(const std::string& a, const std::string& b) {
  std::lock_guard op(opMu_);
  Group removed;
  {
    std::lock_guard lock(mu_);
    const auto ia = HostIndexLocked(a);
    const auto ib = HostIndexLocked(b);
    if (!ia || !ib) {
      std::string list;
      for (const MediumHost& h : hosts_) list += (list.empty() ? "" : ", ") + h.name;
      return "unknown host " + Quoted(!ia ? a : b) + " (hosts: " + list + ")";
    }
    if (*ia == *ib) return "a group of host " + Quoted(a) + " with itself";
    // The names may come in either order, whichever of the two hosts owns the group.
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
      return (g.owner == *ia && g.client == *ib) || (g.owner == *ib && g.client == *ia);
    });
    if (it == groups_.end()) return "hosts " + Quoted(a) + " and " + Quoted(b) + " are in no group";
    // Copied before the erase, which invalidates the iterator.
    removed = *it;
    groups_.erase(it);
  }
  UndoGroup(removed);
  return "";
}

std::string Medium::Move(const std::string& host, double x, double y) {
  // The finite tests are needed for NaN, which compares false with the limit and would pass the
  // range checks.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > medium_limits::kMaxCoordinate ||
      std::fabs(y) > medium_limits::kMaxCoordinate) {
    char text[160];
    std::snprintf(text, sizeof text, "position: each coordinate is a number of metres from -%.0f to %.0f",
                  medium_limits::kMaxCoordinate, medium_limits::kMaxCoordinate);
    return text;
  }
  std::lock_guard op(opMu_);
  std::unique_lock lock(mu_);
  const auto index = HostIndexLocked(host);
  if (!index) {
    std::string list;
    for (const MediumHost& h : hosts_) list += (list.empty() ? "" : ", ") + h.name;
    return "unknown host " + Quoted(host) + " (hosts: " + list + ")";
  }
  // The position changes first, since the refresh works out signals and ranges from it.
  hosts_[*index].position = {x, y};
  RefreshGroupsLocked(lock);
  return "";
}

// Expects `lock` held and returns with it held, but releases it in between. References into
// groups_ or hosts_ taken before the call should not be relied on after it. The work is split so
// that signals are computed under the lock and adapters are updated from copies outside it.
void Medium::RefreshGroupsLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<Group> lost;
  std::vector<std::pair<Group, double>> kept;
  for (auto it = groups_.begin(); it != groups_.end();) {
    if (!InRangeLocked(it->owner, it->client) || !InRangeLocked(it->client, it->owner)) {
      lost.push_back(*it);
      it = groups_.erase(it);
      continue;
    }
    it->signal = SignalLocked(it->client, it->owner);
    // Copied after the new signal is stored, so the pair carries both fresh directions: the
    // group's own value for the owner and the second member for the client.
    kept.emplace_back(*it, SignalLocked(it->owner, it->client));
    ++it;
  }
  lock.unlock();
  for (const auto& [g, atClient] : kept) {
    // The entry is read, given the new strength and written back, which keeps its other fields. If
    // the station is no longer listed, it is not created again.
    if (auto station = g.ownerAdapter->Stations().Find(1, g.clientInterface)) {
      station->rssi = Rounded(g.signal);
      g.ownerAdapter->Stations().Add(1, *station);
    }
    if (auto bss = g.clientAdapter->Stations().Joined(1)) {
      bss->rssi = Rounded(atClient);
      g.clientAdapter->Stations().Join(1, *bss);
    }
  }
  // A link out of range is lost, as on the air.
  for (const Group& g : lost) UndoGroup(g);
  // Taken again only after the UndoGroup calls, which lock mu_ themselves, so that the caller gets
  // the lock back as it passed it in.
  lock.lock();
}

}  // namespace qel::sim
