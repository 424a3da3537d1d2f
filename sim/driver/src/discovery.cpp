#include "sim/discovery.h"

#include "sim/adapter.h"
#include "sim/air.h"
#include "sim/event_loop.h"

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
  std::uint64_t timer = 0;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    timer = timer_;
    timer_ = 0;
  }
  // Outside the lock: an end that runs now takes it.
  EventLoop::World().CancelAndWait(timer);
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
    if (stopped_) return DriverAnswer::Refuse(ERROR_NOT_READY);
    const long ms = durationMs_.value_or(static_cast<long>(params->timeoutMs));
    deadline_.reset();
    if (ms >= 0) {
      // The timer ends the discovery: without it none starts, and nothing
      // of this one is kept (the loop's thread may be refused, at the
      // process limit; the next discovery asks again).
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      const std::uint64_t count = count_ + 1;
      timer_ = EventLoop::World().AddTimer(*deadline_, [this, count] { Expire(count); }, nullptr);
      if (timer_ == 0) {
        deadline_.reset();
        return DriverAnswer::Refuse(ERROR_NOT_ENOUGH_MEMORY);
      }
    }
    running_ = true;
    last_ = std::move(params);
    ++count_;
  }
  // The probe requests of the discovery go out on the medium.
  if (Air* air = adapter_->GetAir()) air->DiscoveryStarted(*adapter_);
  return DriverAnswer::Ok();
}

std::vector<std::uint8_t> DiscoveryEngine::FinishLocked() {
  running_ = false;
  deadline_.reset();
  // An end before the deadline (abort, the program's clean-up): its timer
  // goes, never waited for (it may be the one running, with mu_ wanted).
  EventLoop::World().Cancel(timer_);
  timer_ = 0;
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

void DiscoveryEngine::Expire(std::uint64_t count) {
  std::vector<std::uint8_t> data;
  {
    std::lock_guard lock(mu_);
    // Ended (or a later one started) meanwhile: this timer is stale.
    if (!running_ || count_ != count || stopped_) return;
    timer_ = 0;
    data = FinishLocked();
  }
  Report(data);
}

}  // namespace qel::sim
