#include "sim/discovery.h"

#include <system_error>

#include "sim/adapter.h"
#include "sim/air.h"

namespace qel::sim {

DiscoveryEngine::~DiscoveryEngine() { Stop(); }

void DiscoveryEngine::Install(Adapter& adapter) {
  adapter_ = &adapter;
  adapter.SetCommandHandler(discovery::kStartCommand,
                            [this](const DriverRequest& r) { return Start(r); });
  adapter.SetCommandHandler(discovery::kAbortCommand,
                            [this](const DriverRequest& r) { return Abort(r); });
  adapter.SetCommandHandler(discovery::kFetchCommand,
                            [this](const DriverRequest& r) { return FetchDeviceList(r); });
}

void DiscoveryEngine::Stop() {
  {
    std::lock_guard lock(mu_);
    stopTimer_ = true;
  }
  timerCv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void DiscoveryEngine::SetPeers(std::vector<Peer> peers) {
  std::lock_guard lock(mu_);
  peers_ = std::move(peers);
}

std::vector<Peer> DiscoveryEngine::Peers() const {
  std::lock_guard lock(mu_);
  return peers_;
}

void DiscoveryEngine::SetDuration(std::optional<long> ms) {
  std::lock_guard lock(mu_);
  durationMs_ = ms;
}

bool DiscoveryEngine::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::optional<DiscoveryParams> DiscoveryEngine::LastParams() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::uint64_t DiscoveryEngine::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

void DiscoveryEngine::SetNextResult(std::vector<std::uint8_t> rawData) {
  std::lock_guard lock(mu_);
  nextResultRaw_ = std::move(rawData);
}

void DiscoveryEngine::SetNextStatus(std::uint32_t status) {
  std::lock_guard lock(mu_);
  nextResultStatus_ = status;
}

DriverAnswer DiscoveryEngine::Start(const DriverRequest& request) {
  std::optional<DiscoveryParams> params = DecodeDiscoveryParams(request.value, request.payload);
  if (!params) return DriverAnswer::Refuse(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard lock(mu_);
    if (running_) return DriverAnswer::Refuse(ERROR_BUSY);
    // The timer ends every discovery: without it none could start (the
    // system may refuse a thread, at its process limit).
    if (!timer_.joinable() && !stopTimer_) {
      try {
        timer_ = std::thread([this] { TimerLoop(); });
      } catch (const std::system_error&) {
        return DriverAnswer::Refuse(ERROR_NOT_ENOUGH_MEMORY);
      }
    }
    const long ms = durationMs_.value_or(static_cast<long>(params->timeoutMs));
    deadline_.reset();
    if (ms >= 0) deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    running_ = true;
    last_ = std::move(params);
    ++count_;
  }
  timerCv_.notify_all();
  // The probe requests of the discovery go out on the medium.
  if (Air* air = adapter_->GetAir()) air->DiscoveryStarted(*adapter_);
  return DriverAnswer::Ok();
}

std::vector<std::uint8_t> DiscoveryEngine::FinishLocked() {
  running_ = false;
  deadline_.reset();
  std::vector<Peer> found;
  const std::optional<MacAddress> target = last_ ? last_->target : std::nullopt;
  for (const Peer& p : peers_) {
    if (!target || p.address == *target) found.push_back(p);
  }
  // Then the devices on the medium, as they are now.
  if (Air* air = adapter_->GetAir(); air != nullptr && !nextResultRaw_ && !nextResultStatus_) {
    std::vector<Peer> heard = air->Discover(*adapter_, target);
    found.insert(found.end(), std::make_move_iterator(heard.begin()),
                 std::make_move_iterator(heard.end()));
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

void DiscoveryEngine::Report(const std::vector<std::uint8_t>& data) {
  adapter_->EmitEvent(discovery::kResultEvent, data, adapter_->Mac());
}

bool DiscoveryEngine::Complete() {
  std::vector<std::uint8_t> data;
  {
    std::lock_guard lock(mu_);
    if (!running_) return false;
    data = FinishLocked();
  }
  Report(data);
  return true;
}

DriverAnswer DiscoveryEngine::Abort(const DriverRequest&) {
  // Accepted whether or not a discovery runs; a running one ends now and its
  // result event follows at once.
  Complete();
  return DriverAnswer::Ok();
}

DriverAnswer DiscoveryEngine::FetchDeviceList(const DriverRequest&) {
  std::vector<Peer> peers;
  {
    std::lock_guard lock(mu_);
    peers = lastResultPeers_;
  }
  DriverAnswer answer = DriverAnswer::Ok(BuildDeviceList(peers));
  answer.overflowError = ERROR_MORE_DATA;
  return answer;
}

void DiscoveryEngine::TimerLoop() {
  std::unique_lock lock(mu_);
  while (!stopTimer_) {
    if (!running_ || !deadline_) {
      timerCv_.wait(lock);
      continue;
    }
    const auto deadline = *deadline_;
    if (std::chrono::steady_clock::now() < deadline) {
      timerCv_.wait_until(lock, deadline);
      continue;  // re-check: stopped, completed or restarted meanwhile
    }
    std::vector<std::uint8_t> data = FinishLocked();
    lock.unlock();
    Report(data);
    lock.lock();
  }
}

}  // namespace qel::sim
