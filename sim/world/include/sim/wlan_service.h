// The simulated Native Wi-Fi service: client handles, one notification
// registration per client handle, and the delivery of every queued
// notification to every registered client whose source mask matches, on the
// world's loop thread (sim/event_loop.h: the notification thread of Native
// Wi-Fi; in the shared service the service's one thread). As on Windows, an
// unregistration and a client close wait for the client's callbacks in
// progress; made from inside a notification callback, where Windows never
// returns from them, they stop the process.
//
// What waits for delivery is bounded (kMaxWaiting): beyond it the oldest
// received-frame notification is dropped and counted (DroppedFrames); every
// other notification (a discovery's result, ...) is kept, and those are few
// by nature.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/posix/wlanapi.h"
#include "sim/fault.h"
#include "sim/notification.h"

namespace qel::sim {

// One service answers every host's programs; a client handle belongs to the
// host that opened it (the calling thread's host, see SetThreadHost), is
// valid only on that host, and gets only that host's notifications. Fault
// rules belong to a host too.
class WlanService : public NotificationSink {
 public:
  static constexpr std::size_t kProcessHost = static_cast<std::size_t>(-2);
  static constexpr std::size_t kNoHost = static_cast<std::size_t>(-1);
  // The calling thread's host index (kProcessHost: the process's).
  static void SetThreadHost(std::size_t host);
  static std::size_t ThreadHost();
  void SetProcessHost(std::size_t host);
  // The host index the calling thread acts on.
  std::size_t CurrentHost() const;

  WlanService();
  ~WlanService() override;
  WlanService(const WlanService&) = delete;
  WlanService& operator=(const WlanService&) = delete;

  // The Native Wi-Fi calls, with their Windows results. CloseHandle and an
  // unregistration (source NONE) return once no callback of the client runs;
  // called on the notification thread they call StopCallFromCallback.
  DWORD OpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion, PHANDLE handle);
  DWORD CloseHandle(HANDLE handle, PVOID reserved);
  DWORD RegisterNotification(HANDLE handle, DWORD source, BOOL ignoreDuplicate,
                             WLAN_NOTIFICATION_CALLBACK callback, PVOID context, PVOID reserved,
                             PDWORD previousSource);

  // Closes `handle` for a client that is gone (the shared service's clean-up
  // of a program that ended): no fault rule applies and no parameter is
  // checked, so the registration and its context are gone once it returns
  // (after the callback in progress, if any). False when it was not open.
  bool DropClient(HANDLE handle);

  bool IsOpen(HANDLE handle) const;
  std::size_t OpenClientCount() const;
  // The source mask registered on `handle` (NONE when unregistered or closed).
  DWORD RegisteredSources(HANDLE handle) const;

  static constexpr std::size_t kMaxWaiting = 4096;

  // Queues a notification for delivery on the loop thread. When the loop
  // cannot run (its thread refused) it waits, bounded, for the next Post
  // that can start it.
  // Beyond kMaxWaiting waiting, the oldest received frame is dropped and
  // counted (DroppedFrames, DroppedFramesOn); every other notification is
  // kept.
  void Post(Notification notification) override;
  // The dropped received frames raised on `host`: every client registered
  // there lost them.
  std::uint64_t DroppedFramesOn(std::size_t host) const;

  // Returns once everything queued before the call has been delivered (every
  // callback for it has returned) or dropped. From the loop thread itself,
  // or when the loop cannot run, it returns at once.
  void Flush();

  // Whether the calling thread runs a notification callback now (the loop
  // thread delivering).
  bool OnNotificationThread() const;
  // Received-frame notifications dropped because kMaxWaiting waited.
  std::uint64_t DroppedFrames() const;

  // On Windows, WlanCloseHandle and an unregistration made from inside a
  // notification callback wait for that callback to end and so never return:
  // the caller's process hangs. Here the process stops instead, loudly (a
  // message on stderr, then abort), so that a test doing it fails.
  [[noreturn]] static void StopCallFromCallback(const char* call, HANDLE handle);

  // Faults on the service calls; cleared by World::Reset.
  void AddFault(ServiceFaultRule rule, std::size_t host = 0);
  void ClearFaults();
  // The error a fault rule makes `call` fail with, or ERROR_SUCCESS.
  DWORD TakeFault(const char* call);

 private:
  struct Client {
    DWORD version = 0;
    DWORD sources = WLAN_NOTIFICATION_SOURCE_NONE;
    bool ignoreDuplicate = false;
    WLAN_NOTIFICATION_CALLBACK callback = nullptr;
    PVOID context = nullptr;
    bool inCallback = false;
    std::size_t host = 0;
  };
  // The client of `handle` when it belongs to the calling thread's host.
  bool OpenHereLocked(std::uint64_t key) const;

  // On the loop thread: delivers what waits, a bounded number per turn.
  void Deliver();
  // Schedules Deliver unless it is scheduled; with mu_ held.
  void ScheduleLocked();
  static std::uint64_t Key(HANDLE handle);
  // Waits, with `lock` held on mu_, until no callback of `handle` runs; on
  // the notification thread it stops the process (StopCallFromCallback).
  void WaitForCallbackEnd(std::unique_lock<std::mutex>& lock, const char* call, HANDLE handle);

  mutable std::mutex mu_;
  std::condition_variable doneCv_;
  std::map<std::uint64_t, Client> clients_;
  std::uint64_t nextHandle_ = 0x5a1000;
  std::deque<Notification> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t delivered_ = 0;  // and dropped
  std::uint64_t droppedFrames_ = 0;
  std::map<std::size_t, std::uint64_t> droppedOnHost_;
  std::uint64_t deliverTimer_ = 0;  // the loop's task that delivers (0: none)
  bool delivering_ = false;         // Deliver runs
  bool stalled_ = false;            // the loop could not take the task
  std::map<std::size_t, std::vector<ServiceFaultRule>> faults_;
  std::atomic<std::size_t> processHost_{0};
  bool stopping_ = false;
};

}  // namespace qel::sim
