#include "sim/service/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "connection.h"
#include "sim/world.h"
#include "sim/client/socket_path.h"
#include "sim/protocol/socket.h"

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
    *error = "the socket folder " + folder + " belongs to another user";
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

}  // namespace

Service::Service(Options options) : options_(std::move(options)) {
  if (options_.socketPath.empty()) options_.socketPath = client::ServiceSocketPath();
  if (options_.socketPath.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) options_.socketPath = std::string(cwd) + "/" + options_.socketPath;
  }
}

Service::~Service() {
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFds_[0] >= 0) ::close(wakeFds_[0]);
  if (wakeFds_[1] >= 0) ::close(wakeFds_[1]);
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool Service::Listen(std::string* error) {
  const std::string& path = options_.socketPath;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  if (!PrepareFolder(FolderOf(path), error)) return false;

  // The lock says which service owns the socket; it lasts as long as the
  // process, so a socket without a live lock holder is stale.
  const std::string lockPath = path + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    *error = "cannot open the lock file " + lockPath + ": " + Errno();
    return false;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "a simulated service already runs on " + path
                                  : "cannot lock " + lockPath + ": " + Errno();
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    ::unlink(path.c_str());  // stale: its service has ended
  }

  listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = "socket: " + Errno();
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const mode_t old = ::umask(0077);
  const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0 || ::listen(listenFd_, 128) != 0) {
    *error = "cannot listen on " + path + ": " + Errno();
    return false;
  }
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "pipe: " + Errno();
    return false;
  }
  started_ = std::chrono::steady_clock::now();
  startedWall_ = std::chrono::system_clock::now();
  return true;
}

void Service::Stop() {
  stopping_ = true;
  if (wakeFds_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wakeFds_[1], &byte, 1);
  }
}

void Service::Run() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "qelsimd: poll: %s\n", Errno().c_str());
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & POLLIN) != 0) Accept();
  }
  // No new programs; the socket goes while the lock is still held.
  ::close(listenFd_);
  listenFd_ = -1;
  ::unlink(options_.socketPath.c_str());
  std::unique_lock lock(mu_);
  for (const auto& c : connections_) c->Detach();
  allEnded_.wait_for(lock, std::chrono::seconds(10), [&] { return connections_.empty(); });
}

void Service::Accept() {
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Only programs of this user are served, checked on every connection.
  const auto peer = protocol::PeerOf(fd);
  if (!peer || peer->uid != ::getuid()) {
    std::fprintf(stderr, "qelsimd: refused a connection of user %ld\n",
                 peer ? static_cast<long>(peer->uid) : -1L);
    ::close(fd);
    return;
  }
  protocol::SizeBuffers(fd);
  std::lock_guard lock(mu_);
  if (connections_.size() >= kMaxConnections || stopping_) {
    ::close(fd);
    return;
  }
  auto connection = std::make_shared<Connection>(*this, fd, peer->pid);
  connections_.push_back(connection);
  connection->Start();
}

void Service::Ended(const Connection* connection) {
  std::lock_guard lock(mu_);
  connections_.remove_if([&](const auto& c) { return c.get() == connection; });
  allEnded_.notify_all();
}

namespace {

// The world's hosts for the status reply, as JSON text (they nest deeper
// than a message may), at most 64 of them: the reply stays small.
std::string StatusHosts() {
  nlohmann::json hosts = nlohmann::json::parse(World::Instance().HostsStatusJson());
  if (hosts.size() > 64) hosts.erase(hosts.begin() + 64, hosts.end());
  return hosts.dump();
}

}  // namespace

nlohmann::json Service::Status(const Connection* asking) const {
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - started_)
                          .count();
  nlohmann::json programs = nlohmann::json::array();
  {
    std::lock_guard lock(mu_);
    for (const auto& c : connections_) {
      if (c.get() == asking) continue;
      programs.push_back({{"pid", static_cast<std::int64_t>(c->Pid())},
                          {"handles", c->Handles()},
                          {"device_sets", c->DeviceSets()},
                          {"host", c->Host()}});
      if (programs.size() >= 200) break;  // the reply stays small
    }
  }
  return {{"pid", static_cast<std::int64_t>(::getpid())},
          {"socket", options_.socketPath},
          {"scenario", options_.scenario},
          {"started", std::chrono::duration_cast<std::chrono::seconds>(
                          startedWall_.time_since_epoch())
                          .count()},
          {"uptime", uptime},
          {"programs", programs},
          {"hosts", StatusHosts()}};
}

}  // namespace qel::sim::service
