/*
 * Tracks client handles and passes queued notifications to their callbacks on the event loop. Post
 * appends to queue_ and schedules Deliver, which takes one notification at a time, picks the
 * clients of its host whose mask matches, and calls each with mu_ released. Closing or
 * unregistering clears the callback, then waits on doneCv_ until inCallback is false. posted_ and
 * delivered_ count notifications in and out, and Flush compares them. TakeFault locks mu_ itself,
 * so its callers must not hold it.
 */
#include "sim/wlan_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/event_loop.h"
#include "sim/protocol/calls.h"

namespace qel::sim {

using protocol::CallName;
using protocol::Op;

namespace {
thread_local std::size_t threadHost = WlanService::kProcessHost;
// The service whose callback the calling thread runs now (nested: the
// innermost), so that a close or unregistration from inside it is told from
// one of the loop's other work (the shared service's requests).
thread_local const WlanService* inCallbackOf = nullptr;
// Notifications delivered per turn of the loop: the rest wait for the next
// turn, so that the loop's sockets and timers are served between.
constexpr std::size_t kDeliverPerTurn = 64;
}  // namespace

void WlanService::SetThreadHost(std::size_t host) { threadHost = host; }
std::size_t WlanService::ThreadHost() { return threadHost; }
void WlanService::SetProcessHost(std::size_t host) { processHost_.store(host); }

// A host set on the thread wins over the process's. processHost_ is atomic, so this works with or
// without mu_ held.
std::size_t WlanService::CurrentHost() const {
  return threadHost == kProcessHost ? processHost_.load() : threadHost;
}

bool WlanService::OpenHereLocked(std::uint64_t key) const {
  const auto it = clients_.find(key);
  return it != clients_.end() && it->second.host == CurrentHost();
}

WlanService::WlanService() = default;

WlanService::~WlanService() {
  std::uint64_t timer = 0;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    timer = deliverTimer_;
  }
  // Wakes a waiting Flush, which ends on stopping_. mu_ is released before the cancel because a
  // running Deliver needs it to finish.
  doneCv_.notify_all();
  EventLoop::World().CancelAndWait(timer);
}

std::uint64_t WlanService::Key(HANDLE handle) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

bool WlanService::OnNotificationThread() const { return inCallbackOf == this; }

std::uint64_t WlanService::DroppedFrames() const {
  std::lock_guard lock(mu_);
  return droppedFrames_;
}

DWORD WlanService::OpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion,
                              PHANDLE handle) {
  if (reserved != nullptr || negotiatedVersion == nullptr || handle == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (clientVersion != WLAN_API_VERSION_1_0 && clientVersion != WLAN_API_VERSION_2_0)
    return ERROR_NOT_SUPPORTED;
  if (const DWORD fault = TakeFault(CallName(Op::WlanOpenHandle)); fault != ERROR_SUCCESS) return fault;
  std::lock_guard lock(mu_);
  // Handle values are never reused, so a stale handle stays invalid.
  const std::uint64_t key = nextHandle_;
  nextHandle_ += 4;
  clients_[key].version = clientVersion;
  clients_[key].host = CurrentHost();
  *negotiatedVersion = clientVersion;
  *handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(key));
  return ERROR_SUCCESS;
}

void WlanService::StopCallFromCallback(const char* call, HANDLE handle) {
  std::fprintf(stderr,
               "simulated Native Wi-Fi: %s(handle=0x%llx) called from inside a notification "
               "callback; on Windows it waits for the callback to end and never returns\n",
               call, static_cast<unsigned long long>(Key(handle)));
  std::fflush(stderr);
  std::abort();
}

void WlanService::WaitForCallbackEnd(std::unique_lock<std::mutex>& lock, const char* call,
                                     HANDLE handle) {
  // From inside a callback: on Windows the call never returns.
  if (OnNotificationThread()) {
    lock.unlock();
    StopCallFromCallback(call, handle);
  }
  const std::uint64_t key = Key(handle);
  // The wait gives up mu_, which Deliver needs to clear inCallback. The client is looked up on
  // each wake because another thread may have erased it, which also ends the wait.
  doneCv_.wait(lock, [&] {
    const auto it = clients_.find(key);
    return it == clients_.end() || !it->second.inCallback;
  });
}

DWORD WlanService::CloseHandle(HANDLE handle, PVOID reserved) {
  if (handle == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  const std::uint64_t key = Key(handle);
  {
    std::lock_guard lock(mu_);
    if (!OpenHereLocked(key)) return ERROR_INVALID_HANDLE;
  }
  if (const DWORD fault = TakeFault(CallName(Op::WlanCloseHandle)); fault != ERROR_SUCCESS) return fault;
  std::unique_lock lock(mu_);
  auto it = clients_.find(key);
  if (it == clients_.end()) return ERROR_INVALID_HANDLE;  // closed meanwhile
  // With the callback cleared, Deliver starts no further call for this client while the wait below
  // has mu_ released.
  it->second.callback = nullptr;
  it->second.sources = WLAN_NOTIFICATION_SOURCE_NONE;
  WaitForCallbackEnd(lock, CallName(Op::WlanCloseHandle), handle);
  // Erased by key: the wait released mu_, so another close may have removed the entry and left the
  // iterator dangling. Erasing a missing key does nothing.
  clients_.erase(key);
  return ERROR_SUCCESS;
}

DWORD WlanService::RegisterNotification(HANDLE handle, DWORD source, BOOL ignoreDuplicate,
                                        WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                                        PVOID reserved, PDWORD previousSource) {
  if (handle == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if ((source & ~static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_ALL)) != 0)
    return ERROR_INVALID_PARAMETER;
  if (source != WLAN_NOTIFICATION_SOURCE_NONE && callback == nullptr)
    return ERROR_INVALID_PARAMETER;
  const std::uint64_t key = Key(handle);
  {
    std::lock_guard lock(mu_);
    if (!OpenHereLocked(key)) return ERROR_INVALID_HANDLE;
  }
  if (const DWORD fault = TakeFault(CallName(Op::WlanRegisterNotification)); fault != ERROR_SUCCESS)
    return fault;
  // Callbacks run on the world loop's thread: without it nothing registers
  // (a later registration asks for it again).
  if (source != WLAN_NOTIFICATION_SOURCE_NONE && !EventLoop::World().EnsureThread(nullptr))
    return ERROR_NOT_ENOUGH_MEMORY;
  std::unique_lock lock(mu_);
  auto it = clients_.find(key);
  if (it == clients_.end()) return ERROR_INVALID_HANDLE;
  if (previousSource != nullptr) *previousSource = it->second.sources;
  if (source == WLAN_NOTIFICATION_SOURCE_NONE) {
    it->second.callback = nullptr;
    // Deliver copied the callback and context before calling, so clearing them does not disturb a
    // call in progress; the wait below outlasts it.
    it->second.context = nullptr;
    it->second.sources = WLAN_NOTIFICATION_SOURCE_NONE;
    WaitForCallbackEnd(lock, CallName(Op::WlanRegisterNotification), handle);
    return ERROR_SUCCESS;
  }
  // A new registration replaces the old one in full under mu_, so Deliver never pairs one callback
  // with the other's context.
  it->second.callback = callback;
  it->second.context = context;
  it->second.sources = source;
  it->second.ignoreDuplicate = ignoreDuplicate != FALSE;
  return ERROR_SUCCESS;
}

// The host is not compared, so a thread acting on another host can drop the client.
bool WlanService::DropClient(HANDLE handle) {
  std::unique_lock lock(mu_);
  auto it = clients_.find(Key(handle));
  if (it == clients_.end()) return false;
  it->second.callback = nullptr;
  it->second.context = nullptr;
  it->second.sources = WLAN_NOTIFICATION_SOURCE_NONE;
  WaitForCallbackEnd(lock, CallName(Op::WlanCloseHandle), handle);
  clients_.erase(Key(handle));
  return true;
}

bool WlanService::IsOpen(HANDLE handle) const {
  std::lock_guard lock(mu_);
  return OpenHereLocked(Key(handle));
}

std::size_t WlanService::OpenClientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

DWORD WlanService::RegisteredSources(HANDLE handle) const {
  std::lock_guard lock(mu_);
  const auto it = clients_.find(Key(handle));
  return it == clients_.end() ? WLAN_NOTIFICATION_SOURCE_NONE : it->second.sources;
}

void WlanService::Post(Notification notification) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  if (queue_.size() >= kMaxWaiting) {
    // The oldest frame goes (a discovery's result or another state never).
    const auto frame =
        std::find_if(queue_.begin(), queue_.end(), [](const Notification& n) { return n.frame; });
    if (frame != queue_.end()) {
      // The dropped frame was counted in posted_ when it was queued, so counting it in delivered_
      // keeps Flush from waiting for it.
      ++droppedOnHost_[frame->host];
      queue_.erase(frame);
      ++droppedFrames_;
      ++delivered_;
    } else if (notification.frame) {
      // The queue holds no frame to give up, so the new one is lost. It raises both counters, as
      // it never enters the queue.
      ++droppedOnHost_[notification.host];
      ++posted_;
      ++droppedFrames_;
      ++delivered_;
      ScheduleLocked();
      return;
    }
  }
  // A notification that is not a frame is queued even at the limit: with 4096 others waiting, the
  // queue grows to 4097.
  queue_.push_back(std::move(notification));
  ++posted_;
  ScheduleLocked();
}

void WlanService::ScheduleLocked() {
  // At most one Deliver is pending or running; a running one schedules its successor itself when
  // it ends.
  if (deliverTimer_ != 0 || delivering_ || queue_.empty()) return;
  // A loop that cannot run now (its thread refused) is asked again by the
  // next Post: the notifications wait, bounded, until then.
  deliverTimer_ = EventLoop::World().Post([this] { Deliver(); }, nullptr);
  // A zero task id means that the loop took nothing; Flush then returns instead of waiting for a
  // delivery that may not come.
  stalled_ = deliverTimer_ == 0;
}

std::uint64_t WlanService::DroppedFramesOn(std::size_t host) const {
  std::lock_guard lock(mu_);
  const auto it = droppedOnHost_.find(host);
  return it == droppedOnHost_.end() ? 0 : it->second;
}

void WlanService::Flush() {
  // Waiting here would block the thread that has to run Deliver.
  if (EventLoop::World().OnLoopThread()) return;
  std::unique_lock lock(mu_);
  // The target is fixed now, so later posts do not raise it: with 10 posted and 7 delivered, the
  // wait ends once delivered_ reaches 10.
  const std::uint64_t target = posted_;
  ScheduleLocked();
  doneCv_.wait(lock, [&] { return delivered_ >= target || stopping_ || stalled_; });
}

void WlanService::Deliver() {
  std::unique_lock lock(mu_);
  deliverTimer_ = 0;
  // mu_ is released during callbacks, so this flag keeps a Post made meanwhile from scheduling a
  // second Deliver.
  delivering_ = true;
  // If nothing is added, 150 waiting notifications take three turns, of 64, 64 and 22.
  for (std::size_t turn = 0; turn < kDeliverPerTurn && !stopping_ && !queue_.empty(); ++turn) {
    const Notification n = std::move(queue_.front());
    queue_.pop_front();

    // Holds keys, not iterators, since clients can be erased while a callback runs unlocked.
    std::vector<std::uint64_t> targets;
    for (const auto& [key, client] : clients_) {
      if (client.callback != nullptr && (client.sources & n.source) != 0 && client.host == n.host)
        targets.push_back(key);
    }
    for (const std::uint64_t key : targets) {
      auto it = clients_.find(key);
      // Unregistered or closed since the list was taken: skip it.
      if (it == clients_.end() || it->second.callback == nullptr ||
          (it->second.sources & n.source) == 0) {
        continue;
      }
      const WLAN_NOTIFICATION_CALLBACK callback = it->second.callback;
      const PVOID context = it->second.context;
      it->second.inCallback = true;
      // The callback may call back into the service, which locks mu_.
      lock.unlock();
      // Each client gets its own copy, alive until its callback returns.
      std::vector<std::uint8_t> data = n.data;
      WLAN_NOTIFICATION_DATA record{};
      record.NotificationSource = n.source;
      record.NotificationCode = n.code;
      record.InterfaceGuid = n.interfaceGuid;
      record.dwDataSize = static_cast<DWORD>(data.size());
      record.pData = data.empty() ? nullptr : data.data();
      // Saved and restored so that after a nested delivery the outer callback still counts as
      // running.
      const WlanService* const outer = inCallbackOf;
      inCallbackOf = this;
      callback(&record, context);
      inCallbackOf = outer;
      lock.lock();
      it = clients_.find(key);
      if (it != clients_.end()) it->second.inCallback = false;
      doneCv_.notify_all();
    }
    // Counted once per notification, even when no client took it; otherwise Flush could wait
    // forever.
    ++delivered_;
    doneCv_.notify_all();
  }
  delivering_ = false;
  if (!stopping_) ScheduleLocked();
  doneCv_.notify_all();
}

void WlanService::AddFault(ServiceFaultRule rule, std::size_t host) {
  std::lock_guard lock(mu_);
  faults_[host].push_back(std::move(rule));
}

void WlanService::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

DWORD WlanService::TakeFault(const char* call) {
  std::lock_guard lock(mu_);
  // As for driver faults: every rule on `call` counts the call; the first
  // that fires decides.
  DWORD decided = ERROR_SUCCESS;
  bool fired = false;
  // Rules are looked up by the calling thread's host, so calls on one host do not advance
  // another's.
  const auto rules = faults_.find(CurrentHost());
  if (rules == faults_.end()) return ERROR_SUCCESS;
  for (ServiceFaultRule& rule : rules->second) {
    if (rule.call != call) continue;
    // FaultFires stands first so that it runs for each matching rule; with !fired in front, a hit
    // would skip the later rules' counts.
    if (FaultFires(rule.seen, rule.skip, rule.times) && !fired) {
      fired = true;
      decided = rule.error;
    }
  }
  return decided;
}

}  // namespace qel::sim
