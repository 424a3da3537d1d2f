#include "sim/service/service.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "connection.h"
#include "sim/event_loop.h"
#include "slow_lane.h"
#include "tcp_listener.h"
#include "warn.h"
#include "platform/settings.h"
#include "sim/client/socket_path.h"
#include "platform/posix/errors.h"
#include "sim/protocol/socket.h"
#include "sim/world.h"

namespace qel::sim::service {

namespace {

std::string Errno() { return std::strerror(errno); }

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The socket's folder: created owner-only when missing; refused when it is
// not a real folder of this user or when another user can enter or change it.
bool PrepareFolder(const std::string& folder, std::string* error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create the socket folder " + folder + ": " + Errno();
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    *error = "cannot inspect the socket folder " + folder + ": " + Errno();
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "the socket folder " + folder + " is not a folder";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    // Under a shared temporary folder another user can create it first.
    *error = "the socket folder " + folder +
             " belongs to another user (who may have created it first to keep this service from "
             "starting); set XDG_RUNTIME_DIR or QEL_SIM_SOCKET to a folder of your own";
    return false;
  }
  if ((st.st_mode & (S_IXGRP | S_IXOTH | S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = "other users can enter the socket folder " + folder + " (mode " + mode +
             "); use a folder only you can enter (chmod 700)";
    return false;
  }
  return true;
}

// Whether a service answers a connection at `path` now (a socket file
// whose service died refuses it).
bool SomethingListens(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool listens = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return listens;
}

// The path of the socket the service manager passed: a Unix socket bound
// to an absolute path (the one programs connect to).
bool PathOfPassedSocket(int fd, std::string* path, std::string* error) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "the socket passed by the service manager: " + Errno();
    return false;
  }
  constexpr auto kPathOffset = offsetof(sockaddr_un, sun_path);
  if (address.sun_family != AF_UNIX || length <= kPathOffset || address.sun_path[0] != '/') {
    *error = "the socket passed by the service manager is not a Unix socket with an absolute path";
    return false;
  }
  *path = std::string(address.sun_path, ::strnlen(address.sun_path, length - kPathOffset));
  return true;
}

}  // namespace

Limits Limits::FromSettings() {
  Limits l;
  l.helloMs = platform::MillisecondsSetting("QEL_SIMD_HELLO_MS", 1, 600000);
  l.sendMs = platform::MillisecondsSetting("QEL_SIMD_SEND_MS", 1, 600000);
  l.stallMs = platform::MillisecondsSetting("QEL_SIMD_STALL_MS", 1, 600000);
  return l;
}

Service::Service(Options options, Limits limits)
    : options_(std::move(options)),
      limits_(limits),
      loop_(EventLoop::World()),
      lane_(std::make_unique<SlowLane>()) {
  if (options_.socketPath.empty()) options_.socketPath = client::ServiceSocketPath();
  if (options_.socketPath.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) options_.socketPath = std::string(cwd) + "/" + options_.socketPath;
  }
}

Service::~Service() {
  if (tcp_) tcp_->Stop();
  lane_->StopAndJoin();
  all_.clear();
  {
    std::lock_guard lock(listMu_);
    listed_.clear();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (folderFd_ >= 0) ::close(folderFd_);
}

bool Service::Listen(std::string* error) {
  if (options_.listenFd >= 0 && !PathOfPassedSocket(options_.listenFd, &options_.socketPath, error))
    return false;
  const std::string& path = options_.socketPath;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  const std::string folder = FolderOf(path);
  if (!PrepareFolder(folder, error)) return false;

  // One service per socket folder: the lock is held on the folder itself,
  // which cannot be removed while the socket is in it (a lock file beside
  // the socket could be, letting a second service in).
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd_ < 0) {
    *error = "cannot open the socket folder " + folder + ": " + Errno();
    return false;
  }
  if (::flock(folderFd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "a simulated service already runs on " + path
                                  : "cannot lock the socket folder " + folder + ": " + Errno();
    return false;
  }
  if (options_.listenFd >= 0) {
    // The service manager's socket (socket activation), after the same
    // folder checks and lock: served as it is, and never removed (it stays
    // the manager's, which starts the service again on the next call).
    listenFd_ = options_.listenFd;
    const int flags = ::fcntl(listenFd_, F_GETFL);
    if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(listenFd_, F_SETFD, FD_CLOEXEC) != 0) {
      *error = "the socket passed by the service manager: " + Errno();
      return false;
    }
    activated_ = true;
    return StartLoop(error);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    // A socket someone answers on is not stale, lock or no lock.
    if (SomethingListens(path)) {
      *error = "a simulated service already runs on " + path;
      return false;
    }
    ::unlink(path.c_str());  // stale: its service has ended
  }

  listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    *error = "socket: " + Errno();
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const mode_t old = ::umask(0077);
  const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0) {
    *error = "cannot listen on " + path + ": " + Errno();
    return false;
  }
  bound_ = true;
  // The socket this service made: the only one it ever removes.
  if (::lstat(path.c_str(), &st) == 0) {
    socketDev_ = st.st_dev;
    socketIno_ = st.st_ino;
  }
  if (::listen(listenFd_, 128) != 0) {
    *error = "cannot listen on " + path + ": " + Errno();
    RemoveOwnSocket();
    return false;
  }
  return StartLoop(error);
}

// The listening socket is served from the world's loop once Run takes it
// over; the slow requests get their thread (or are answered on the loop).
bool Service::StartLoop(std::string* error) {
  if (!loop_.Open(error)) {
    RemoveOwnSocket();
    return false;
  }
  // The second transport, for programs without the Unix socket; its
  // address file lies beside the socket, in the folder locked above.
  // Without it (a system without a loopback address, a file that cannot be
  // written) the Unix socket still serves, and the warning says why.
  tcp_ = std::make_unique<TcpListener>(*this);
  if (std::string why; !tcp_->Listen(options_.socketPath, &why)) {
    Warn("%s; programs reach this service over its Unix socket only", why.c_str());
    tcp_.reset();
  }
  std::string why;
  if (!lane_->Start(&why))
    Warn("%s; status and medium requests are answered on the loop", why.c_str());
  started_ = std::chrono::steady_clock::now();
  startedWall_ = std::chrono::system_clock::now();
  return true;
}

void Service::RemoveOwnSocket() {
  if (!bound_) return;
  bound_ = false;
  struct stat st {};
  if (::lstat(options_.socketPath.c_str(), &st) == 0 && st.st_dev == socketDev_ &&
      st.st_ino == socketIno_)
    ::unlink(options_.socketPath.c_str());
}

void Service::CheckSocketPath() {
  // Programs find the service by its path only: once the path names another
  // file or none (the socket or its folder removed, another service's socket
  // in its place), no program can reach this one, and `sim status`, `sim
  // start` and `sim stop` would see another service or none. It ends, so that
  // what they say stays true; its programs get 1062.
  struct stat st {};
  std::string why;
  if (::lstat(options_.socketPath.c_str(), &st) != 0) {
    why = std::string("is gone (") + std::strerror(errno) + ")";
  } else if (st.st_dev != socketDev_ || st.st_ino != socketIno_) {
    why = "names another file";
  }
  if (why.empty()) return;
  Warn("the socket path %s %s: no program can reach this service any more; it ends",
       options_.socketPath.c_str(), why.c_str());
  Stop();
}

void Service::WatchSocketPath() {
  // Only a socket this service made names it; the service manager's stays
  // the manager's.
  if (!bound_ || stopping_) return;
  socketTimer_ = loop_.AddTimer(
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketCheckMs),
      [this] {
        socketTimer_ = 0;
        CheckSocketPath();
        WatchSocketPath();
      },
      nullptr);
}

void Service::Stop() {
  stopping_ = true;
  loop_.Wake();
}

bool Service::Run(std::string* error) {
  std::string why;
  // The world's timers and notifications run here from now on, beside the
  // sockets: one thread serves everything.
  if (!loop_.Adopt(&why)) {
    Warn("%s", why.c_str());
    if (error != nullptr) *error = why;
    return false;
  }
  if (const int rc = loop_.Watch(listenFd_, EPOLLIN, [this](std::uint32_t) { Accept(); }); rc != 0) {
    why = std::string("cannot watch the listening socket: ") + std::strerror(rc);
    Warn("%s", why.c_str());
    if (error != nullptr) *error = why;
    loop_.Release();
    return false;
  }
  if (tcp_ && !tcp_->Begin(&why)) {
    Warn("%s; programs reach this service over its Unix socket only", why.c_str());
    tcp_->Stop();
    tcp_.reset();
  }
  WatchSocketPath();
  while (!stopping_) loop_.RunOnce(-1);
  loop_.Cancel(socketTimer_);
  // No new programs; the socket and the TCP address file go while the lock
  // is still held.
  if (tcp_) tcp_->Stop();
  loop_.Unwatch(listenFd_);
  ::close(listenFd_);
  listenFd_ = -1;
  RemoveOwnSocket();
  std::vector<std::shared_ptr<Connection>> connections;
  for (const auto& [id, c] : all_) connections.push_back(c);
  for (const auto& c : connections) c->Detach("");
  // The clean-ups run on the loop (a slow request still running ends
  // first), so nothing of the service runs after Run returns.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!all_.empty() && std::chrono::steady_clock::now() < end) loop_.RunOnce(50);
  lane_->StopAndJoin();
  loop_.RunOnce(0);
  all_.clear();
  loop_.Release();
  return true;
}

void Service::Accept() {
  for (int accepted = 0; accepted < 64; ++accepted) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE)
        Warn("cannot accept a connection: %s", std::strerror(errno));
      return;  // nothing more waits, or the system refuses for now
    }
    // Only programs of this user are served, checked on every connection.
    const auto peer = protocol::PeerOf(fd);
    if (!peer || peer->uid != ::getuid()) {
      Warn("refused a connection of user %ld", peer ? static_cast<long>(peer->uid) : -1L);
      ::close(fd);
      continue;
    }
    Adopt(fd, peer->pid, "unix");
  }
}

bool Service::Adopt(int fd, pid_t pid, const char* transport) {
  {
    // A connection the service cannot take is told why before it is
    // closed: its program says so and fails, rather than taking the closed
    // socket for "no service" and using a world of its own.
    if (stopping_) {
      SendRefusal(fd, Refusal::Stopping, "the simulated service is stopping");
      ::close(fd);
      return false;
    }
    if (all_.size() >= kMaxConnections) {
      SendRefusal(fd, Refusal::Full,
                  "the simulated service has " + std::to_string(kMaxConnections) +
                      " connections open, its most; a program that ends frees its own");
      ::close(fd);
      return false;
    }
    // Connections that have not said hello yet are few: the oldest goes.
    std::size_t greeting = 0;
    std::shared_ptr<Connection> oldest;
    for (const auto& [id, c] : all_) {
      if (!c->Greeting()) continue;
      ++greeting;
      if (!oldest || c->Accepted() < oldest->Accepted()) oldest = c;
    }
    if (greeting >= kMaxGreeting && oldest) oldest->Evict();
    protocol::SizeBuffers(fd);
    const std::uint64_t id = nextId_++;
    auto connection = std::make_shared<Connection>(*this, id, fd, pid);
    connection->SetProgram(ProgramOf(pid));
    connection->SetTransport(transport);
    all_[id] = connection;
    {
      std::lock_guard lock(listMu_);
      listed_[id] = connection;
    }
    if (!connection->Begin()) connection->Detach("cannot watch its socket; connection closed");
  }
  return true;
}

std::string Service::TcpFile() const { return tcp_ ? tcp_->FilePath() : std::string(); }

void Service::SendRefusal(int fd, Refusal kind, const std::string& why) {
  static constexpr const char* kKinds[] = {"unknown_host", "version", "full", "evicted",
                                           "stopping"};
  protocol::HelloCall::Reply refusal;
  refusal.ret = static_cast<unsigned>(kind == Refusal::UnknownHost ? ERROR_NOT_FOUND
                                      : kind == Refusal::Version   ? ERROR_NOT_SUPPORTED
                                                                   : ERROR_SERVICE_NOT_ACTIVE);
  refusal.version = protocol::kVersion;
  refusal.pid = static_cast<std::uint64_t>(::getpid());
  refusal.refused = kKinds[static_cast<int>(kind)];
  refusal.error = why;
  // A fresh connection's socket has room; one that has none is closed
  // anyway, and its program then sees the service close it.
  protocol::SendMessageWithin(fd, protocol::ToBytes(refusal), 0);
}

std::shared_ptr<ProgramBudget> Service::ProgramOf(pid_t pid) {
  // Programs whose connections all ended leave no entry behind.
  for (auto it = programs_.begin(); it != programs_.end();) {
    it = it->second.expired() ? programs_.erase(it) : std::next(it);
  }
  if (auto existing = programs_[pid].lock()) return existing;
  auto budget = std::make_shared<ProgramBudget>();
  budget->pid = pid;
  programs_[pid] = budget;
  return budget;
}

EventBody::~EventBody() {
  if (sealed >= 0) ::close(sealed);
}

namespace {

bool SameContent(int sealed, std::span<const std::uint8_t> data) {
  std::uint8_t chunk[64 * 1024];
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t want = std::min(sizeof chunk, data.size() - done);
    const ssize_t n = ::pread(sealed, chunk, want, static_cast<off_t>(done));
    if (n <= 0 || std::memcmp(chunk, data.data() + done, static_cast<std::size_t>(n)) != 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::shared_ptr<const EventBody> Service::ShareBody(std::uint32_t source, std::uint32_t code,
                                                    const std::array<std::uint8_t, 16>& guid,
                                                    std::span<const std::uint8_t> data) {
  auto body = std::make_shared<EventBody>();
  body->source = source;
  body->code = code;
  body->interfaceGuid = guid;
  body->size = data.size();
  if (data.size() <= protocol::kMaxInlineEventData) {
    body->data.assign(data.begin(), data.end());
    return body;
  }
  // The world hands each registration its own copy of a notification: a
  // large one is kept once, for as long as any queue holds it.
  std::lock_guard lock(bodyMu_);
  if (auto last = lastBody_.lock(); last && last->size == data.size() && last->source == source &&
                                    last->code == code && last->interfaceGuid == guid &&
                                    last->sealed >= 0 && SameContent(last->sealed, data))
    return last;
  body->sealed = protocol::SealBytes(data);
  if (body->sealed < 0)
    Warn("cannot keep a notification of %zu bytes: %s", data.size(), std::strerror(errno));
  lastBody_ = body;
  return body;
}

void Service::Unlist(std::uint64_t id) {
  std::lock_guard lock(listMu_);
  listed_.erase(id);
}

void Service::Erase(std::uint64_t id) {
  all_.erase(id);
  // Once the last program is gone, the memory its queues and replies took
  // goes back to the system: a flood leaves no footprint behind.
  if (all_.empty()) ::malloc_trim(0);
}

namespace {

// The world's hosts for the status reply, as JSON text (they nest deeper
// than a message may), within `room` bytes: hosts beyond it are left out,
// and the reply says how many there are.
std::string StatusHosts(std::size_t room, std::size_t* total, std::size_t* shown) {
  const nlohmann::json hosts = nlohmann::json::parse(World::Instance().HostsStatusJson());
  *total = hosts.size();
  std::string text = "[";
  *shown = 0;
  for (const auto& host : hosts) {
    std::string one = host.dump();
    if (text.size() + one.size() + 2 > room) break;
    if (*shown > 0) text += ',';
    text += one;
    ++*shown;
  }
  text += ']';
  return text;
}

}  // namespace

nlohmann::json Service::Status(const Connection* asking) const {
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - started_)
                          .count();
  nlohmann::json programs = nlohmann::json::array();
  std::size_t total = 0;
  {
    std::lock_guard lock(listMu_);
    for (const auto& [id, c] : listed_) {
      if (c.get() == asking) continue;
      ++total;
      // The reply stays within its cap: at most 4,096 programs, each with
      // at most 16 handle values (and their count); the count says how many.
      if (programs.size() >= 4096) continue;
      programs.push_back({{"pid", static_cast<std::int64_t>(c->Pid())},
                          {"handles", c->Handles()},
                          {"handle_count", c->HandleCount()},
                          {"device_sets", c->DeviceSets()},
                          {"host", c->Host()},
                          {"transport", c->Transport()}});
    }
  }
  // The hosts take what the programs leave of the reply's bytes.
  const std::size_t used = programs.dump().size() + 2 * options_.socketPath.size() +
                           options_.scenario.size() + 1024;
  std::size_t hostTotal = 0;
  std::size_t hostsShown = 0;
  const std::string hostsText = StatusHosts(
      protocol::kMaxStatusReply > used ? protocol::kMaxStatusReply - used : 0, &hostTotal,
      &hostsShown);
  return {{"pid", static_cast<std::int64_t>(::getpid())},
          {"socket", options_.socketPath},
          {"tcp_file", TcpFile()},
          {"scenario", options_.scenario},
          {"socket_activated", activated_},
          {"started", std::chrono::duration_cast<std::chrono::seconds>(
                          startedWall_.time_since_epoch())
                          .count()},
          {"uptime", uptime},
          {"program_count", total},
          {"programs", programs},
          // The service's log and the warnings it holds (warn.h).
          {"log", LogPath()},
          {"warnings", WarningCount()},
          {"hosts", hostsText},
          {"host_count", hostTotal},
          {"hosts_shown", hostsShown}};
}

}  // namespace qel::sim::service
