// The medium that the adapters of every simulated machine (host) share: where
// the hosts stand, how strong one adapter's signal is at another (a
// log-distance path loss model, optionally with seeded shadowing), which
// frames are lost (seeded loss rates), the Wi-Fi Direct groups between hosts
// and a timeline of moves, connects and disconnects. docs/medium.md describes
// the model.
//
// The medium is a model of its own beside the driver model: an adapter's
// driver asks it what its discovery hears (Air), and the medium reads other
// adapters only through their own interfaces (vendor element list, link
// parameters, station table, IHV service, received frames). What it reports
// about an adapter is built from that adapter's state at that moment.
//
// Locks: a control operation (connect, disconnect, move, configure) holds
// opMu_ throughout; mu_ guards the medium's own state and is held only while
// reading other adapters' leaf state (vendor elements, link parameters).
// Adapters are changed (stations, frames, IHV records) and host systems
// told with mu_ released.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/adapter.h"
#include "sim/air.h"
#include "sim/device_tree.h"
#include "sim/network_adapter.h"

namespace qel::sim {

struct Position {
  double x = 0;  // metres
  double y = 0;
};

// The log-distance path loss model (docs/medium.md):
//   signal(d) = txPowerDbm - (lossAt1mDb + 10 * exponent * log10(max(d, 1 m) / 1 m)) + shadowing
// Defaults: 2.4 GHz indoors.
struct Propagation {
  double txPowerDbm = 15.0;
  double lossAt1mDb = 40.2;  // free space at 1 m, 2.437 GHz
  double exponent = 3.5;     // indoors, walls and furniture
  double sensitivityDbm = -82.0;
};

// A host's own values; what it leaves out is the medium's.
struct PropagationOverride {
  std::optional<double> txPowerDbm;
  std::optional<double> lossAt1mDb;
  std::optional<double> exponent;
  std::optional<double> sensitivityDbm;
};

// Bounds of the values a scenario or a command may give.
namespace medium_limits {
inline constexpr double kMaxCoordinate = 100000.0;  // metres, either sign
inline constexpr double kMinTxPower = -30.0;
inline constexpr double kMaxTxPower = 40.0;
inline constexpr double kMinLossAt1m = 0.0;
inline constexpr double kMaxLossAt1m = 120.0;
inline constexpr double kMinExponent = 1.0;
inline constexpr double kMaxExponent = 8.0;
inline constexpr double kMinSensitivity = -120.0;
inline constexpr double kMaxSensitivity = 0.0;
inline constexpr double kMaxShadowing = 20.0;  // dB, standard deviation
inline constexpr std::size_t kMaxHosts = 4096;
inline constexpr std::size_t kMaxNameLength = 32;
inline constexpr std::size_t kMaxTimelineEvents = 1024;
inline constexpr long kMaxTimelineMs = 86400000;
// Attempts of one handshake frame before the formation fails.
inline constexpr int kFrameAttempts = 3;
}  // namespace medium_limits

// What a host says about itself in its P2P and Wi-Fi Display elements.
struct WfdInfo {
  std::uint16_t deviceInfo = 0x0011;  // a primary sink, available for a session
  std::uint16_t controlPort = 7236;
  std::uint16_t maxThroughput = 300;
};

struct P2pIdentity {
  std::string deviceName;  // at most 32 bytes
  // Category 1 (computer), OUI 00 50 F2 04, subcategory 1 (PC).
  std::array<std::uint8_t, 8> primaryDeviceType{0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
  std::uint16_t configMethods = 0x0188;  // display, push button, keypad
  std::optional<WfdInfo> wfd;
};

// The part of a host outside its adapters that a group changes: its network
// adapters and device nodes. The world implements it per host.
class HostSystem {
 public:
  virtual ~HostSystem() = default;
  virtual void AddNetworkAdapter(NetworkAdapter adapter) = 0;
  virtual void RemoveNetworkAdapter(const std::string& name) = 0;
  virtual void AddDeviceNode(DeviceNode node) = 0;
  virtual void RemoveDeviceNode(const std::string& instanceId) = 0;
};

struct MediumHost {
  std::string name;
  Position position;
  P2pIdentity identity;
  PropagationOverride radio;
  std::vector<std::shared_ptr<Adapter>> adapters;
  HostSystem* system = nullptr;  // outlives the medium's use of it
};

// A loss rate for every frame between two hosts (or, with both names empty,
// on the whole medium).
struct LossRule {
  std::string a;
  std::string b;
  double rate = 0;  // 0 to 1
};

struct MediumSettings {
  Propagation propagation;
  double shadowingDb = 0;  // standard deviation; 0: none
  std::uint64_t seed = 1;
  double lossRate = 0;
  std::vector<LossRule> pairLoss;
};

// A group to form: `owner` becomes the group owner.
struct GroupSpec {
  std::string a;
  std::string b;
  std::optional<std::string> owner;
};

// A timed change of the medium, `atMs` after the medium was configured.
struct TimelineEvent {
  enum class Kind { Move, Connect, Disconnect } kind = Kind::Move;
  long atMs = 0;
  std::string host;  // Move
  Position position;  // Move
  GroupSpec group;    // Connect, Disconnect
};

// What `sim status` and the map show.
struct MediumSnapshot {
  struct AdapterView {
    GUID guid{};
    MacAddress mac{};
    int listenChannel = 0;  // 0: off the social channels
  };
  struct HostView {
    std::string name;
    Position position;
    std::string deviceName;
    bool wfd = false;
    double rangeMetres = 0;  // where the signal falls below the sensitivity
    std::vector<AdapterView> adapters;
  };
  struct GroupView {
    std::string owner;
    std::string client;
    double signalDbm = 0;
    int channel = 0;
  };
  std::vector<HostView> hosts;
  std::vector<GroupView> groups;
};

class Medium : public Air {
 public:
  Medium();
  ~Medium() override;
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  // Replaces hosts, settings, groups (forgotten without undoing: the world
  // replaces the adapters and systems they changed) and the timeline; sets
  // every adapter's medium to this one.
  void Configure(MediumSettings settings, std::vector<MediumHost> hosts);
  // An adapter added to a host later (tests).
  void AddAdapter(const std::string& host, std::shared_ptr<Adapter> adapter);

  // Air.
  std::vector<Peer> Discover(const Adapter& listener,
                             const std::optional<MacAddress>& target) override;
  std::optional<Peer> Describe(const Adapter& listener, const MacAddress& address) override;
  void DiscoveryStarted(const Adapter& sender) override;

  // Control. Each returns "" on success, else what is wrong, naming the
  // argument; on an error nothing changed.
  std::string Move(const std::string& host, double x, double y);
  // With `handshakeLost`: set when the request was good but a handshake
  // frame was lost every time (no group formed; trying again may succeed).
  std::string Connect(const GroupSpec& group, bool* handshakeLost = nullptr);
  std::string Disconnect(const std::string& a, const std::string& b);
  // Starts the timeline's clock now (replacing a running one).
  std::string SetTimeline(std::vector<TimelineEvent> events);
  // Waits until every timeline event has been applied, or the timeout.
  bool WaitForTimeline(std::chrono::milliseconds timeout);

  // The signal of `to`'s first adapter at `from`'s host, without loss: for
  // tests and tools. nullopt for an unknown host.
  std::optional<double> Signal(const std::string& from, const std::string& to) const;
  MediumSnapshot Snapshot() const;
  std::vector<std::string> HostNames() const;
  bool HasHost(const std::string& name) const;

  // The address of the group interface (bsscfg 1) that a group gives an
  // adapter without one: its device address with bit 0x40 of the first byte
  // inverted (docs/medium.md).
  static MacAddress GroupInterfaceAddress(const MacAddress& deviceAddress);

  static double PathLossSignal(const Propagation& p, double metres);
  static double RangeMetres(const Propagation& p);

 private:
  struct Group {
    std::size_t owner = 0;  // host indexes
    std::size_t client = 0;
    std::shared_ptr<Adapter> ownerAdapter;
    std::shared_ptr<Adapter> clientAdapter;
    MacAddress ownerInterface{};
    MacAddress clientInterface{};
    // The group added these interfaces (the adapter had none on bsscfg 1):
    // undoing it removes them.
    bool ownerInterfaceAdded = false;
    bool clientInterfaceAdded = false;
    std::string ownerNetworkName;
    std::string clientNetworkName;
    std::string ownerNodeId;
    std::string clientNodeId;
    double signal = 0;
    int channel = 0;
  };

  std::optional<std::size_t> HostIndexLocked(const std::string& name) const;
  std::optional<std::size_t> HostOfLocked(const Adapter& adapter) const;
  Propagation PairLocked(std::size_t from, std::size_t to) const;
  double SignalLocked(std::size_t from, std::size_t to) const;
  double ShadowingLocked(std::size_t a, std::size_t b) const;
  bool LostLocked(std::size_t a, std::size_t b);
  bool InRangeLocked(std::size_t from, std::size_t to) const;
  Peer DescribeLocked(std::size_t listenerHost, std::size_t host, const Adapter& adapter,
                      double signal) const;
  std::string ConnectLocked(std::unique_lock<std::mutex>& lock, const GroupSpec& group,
                            bool* handshakeLost = nullptr);
  void UndoGroup(const Group& group);
  // Drops the groups whose hosts are out of range; updates the others' signal.
  void RefreshGroupsLocked(std::unique_lock<std::mutex>& lock);
  void StopTimeline();
  // On the world's loop: applies every event due by now, then arms the
  // timer for the next.
  void FireTimeline(std::uint64_t generation);
  bool ArmTimelineLocked();

  std::mutex opMu_;
  mutable std::mutex mu_;
  MediumSettings settings_;
  std::vector<MediumHost> hosts_;
  std::map<std::string, std::size_t> byName_;
  std::map<const Adapter*, std::size_t> hostOf_;
  std::mt19937_64 lossRng_;
  std::vector<Group> groups_;
  std::uint32_t groupSerial_ = 0;
  std::uint8_t dialogToken_ = 0;

  std::mutex timelineMu_;
  std::condition_variable timelineCv_;
  std::vector<TimelineEvent> timeline_;
  std::size_t timelineNext_ = 0;
  bool timelineStop_ = false;
  std::chrono::steady_clock::time_point timelineStart_{};
  // The world loop's timer of the next event (0: none) and the timeline it
  // belongs to (a new timeline makes an older timer stale).
  std::uint64_t timelineTimer_ = 0;
  std::uint64_t timelineGeneration_ = 0;
};

}  // namespace qel::sim
