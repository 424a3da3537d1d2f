// discover: runs a peer discovery and shows what it found; peers: the
// driver's latest discovery result.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "commands.h"
#include "interrupt.h"
#include "numbers.h"
#include "peers_view.h"
#include "simulated_world.h"
#include "status.h"
#include "wlan_interfaces.h"

namespace qelwlan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long past its own time a discovery may take before the client cancels
// it, and how long it then waits for the driver's final report.
constexpr milliseconds kReportGrace{5000};
constexpr milliseconds kCancelGrace{2000};
constexpr std::uint32_t kDefaultTimeoutMs = 2000;
constexpr std::uint32_t kMaxTimeoutMs = 3600000;

// Filled by the completion callback on the library's notification thread.
struct Completion {
  // Guards done, status and peers: the notification thread writes them and RunDiscover reads them,
  // both under this lock.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  QELWLAN_STATUS status = QELWLANERR_OK;
  std::vector<DiscoveredPeer> peers;
};

// Runs on the library's thread and hands the result over to the wait loop in RunDiscover. The
// peers are converted before the lock is taken, so the loop is held up only for a move and two
// assignments.
void QELWLAN_CALL OnDiscoveryDone(void* context, QELWLAN_DISCOVERY_RESULT* result) {
  auto* completion = static_cast<Completion*>(context);
  // The list lives only during this call: copy the peers out now.
  std::vector<DiscoveredPeer> peers = ReadDeviceList(result->DeviceList);
  {
    std::lock_guard lock(completion->mu);
    completion->peers = std::move(peers);
    completion->status = result->Status;
    // Set in the same locked block as the peers and the status, so whoever sees done as true also
    // sees the complete result.
    completion->done = true;
  }
  completion->cv.notify_all();
}

// One status line on standard error that is rewritten in place. Clear wipes it and switches the
// object off for good, so a second Clear, such as the destructor's, writes nothing. Call it before
// printing anything else, or the text lands on the same terminal line.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Show(double elapsed, double total, bool cancelling) {
    if (!shown_) return;
    // The carriage return and the erase sequence come first, so a shorter text leaves no tail of
    // the longer one before it. Without a newline the output needs the explicit flush.
    std::fprintf(stderr, "\r\033[K%s %.1f s of %.1f s%s", cancelling ? "Cancelling..." : "Discovering...",
                 elapsed, total, cancelling ? "" : " (Ctrl-C cancels)");
    std::fflush(stderr);
  }
  void Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool shown_;
};

int RunDiscover(const GlobalOptions& options, std::uint32_t timeoutMs, const std::string& target,
                bool elements, bool brief) {
  std::optional<Mac> targetMac;
  // Parsed before the session is opened, so a malformed address is reported without touching the
  // adapter. An empty target leaves the optional unset, which becomes a null TargetDevice below.
  if (!target.empty()) targetMac = RequireMac(target, "--target");
  // Declared before the session: the session's close waits for a callback
  // still running, so the completion outlives every callback.
  Completion completion;
  Session session(options);
  WatchForInterrupt();

  QELWLAN_DISCOVER_PARAMS params = {};
  params.Size = sizeof params;
  // Points into targetMac, which therefore has to stay in scope and unchanged while the parameters
  // are in use.
  params.TargetDevice = targetMac ? targetMac->data() : nullptr;
  params.Callback = OnDiscoveryDone;
  params.Context = &completion;
  params.TimeoutMs = timeoutMs;
  if (const QELWLAN_STATUS started = QelWlanDiscoverDevices(session.Handle(), &params);
      started == QELWLANERR_WL) {
    // The driver runs one discovery at a time: say so when that is why.
    for (const WlanInterface& i : EnumerateWlanInterfaces()) {
      if (i.guid == session.InterfaceGuid() && i.state == "discovering") {
        std::cerr << "qelwlan: a discovery is already running on interface " << i.guid
                  << " (started by another program); it ends when its time is up, when that "
                     "program cancels it (Ctrl-C) or when that program ends\n";
      }
    }
    Check("discover", started);
  } else {
    Check("discover", started);
  }

  // Progress is drawn only for a person at a terminal; with --json or redirected standard error
  // every Show is a no-op.
  Progress progress(!options.json && StderrIsTerminal());
  const auto start = Clock::now();
  // With the default 2000 ms this is 7 s after the start: 2 s of discovery and 5 s of grace.
  // Passing it leads to a cancel, not directly to a failure.
  const auto reportBy = start + milliseconds(timeoutMs) + kReportGrace;
  std::optional<Clock::time_point> cancelledAt;
  bool interrupted = false;
  std::unique_lock lock(completion.mu);
  while (!completion.done) {
    // The timeout makes this loop a poll as well: at least about ten times a second it looks at
    // the service, Ctrl-C and the deadlines. The wait releases the mutex so the callback can store
    // its result; a spurious wake-up is harmless because done is tested again.
    completion.cv.wait_for(lock, milliseconds(100));
    if (completion.done) break;
    const auto now = Clock::now();
    // No result comes from a service that has ended.
    if (const std::string lost = LostServiceText(); !lost.empty()) {
      progress.Clear();
      FailRuntime("discover: " + lost);
    }
    // cancelledAt makes the cancel a one-time step. When Ctrl-C and the deadline coincide,
    // interrupted is true and the run counts as cancelled by the user.
    if (!cancelledAt && (Interrupted() || now > reportBy)) {
      interrupted = Interrupted();
      cancelledAt = now;
      // The callback needs this mutex to deliver the result, so it must not be held across a
      // library call that may overlap with the callback.
      lock.unlock();
      const QELWLAN_STATUS status = QelWlanDiscoverDevicesCancel(session.Handle());
      lock.lock();
      // BADSTATE: the result arrived meanwhile; the loop sees it.
      if (status != QELWLANERR_OK && status != QELWLANERR_BADSTATE) {
        progress.Clear();
        FailStatus("cancelling the discovery", status);
      }
    }
    // Counted from the moment of the cancel, so a discovery of 2000 ms that never reports is given
    // up after about 9 s: 7 s to the cancel and 2 s more.
    if (cancelledAt && now > *cancelledAt + kCancelGrace) {
      progress.Clear();
      FailRuntime("the driver did not report the end of the discovery");
    }
    // Dividing by 1000.0 keeps the fraction: 2500 ms is shown as 2.5 s.
    progress.Show(std::chrono::duration<double>(now - start).count(), timeoutMs / 1000.0,
                  cancelledAt.has_value());
  }
  progress.Clear();
  // Copied while the lock is still held; printing then needs neither the lock nor the shared
  // object.
  const std::vector<DiscoveredPeer> peers = completion.peers;
  const QELWLAN_STATUS status = completion.status;
  lock.unlock();

  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()},
               {"status", StatusName(status)},
               {"cancelled", status == QELWLANERR_ABORT},
               {"peers", PeersJson(peers, !brief)}});
  } else {
    PrintPeerTable(peers, elements);
  }
  if (interrupted) {
    std::cerr << "qelwlan: discovery cancelled\n";
    return kExitInterrupted;
  }
  // Reached when the deadline, not Ctrl-C, caused the cancel. The peers found so far have been
  // printed, but the exit code still tells scripts that the run did not end normally.
  if (cancelledAt && !interrupted) {
    std::cerr << "qelwlan: the driver did not end the discovery in time; it was cancelled\n";
    return kExitFailure;
  }
  return kExitOk;
}

int RunPeers(const GlobalOptions& options, bool elements, bool brief) {
  Session session(options);
  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  Check("peers", QelWlanCreateDiscoveredDeviceList(session.Handle(), nullptr, &list));
  const std::vector<DiscoveredPeer> peers = ReadDeviceList(list);
  // The peers were read into our own vector first, so the library's list can go before anything is
  // printed.
  QelWlanDestroyDiscoveredDeviceList(list);
  if (options.json) {
    PrintJson({{"interface", session.InterfaceGuid()}, {"peers", PeersJson(peers, !brief)}});
  } else {
    PrintPeerTable(peers, elements);
  }
  return kExitOk;
}

}  // namespace

void AddDiscoveryCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  struct Args {
    std::uint32_t timeoutMs = kDefaultTimeoutMs;
    std::string target;
    bool elements = false;
    bool brief = false;
  };
  // Static because the parser writes to these fields and the stored action reads them after this
  // function has returned. Both commands share the elements and brief fields.
  static Args args;

  CLI::App* discover = app.add_subcommand(
      "discover", "Discover the peer devices around the adapter and show them as a table");
  discover->add_option("--timeout", args.timeoutMs, "How long the driver discovers, in milliseconds")
      ->type_name("MS")
      ->transform(DecimalRange(0, kMaxTimeoutMs))
      ->capture_default_str();
  discover->add_option("--target", args.target, "Look for this P2P device address only")->type_name("MAC");
  discover->add_flag("--elements", args.elements, "Also show each peer's decoded elements");
  discover->add_flag("--brief", args.brief,
                     "With --json: leave out each peer's decoded elements (their lengths stay)");
  discover->callback([&] {
    // Parsing only records what to run; the discovery starts when the caller invokes the action.
    action = [&] { return RunDiscover(options, args.timeoutMs, args.target, args.elements, args.brief); };
  });

  CLI::App* peers = app.add_subcommand("peers", "Show the driver's latest discovery result");
  peers->add_flag("--elements", args.elements, "Also show each peer's decoded elements");
  peers->add_flag("--brief", args.brief,
                  "With --json: leave out each peer's decoded elements (their lengths stay)");
  peers->callback([&] { action = [&] { return RunPeers(options, args.elements, args.brief); }; });
}

}  // namespace qelwlan
