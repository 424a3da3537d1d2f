// The driver's discovery engine: the start, abort and device-list commands,
// the timer that ends a discovery, and the result event it raises through the
// adapter.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/driver_request.h"
#include "sim/peer.h"

namespace qel::sim {

class Adapter;

class DiscoveryEngine {
 public:
  DiscoveryEngine() = default;
  ~DiscoveryEngine();  // drops the timer
  DiscoveryEngine(const DiscoveryEngine&) = delete;
  DiscoveryEngine& operator=(const DiscoveryEngine&) = delete;

  // Answers the three discovery commands on `adapter` and reports results
  // through its EmitEvent. The adapter must stop this engine (Stop) before
  // it goes away.
  void Install(Adapter& adapter);
  void Stop();

  void SetPeers(std::vector<Peer> peers);
  std::vector<Peer> Peers() const;
  void SetDuration(std::optional<long> ms);
  bool Running() const;
  std::optional<DiscoveryParams> LastParams() const;
  std::uint64_t Count() const;
  bool Complete();
  void SetNextResult(std::vector<std::uint8_t> rawData);
  void SetNextStatus(std::uint32_t status);

 private:
  DriverAnswer Start(const DriverRequest& request);
  DriverAnswer Abort(const DriverRequest& request);
  DriverAnswer FetchDeviceList(const DriverRequest& request);
  // Ends the running discovery, with mu_ held; returns the event data.
  std::vector<std::uint8_t> FinishLocked();
  void Report(const std::vector<std::uint8_t>& data);
  // The end of discovery `count`, on the world's loop.
  void Expire(std::uint64_t count);

  Adapter* adapter_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Peer> peers_;
  std::optional<long> durationMs_;
  bool running_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<DiscoveryParams> last_;
  std::uint64_t count_ = 0;
  std::vector<Peer> lastResultPeers_;
  std::optional<std::vector<std::uint8_t>> nextResultRaw_;
  std::optional<std::uint32_t> nextResultStatus_;
  bool stopped_ = false;
  // The world loop's timer that ends the running discovery (0: none).
  std::uint64_t timer_ = 0;
};

}  // namespace qel::sim
