// What the driver model of an adapter hears from, and sends into, the medium
// it shares with the adapters of other machines. The medium (sim/medium)
// implements it; the driver model only asks. An adapter without a medium
// hears nobody and its frames go nowhere.
#pragma once

#include <optional>
#include <vector>

#include "sim/peer.h"

namespace qel::sim {

class Adapter;

class Air {
 public:
  virtual ~Air() = default;

  // The devices that a discovery of `listener` finds on the medium now (in
  // range, listening on a social channel, not lost), each with the signal
  // and the elements built from its state at this moment. `target`: only
  // the device with that address.
  virtual std::vector<Peer> Discover(const Adapter& listener,
                                     const std::optional<MacAddress>& target) = 0;

  // The device with `address` as `listener` would hear it now (in range,
  // no loss drawn): for the element lists the IHV service keeps per peer.
  virtual std::optional<Peer> Describe(const Adapter& listener, const MacAddress& address) = 0;

  // A discovery of `sender` started: its probe requests go out. Called
  // without any lock of the sender's discovery held.
  virtual void DiscoveryStarted(const Adapter& sender) = 0;
};

}  // namespace qel::sim
