// Sweep script of the peer link state: for each peer of the simulated group,
// whether it is connected and its signal strength, and the connection check
// of a device that is not connected.
#include <string>

#include "PeerInfo.h"
#include "ScriptSupport.h"
#include "qelwlanapi.h"

namespace qel::sweep {
namespace {

constexpr char kConnected[] = "QelWlanIsPeerConnected";
constexpr char kRssi[] = "QelWlanGetRssi";

struct Peer {
  const char* name;
  std::uint8_t address[6];
};

// A station of the group on bsscfg 1 under its device address, a station
// there under an interface address of its own, and the owner of the group
// that bsscfg 2 joined; then a device the adapter has no link with.
constexpr Peer kConnectedPeers[] = {{"display", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01}},
                                    {"printer", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x02}},
                                    {"phone", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x03}}};
constexpr Peer kStranger = {"stranger", {0x02, 0x2a, 0x11, 0x00, 0x00, 0x7f}};

std::string StepName(const char* exportName, const Peer& peer) {
  return std::string(exportName) + " (" + peer.name + ")";
}

void CheckConnected(Recorder& r, Session& s, const Peer& peer) {
  std::uint8_t connected = 0xFF;
  r.Call(StepName(kConnected, peer),
         [&] { return QelWlanIsPeerConnected(s.Handle(), peer.address, &connected); });
  r.Detail("connected=" + std::to_string(connected));
}

void PeerScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  for (const Peer& peer : kConnectedPeers) {
    CheckConnected(r, s, peer);
    std::int32_t rssi = 0;
    if (r.Call(StepName(kRssi, peer),
               [&] { return QelWlanGetRssi(s.Handle(), peer.address, &rssi); }) == QELWLANERR_OK) {
      r.Detail("rssi=" + std::to_string(rssi));
    }
  }
  CheckConnected(r, s, kStranger);
}

// Each run configures the driver's station timeout afresh, as a new process
// would.
void FreshTimeout() { qel::wlanapi::peerinfo::ResetStaIdleTimeoutForTesting(); }

bool IsStep(const Site& site, const char* exportName, const Peer& peer) {
  return site.step == StepName(exportName, peer);
}

// The connection check never fails: a refused request or a failed
// allocation inside it only skips that way of finding the peer. So a failure
// may clear the answer but never makes a device connected: the stranger
// stays unconnected, and the display, a station under its device address,
// is found on its record or else through the authorized station list. The
// station timeout's configuration is retried by the next check and changes
// no answer.
std::optional<Expectation> ConnectedExpectation(const Site& site) {
  Expectation e;
  if (IsStep(site, kConnected, kStranger)) {
    e.detail = "connected=0";
  } else if (IsStep(site, kConnected, kConnectedPeers[0]) || site.label == "get:scb_probe" ||
             site.label == "set:scb_probe") {
    e.detail = "connected=1";
  }
  return e;
}

// The signal strength needs the peer's device node: a device information set
// that cannot be opened or walked, or a failed read of the peer's own node,
// leaves the peer unlocated (QELWLANERR_NORESOURCE). A failed read of another
// node's device address only skips that node. The node that matches is read
// three times, last in the step: its device address, then the local
// interface GUID and the peer's interface address.
std::optional<Expectation> SetupApiExpectation(const Site& site) {
  Expectation e;
  if (site.label == "SetupDiGetDevicePropertyW" && site.occurrence + 3 < site.occurrences) {
    return e;  // another peer's node
  }
  e.status = QELWLANERR_NORESOURCE;
  // A failed read of the peer's device address skips its node, and the walk
  // ends at the end of the set (ERROR_NO_MORE_ITEMS).
  const bool skipsPeer = site.label == "SetupDiGetDevicePropertyW" && site.occurrence + 3 == site.occurrences;
  e.logLine = "Couldn't locate interface GUID " +
              std::to_string(skipsPeer ? DWORD{ERROR_NO_MORE_ITEMS} : site.error);
  return e;
}

std::optional<Expectation> PeerOracle(const Site& site) {
  if (site.step.rfind(kConnected, 0) == 0) return ConnectedExpectation(site);
  if (site.step.rfind(kRssi, 0) != 0) return std::nullopt;
  if (site.kind == FaultKind::Heap) {
    // The adapter list could not be read: the local interface's address is
    // unknown.
    Expectation e;
    e.status = QELWLANERR_NORESOURCE;
    return e;
  }
  if (site.kind == FaultKind::ServiceCall && site.label.rfind("SetupDi", 0) == 0) {
    return SetupApiExpectation(site);
  }
  return std::nullopt;
}

const ScriptRegistrar kPeer{{"PeerLinkState", FreshTimeout, PeerScript, PeerOracle}};

}  // namespace
}  // namespace qel::sweep
