// The driver's discovery engine: the start, abort and device-list commands,
// the timer that ends a discovery, and the result event; and "p2p_if", which
// maps an interface address to its bsscfg index.
#include <algorithm>

#include "sim/adapter.h"
#include "sim/bytes.h"

namespace qel::sim {

void Adapter::SetPeers(std::vector<Peer> peers) {
  std::lock_guard lock(mu_);
  peers_ = std::move(peers);
}

std::vector<Peer> Adapter::Peers() const {
  std::lock_guard lock(mu_);
  return peers_;
}

void Adapter::AddInterface(const MacAddress& mac, std::uint32_t bsscfg) {
  std::lock_guard lock(mu_);
  interfaces_.emplace_back(mac, bsscfg);
}

void Adapter::SetDiscoveryDuration(std::optional<long> ms) {
  std::lock_guard lock(mu_);
  discoveryDurationMs_ = ms;
}

bool Adapter::DiscoveryRunning() const {
  std::lock_guard lock(mu_);
  return discoveryRunning_;
}

std::optional<DiscoveryParams> Adapter::LastDiscoveryParams() const {
  std::lock_guard lock(mu_);
  return lastDiscovery_;
}

std::uint64_t Adapter::DiscoveryCount() const {
  std::lock_guard lock(mu_);
  return discoveries_;
}

void Adapter::SetNextDiscoveryResult(std::vector<std::uint8_t> rawData) {
  std::lock_guard lock(mu_);
  nextResultRaw_ = std::move(rawData);
}

void Adapter::SetNextDiscoveryStatus(std::uint32_t status) {
  std::lock_guard lock(mu_);
  nextResultStatus_ = status;
}

DriverAnswer Adapter::StartDiscovery(const DriverRequest& request) {
  std::optional<DiscoveryParams> params = DecodeDiscoveryParams(request.value, request.payload);
  if (!params) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard lock(mu_);
    if (discoveryRunning_) return DriverAnswer::Refuse(ERROR_BUSY);
    const long ms = discoveryDurationMs_.value_or(static_cast<long>(params->timeoutMs));
    discoveryDeadline_.reset();
    if (ms >= 0) discoveryDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    discoveryRunning_ = true;
    lastDiscovery_ = std::move(params);
    ++discoveries_;
    if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
  }
  timerCv_.notify_all();
  return DriverAnswer::Ok();
}

std::vector<std::uint8_t> Adapter::FinishDiscoveryLocked() {
  discoveryRunning_ = false;
  discoveryDeadline_.reset();
  std::vector<Peer> found;
  const std::optional<MacAddress> target = lastDiscovery_ ? lastDiscovery_->target : std::nullopt;
  for (const Peer& p : peers_) {
    if (!target || p.address == *target) found.push_back(p);
  }
  std::vector<std::uint8_t> data;
  if (nextResultRaw_) {
    data = std::move(*nextResultRaw_);
  } else if (nextResultStatus_ && *nextResultStatus_ != 0) {
    data = BuildDiscoveryResult(*nextResultStatus_, {});
    found.clear();
  } else {
    data = BuildDiscoveryResult(0, found);
  }
  nextResultRaw_.reset();
  nextResultStatus_.reset();
  lastResultPeers_ = std::move(found);
  return data;
}

bool Adapter::CompleteDiscovery() {
  std::vector<std::uint8_t> data;
  {
    std::lock_guard lock(mu_);
    if (!discoveryRunning_) return false;
    data = FinishDiscoveryLocked();
  }
  EmitEvent(discovery::kResultEvent, data, mac_);
  return true;
}

DriverAnswer Adapter::AbortDiscovery(const DriverRequest&) {
  // Accepted whether or not a discovery runs; a running one ends now and its
  // result event follows at once.
  CompleteDiscovery();
  return DriverAnswer::Ok();
}

DriverAnswer Adapter::FetchDeviceList(const DriverRequest&) {
  std::vector<Peer> peers;
  {
    std::lock_guard lock(mu_);
    peers = lastResultPeers_;
  }
  DriverAnswer answer = DriverAnswer::Ok(BuildDeviceList(peers));
  answer.overflowError = ERROR_MORE_DATA;
  return answer;
}

DriverAnswer Adapter::AnswerP2pIf(const DriverRequest& request) {
  if (request.framing != Framing::Query) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  if (request.bsscfg.value_or(0) != 0) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  if (request.payload.size() < 6) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  MacAddress mac{};
  std::copy_n(request.payload.begin(), 6, mac.begin());
  std::optional<std::uint32_t> index;
  {
    std::lock_guard lock(mu_);
    if (mac == mac_) index = 0;
    for (const auto& [ifMac, bsscfg] : interfaces_) {
      if (!index && ifMac == mac) index = bsscfg;
    }
  }
  if (!index) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
  std::vector<std::uint8_t> answer;
  AppendLe32(answer, *index);
  return DriverAnswer::Ok(std::move(answer));
}

void Adapter::TimerLoop() {
  std::unique_lock lock(mu_);
  while (!stopTimer_) {
    if (!discoveryRunning_ || !discoveryDeadline_) {
      timerCv_.wait(lock);
      continue;
    }
    const auto deadline = *discoveryDeadline_;
    if (std::chrono::steady_clock::now() < deadline) {
      timerCv_.wait_until(lock, deadline);
      continue;  // re-check: stopped, completed or restarted meanwhile
    }
    std::vector<std::uint8_t> data = FinishDiscoveryLocked();
    lock.unlock();
    EmitEvent(discovery::kResultEvent, data, mac_);
    lock.lock();
  }
}

}  // namespace qel::sim
