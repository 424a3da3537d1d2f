// The medium's hosts, signals, losses and what an adapter's discovery hears.
#include "sim/medium.h"

#include <algorithm>
#include <cmath>

#include "air_frames.h"
#include "sim/frames.h"
#include "sim/link_params.h"
#include "sim/vendor_elements.h"

namespace qel::sim {

Medium::Medium() : lossRng_(1) {}

Medium::~Medium() { StopTimeline(); }

double Medium::PathLossSignal(const Propagation& p, double metres) {
  const double d = std::max(metres, 1.0);
  return p.txPowerDbm - (p.lossAt1mDb + 10.0 * p.exponent * std::log10(d));
}

double Medium::RangeMetres(const Propagation& p) {
  const double budget = p.txPowerDbm - p.lossAt1mDb - p.sensitivityDbm;
  if (budget <= 0) return 0;
  return std::pow(10.0, budget / (10.0 * p.exponent));
}

MacAddress Medium::GroupInterfaceAddress(const MacAddress& deviceAddress) {
  MacAddress a = deviceAddress;
  a[0] = static_cast<std::uint8_t>(a[0] ^ 0x40);
  return a;
}

void Medium::Configure(MediumSettings settings, std::vector<MediumHost> hosts) {
  StopTimeline();
  // The old hosts and groups may hold the last references to adapters: they
  // go after the locks, since an adapter that goes stops its discovery,
  // whose lock is taken before the medium's.
  std::vector<MediumHost> oldHosts;
  std::vector<Group> oldGroups;
  std::lock_guard op(opMu_);
  std::lock_guard lock(mu_);
  for (const MediumHost& h : hosts_) {
    for (const auto& a : h.adapters) a->SetAir(nullptr);
  }
  settings_ = std::move(settings);
  oldHosts.swap(hosts_);
  oldGroups.swap(groups_);
  hosts_ = std::move(hosts);
  byName_.clear();
  hostOf_.clear();
  lossRng_.seed(settings_.seed);
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    byName_[hosts_[i].name] = i;
    // An adapter's interfaces are those its scenario gives: a group interface
    // of the medium's comes with the group (groups.cpp).
    for (const auto& a : hosts_[i].adapters) {
      hostOf_[a.get()] = i;
      a->SetAir(this);
    }
  }
}

void Medium::AddAdapter(const std::string& host, std::shared_ptr<Adapter> adapter) {
  std::lock_guard op(opMu_);
  std::lock_guard lock(mu_);
  const auto index = HostIndexLocked(host);
  if (!index) return;
  hostOf_[adapter.get()] = *index;
  adapter->SetAir(this);
  hosts_[*index].adapters.push_back(std::move(adapter));
}

std::optional<std::size_t> Medium::HostIndexLocked(const std::string& name) const {
  const auto it = byName_.find(name);
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Medium::HostOfLocked(const Adapter& adapter) const {
  const auto it = hostOf_.find(&adapter);
  if (it == hostOf_.end()) return std::nullopt;
  return it->second;
}

bool Medium::HasHost(const std::string& name) const {
  std::lock_guard lock(mu_);
  return HostIndexLocked(name).has_value();
}

std::vector<std::string> Medium::HostNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const MediumHost& h : hosts_) names.push_back(h.name);
  return names;
}

// The path between two hosts: the sender's transmit power, the receiver's
// sensitivity, and the mean of the two hosts' loss at 1 m and exponent.
Propagation Medium::PairLocked(std::size_t from, std::size_t to) const {
  const Propagation& m = settings_.propagation;
  const PropagationOverride& f = hosts_[from].radio;
  const PropagationOverride& t = hosts_[to].radio;
  Propagation p;
  p.txPowerDbm = f.txPowerDbm.value_or(m.txPowerDbm);
  p.sensitivityDbm = t.sensitivityDbm.value_or(m.sensitivityDbm);
  p.lossAt1mDb = (f.lossAt1mDb.value_or(m.lossAt1mDb) + t.lossAt1mDb.value_or(m.lossAt1mDb)) / 2;
  p.exponent = (f.exponent.value_or(m.exponent) + t.exponent.value_or(m.exponent)) / 2;
  return p;
}

// The same for a pair whichever way round, and for a seed: a hash of the
// seed and the two names picks a normal deviate.
double Medium::ShadowingLocked(std::size_t a, std::size_t b) const {
  if (settings_.shadowingDb <= 0) return 0;
  const std::string& x = std::min(hosts_[a].name, hosts_[b].name);
  const std::string& y = std::max(hosts_[a].name, hosts_[b].name);
  std::uint64_t h = 1469598103934665603ull ^ settings_.seed;
  for (const char c : x + '\0' + y) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  std::mt19937_64 rng(h);
  std::normal_distribution<double> normal(0.0, settings_.shadowingDb);
  return normal(rng);
}

double Medium::SignalLocked(std::size_t from, std::size_t to) const {
  const double dx = hosts_[from].position.x - hosts_[to].position.x;
  const double dy = hosts_[from].position.y - hosts_[to].position.y;
  return PathLossSignal(PairLocked(from, to), std::sqrt(dx * dx + dy * dy)) +
         ShadowingLocked(from, to);
}

bool Medium::InRangeLocked(std::size_t from, std::size_t to) const {
  return SignalLocked(from, to) >= PairLocked(from, to).sensitivityDbm;
}

bool Medium::LostLocked(std::size_t a, std::size_t b) {
  double rate = settings_.lossRate;
  for (const LossRule& r : settings_.pairLoss) {
    if ((r.a == hosts_[a].name && r.b == hosts_[b].name) ||
        (r.b == hosts_[a].name && r.a == hosts_[b].name)) {
      rate = r.rate;
    }
  }
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  return std::uniform_real_distribution<double>(0.0, 1.0)(lossRng_) < rate;
}

std::optional<double> Medium::Signal(const std::string& from, const std::string& to) const {
  std::lock_guard lock(mu_);
  const auto f = HostIndexLocked(from);
  const auto t = HostIndexLocked(to);
  if (!f || !t) return std::nullopt;
  return SignalLocked(*f, *t);
}

Peer Medium::DescribeLocked(std::size_t listenerHost, std::size_t host, const Adapter& adapter,
                            double signal) const {
  (void)listenerHost;
  const MediumHost& h = hosts_[host];
  AirState state;
  state.deviceAddress = adapter.Mac();
  state.identity = &h.identity;
  state.listenChannel = ListenChannelOf(adapter);
  state.vendorElements = adapter.VendorElements().Elements(0);
  for (const Group& g : groups_) {
    if (g.ownerAdapter.get() == &adapter) state.groupOwner = true;
  }
  Peer peer;
  peer.address = adapter.Mac();
  peer.rssi = static_cast<std::int32_t>(std::lround(signal));
  peer.beaconIes = DeviceElements(state, kVendorBeacon);
  peer.probeResponseIes = DeviceElements(state, kVendorProbeResponse);
  return peer;
}

std::vector<Peer> Medium::Discover(const Adapter& listener, const std::optional<MacAddress>& target) {
  std::lock_guard lock(mu_);
  std::vector<Peer> found;
  const auto me = HostOfLocked(listener);
  if (!me) return found;
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    // The medium joins hosts: what an adapter hears of its own host is what
    // its scenario paints (a world without hosts is one host, and gets
    // nothing from the medium).
    if (i == *me) continue;
    for (const auto& adapter : hosts_[i].adapters) {
      if (target && adapter->Mac() != *target) continue;
      // Only a device that listens on a social channel answers probes.
      if (ListenChannelOf(*adapter) == 0) continue;
      const double signal = SignalLocked(i, *me);
      if (signal < PairLocked(i, *me).sensitivityDbm) continue;
      // The probe request or its answer may be lost on the way.
      if (LostLocked(i, *me)) continue;
      found.push_back(DescribeLocked(*me, i, *adapter, signal));
    }
  }
  return found;
}

std::optional<Peer> Medium::Describe(const Adapter& listener, const MacAddress& address) {
  std::lock_guard lock(mu_);
  const auto me = HostOfLocked(listener);
  if (!me) return std::nullopt;
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    if (i == *me) continue;  // its own host's adapters: as in Discover
    for (const auto& adapter : hosts_[i].adapters) {
      if (adapter->Mac() != address) continue;
      const double signal = SignalLocked(i, *me);
      if (signal < PairLocked(i, *me).sensitivityDbm) return std::nullopt;
      return DescribeLocked(*me, i, *adapter, signal);
    }
  }
  return std::nullopt;
}

void Medium::DiscoveryStarted(const Adapter& sender) {
  std::vector<std::pair<std::shared_ptr<Adapter>, ReceivedFrame>> deliveries;
  {
    std::lock_guard lock(mu_);
    const auto me = HostOfLocked(sender);
    if (!me) return;
    AirState state;
    state.deviceAddress = sender.Mac();
    state.identity = &hosts_[*me].identity;
    state.listenChannel = ListenChannelOf(sender);
    state.vendorElements = sender.VendorElements().Elements(0);
    const std::vector<std::uint8_t> frame = ProbeRequestFrame(state);
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
      if (i == *me) continue;  // its own host's adapters: as in Discover
      for (const auto& adapter : hosts_[i].adapters) {
        if (!InRangeLocked(*me, i) || LostLocked(*me, i)) continue;
        ReceivedFrame received;
        received.address = sender.Mac();
        received.frame = frame;
        deliveries.emplace_back(adapter, std::move(received));
      }
    }
  }
  // Reported only by adapters whose event mask has bit 72, as on the air.
  for (auto& [adapter, frame] : deliveries) adapter->Frames().Receive(frame);
}

MediumSnapshot Medium::Snapshot() const {
  std::lock_guard lock(mu_);
  MediumSnapshot s;
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    const MediumHost& h = hosts_[i];
    MediumSnapshot::HostView v;
    v.name = h.name;
    v.position = h.position;
    v.deviceName = h.identity.deviceName;
    v.wfd = h.identity.wfd.has_value();
    v.rangeMetres = RangeMetres(PairLocked(i, i));
    for (const auto& a : h.adapters) v.adapters.push_back({a->Guid(), a->Mac(), ListenChannelOf(*a)});
    s.hosts.push_back(std::move(v));
  }
  for (const Group& g : groups_) {
    s.groups.push_back({hosts_[g.owner].name, hosts_[g.client].name, g.signal, g.channel});
  }
  return s;
}

}  // namespace qel::sim
