// The shared simulated service: one world answering the Native Wi-Fi, IP
// Helper and SetupAPI calls of many programs over a Unix socket (see
// docs/sim-service.md). This is the listener on the world's event loop
// (sim/event_loop.h): the socket folder and its lock, the peer check on
// every connection, the connections served from the one thread that runs
// the loop over non-blocking sockets, their requests answered there as they
// arrive (the status and medium requests on one thread of their own, see
// slow_lane.h), and the time limits of every connection as timers of the
// loop.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel::sim {
class EventLoop;
}

namespace qel::sim::service {

struct Options {
  std::string socketPath;  // empty: the default path
  std::string scenario;    // shown by the status; "" for the embedded default
  int readyFd = -1;        // "ready" is written here once connections are accepted
  // A listening socket handed over by the service manager (socket
  // activation): served instead of binding one; its path is the socket's.
  int listenFd = -1;
};

// The time limits of every connection, in milliseconds, from the settings
// QEL_SIMD_HELLO_MS, QEL_SIMD_SEND_MS and QEL_SIMD_STALL_MS
// (platform/include/platform/settings.h).
struct Limits {
  int helloMs = 2000;  // from accept to the hello
  int sendMs = 2000;   // a reply may wait this long for room in the program's socket
  int stallMs = 5000;  // events may wait this long while the event socket takes none
  static Limits FromSettings();
};

class Connection;
class SlowLane;
class TcpListener;

// The data of one notification, shared by every connection that gets it (a
// discovery result goes to every registration of the host once, not once
// per registration). Small data travels inside each event's datagram; data
// longer than protocol::kMaxInline travels in one sealed memory file passed
// with each event (docs/sim-service.md).
struct EventBody {
  EventBody() = default;
  ~EventBody();
  EventBody(const EventBody&) = delete;
  EventBody& operator=(const EventBody&) = delete;
  std::uint32_t source = 0;
  std::uint32_t code = 0;
  std::array<std::uint8_t, 16> interfaceGuid{};
  std::size_t size = 0;
  std::vector<std::uint8_t> data;  // when size <= kMaxInline
  int sealed = -1;                 // when larger; -1 if the system refused one
};

// What one program (one process, all its connections together) has queued
// in frames (under Service::BudgetMutex()) and holds open (atomic: a
// connection's requests and its clean-up may run on different threads).
struct ProgramBudget {
  pid_t pid = 0;
  std::size_t frameBytes = 0;
  std::size_t frames = 0;
  std::atomic<std::size_t> handles{0};
  std::atomic<std::size_t> deviceSets{0};
};

// Why the service refuses a connection before its hello is answered; the
// client says the reason and fails instead of using a world of its own.
enum class Refusal { UnknownHost, Version, Full, Evicted, Stopping };

class Service {
 public:
  // Connections beyond this many are refused at once (closed after accept).
  static constexpr std::size_t kMaxConnections = 512;
  // Connections that have not said hello yet: beyond this many the oldest
  // is closed, so that idle connections cannot keep programs out.
  static constexpr std::size_t kMaxGreeting = 64;
  // Frame notifications queued for one program (all its connections
  // together) and for all programs, in bytes (each counted with its
  // bookkeeping) and in count: beyond them a program loses its own oldest
  // frames (docs/sim-service.md).
  static constexpr std::size_t kMaxProgramFrameBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kMaxProgramFrames = 4096;
  static constexpr std::size_t kMaxFrameBytesTotal = 32 * 1024 * 1024;
  // How often the service checks that its socket path still names its own
  // socket.
  static constexpr int kSocketCheckMs = 1000;

  explicit Service(Options options, Limits limits = Limits::FromSettings());
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Prepares the socket folder, takes its lock, removes a stale socket,
  // binds and listens, opens the loop and starts the thread of slow
  // requests (without it they are answered on the loop). False with
  // `*error` when another service holds the socket, the folder is not safe,
  // or the loop cannot be opened.
  bool Listen(std::string* error);
  // Runs the world's loop on the calling thread and serves connections
  // until Stop(); then detaches every connection, runs their clean-up, and
  // removes the socket (only the one this service created). False with
  // `*error` when the loop could not be taken over (nothing was served).
  bool Run(std::string* error = nullptr);
  // Makes Run return; async-signal-safe.
  void Stop();

  const std::string& SocketPath() const { return options_.socketPath; }
  const Limits& GetLimits() const { return limits_; }
  // The service and its programs (all but `asking`), as the status reply.
  nlohmann::json Status(const Connection* asking) const;

  // For connections.
  EventLoop& Loop() { return loop_; }
  SlowLane& Lane() { return *lane_; }
  // The frame budgets of every program: the mutex, the total in bytes.
  std::mutex& BudgetMutex() { return budgetMu_; }
  std::size_t& FrameBytesTotal() { return frameBytesTotal_; }
  // The budget of the program `pid`, shared by its connections (loop thread).
  std::shared_ptr<ProgramBudget> ProgramOf(pid_t pid);
  // The body of a notification, the one already made when the same
  // notification goes to another registration (world's notification thread).
  std::shared_ptr<const EventBody> ShareBody(std::uint32_t source, std::uint32_t code,
                                             const std::array<std::uint8_t, 16>& interfaceGuid,
                                             std::span<const std::uint8_t> data);
  // Sends the refusal `why` on a connection that has no hello answer yet
  // (never waits) and returns; the caller closes it.
  static void SendRefusal(int fd, Refusal kind, const std::string& why);
  // A connection that is detached leaves the list (the status no longer
  // shows it) at once; Erased once its clean-up is done.
  void Unlist(std::uint64_t id);
  void Erase(std::uint64_t id);
  // Serves `fd` (a Unix socket whose other end a transport holds) as the
  // connection of program `pid`, whose peer the transport has checked; the
  // status names its transport. False when the service takes no more
  // connections (`fd` is closed then).
  bool Adopt(int fd, pid_t pid, const char* transport);
  // The TCP address file ("" when the service does not listen on TCP).
  std::string TcpFile() const;

 private:
  void Accept();
  void RemoveOwnSocket();
  // Stops the service when its socket path names another file or none.
  void CheckSocketPath();
  // Runs CheckSocketPath every kSocketCheckMs on the loop.
  void WatchSocketPath();
  bool StartLoop(std::string* error);

  Options options_;
  Limits limits_;
  EventLoop& loop_;
  std::unique_ptr<SlowLane> lane_;
  std::unique_ptr<TcpListener> tcp_;
  int listenFd_ = -1;
  int folderFd_ = -1;  // the socket's folder, locked while the service runs
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  bool bound_ = false;
  bool activated_ = false;  // serving the service manager's socket
  std::chrono::steady_clock::time_point started_;
  std::chrono::system_clock::time_point startedWall_;
  std::atomic<bool> stopping_{false};
  std::uint64_t socketTimer_ = 0;  // the loop timer of WatchSocketPath
  std::mutex budgetMu_;
  std::size_t frameBytesTotal_ = 0;
  std::map<pid_t, std::weak_ptr<ProgramBudget>> programs_;  // loop thread
  std::mutex bodyMu_;
  std::weak_ptr<const EventBody> lastBody_;
  std::uint64_t nextId_ = 1;

  // Every connection until its clean-up is done (loop thread only).
  std::map<std::uint64_t, std::shared_ptr<Connection>> all_;
  // The connections the status lists (read on the slow lane).
  mutable std::mutex listMu_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> listed_;
};

}  // namespace qel::sim::service
