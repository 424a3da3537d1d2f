#include "tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/posix/errors.h"
#include "sim/event_loop.h"
#include "sim/protocol/socket.h"
#include "sim/protocol/stream_socket.h"
#include "sim/service/service.h"
#include "warn.h"

namespace qel::sim::service {

using protocol::FrameKind;
using protocol::FrameReader;

namespace {

std::string TcpErrno() { return std::strerror(errno); }

// The link stops reading its connection's sockets while this many bytes
// wait to go out to the program.
constexpr std::size_t kOutputHigh = 128 * 1024;
// Frames handled per readiness, so that one busy program cannot hold the
// loop.
constexpr int kFramesPerTurn = 16;

std::optional<std::string> RandomToken(std::string* error) {
  unsigned char bytes[32];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot get random bytes for the TCP token: " + TcpErrno();
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// A listening socket on one loopback address; -1 with `*error` (and errno)
// when the system has no such address.
int ListenOn(bool v6, client::TcpAddress* bound, std::string* error) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + TcpErrno();
    return -1;
  }
  const int one = 1;
  int rc = -1;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 128) != 0) {
    *error = std::string(v6 ? "::1" : "127.0.0.1") + ": " + TcpErrno();
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length);
  bound->host = v6 ? "::1" : "127.0.0.1";
  bound->port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&name)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&name)->sin_port);
  return fd;
}

}  // namespace

// One TCP connection: before its hello, a frame reader with a deadline;
// after it, the bridge between the program's streams and an ordinary
// connection of the service over a pair of Unix sockets. A program has two
// streams, as it has two sockets on the Unix transport: this one carries its
// requests and their replies; its event stream is a second TCP connection,
// whose hello names the key the first hello's reply gave, and which this
// link takes over (the other link then ends).
class TcpLink : public std::enable_shared_from_this<TcpLink> {
 public:
  TcpLink(TcpListener& owner, std::uint64_t id, int fd, std::string peer)
      : owner_(owner), id_(id), tcp_(fd), peer_(std::move(peer)) {}
  ~TcpLink() { CloseAll(); }

  bool Begin() {
    EventLoop& loop = owner_.GetService().Loop();
    if (loop.Watch(tcp_, EPOLLIN, [this](std::uint32_t e) { OnTcp(e); }) != 0) return false;
    tcpEvents_ = EPOLLIN;
    return ArmTimer(owner_.GetService().GetLimits().helloMs);
  }

  bool Greeting() const { return !greeted_ && !closed_; }
  TcpListener::Clock::time_point Accepted() const { return accepted_; }
  const std::string& EventsKey() const { return eventsKey_; }

  void Close() {
    if (closed_) return;
    closed_ = true;
    CloseAll();
    owner_.Erase(id_);  // may destroy this link: nothing after it
  }

  // The program's event stream arrived (a TCP connection that another link
  // accepted): false when this link has one already or is not ready.
  bool TakeEventStream(int fd) {
    if (closed_ || draining_ || !greeted_ || eventsTcp_ >= 0) return false;
    EventLoop& loop = owner_.GetService().Loop();
    if (loop.Watch(fd, 0, [this](std::uint32_t e) { OnEventsTcp(e); }) != 0) return false;
    eventsTcp_ = fd;
    CancelTimer();
    // The stream's first frame says it is joined.
    protocol::HelloCall::Reply joined;
    joined.version = protocol::kVersion;
    joined.pid = static_cast<std::uint64_t>(::getpid());
    QueueTo(eventsOut_, eventsSent_, FrameKind::Call, protocol::Encode(protocol::ToMessage(joined)));
    if (loop.Watch(events_, EPOLLIN, [this](std::uint32_t e) { OnEventSocket(e); }) != 0) {
      Close();
      return true;
    }
    eventEvents_ = EPOLLIN;
    if (Flush()) UpdateWatches();
    return true;
  }

  // Gives up this link's stream (now another link's event stream).
  int ReleaseStream() {
    const int fd = tcp_;
    owner_.GetService().Loop().Unwatch(fd);
    tcp_ = -1;
    return fd;
  }

 private:
  bool ArmTimer(int ms) {
    std::weak_ptr<TcpLink> weak = weak_from_this();
    timer_ = owner_.GetService().Loop().AddTimer(
        TcpListener::Clock::now() + std::chrono::milliseconds(ms),
        [weak] {
          if (auto self = weak.lock()) {
            self->timer_ = 0;
            self->Close();
          }
        },
        nullptr);
    return timer_ != 0;
  }
  void CancelTimer() {
    if (timer_ != 0) owner_.GetService().Loop().Cancel(timer_);
    timer_ = 0;
  }

  void CloseAll() {
    EventLoop& loop = owner_.GetService().Loop();
    CancelTimer();
    for (int* fd : {&tcp_, &eventsTcp_, &request_, &events_}) {
      if (*fd < 0) continue;
      loop.Unwatch(*fd);
      ::close(*fd);
      *fd = -1;
    }
  }

  void OnTcp(std::uint32_t events) {
    if (closed_) return;
    if ((events & EPOLLOUT) != 0 && !Flush()) return;
    if ((events & EPOLLIN) != 0 && !toRequest_ && !draining_) {
      if (!ReadTcp()) return;
    } else if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
      Close();
      return;
    }
    UpdateWatches();
  }

  void OnEventsTcp(std::uint32_t events) {
    if (closed_) return;
    if ((events & (EPOLLHUP | EPOLLERR | EPOLLIN)) != 0) {
      // The program sends nothing on its event stream: its end closed it.
      Close();
      return;
    }
    if ((events & EPOLLOUT) != 0 && !Flush()) return;
    UpdateWatches();
  }

  // Reads frames from the program; false once the link is closed (or its
  // stream is another link's now).
  bool ReadTcp() {
    for (int frames = 0; frames < kFramesPerTurn && !toRequest_ && !draining_;) {
      const std::size_t wanted = reader_.Wanted();
      const ssize_t n = ::recv(tcp_, reader_.Room(), wanted, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        Close();  // the program closed its end (or the stream failed)
        return false;
      }
      const auto state = reader_.Received(static_cast<std::size_t>(n));
      if (state == FrameReader::State::Invalid) {
        // Before the hello, anyone on the machine can send this: said at
        // the bounded rate of wrong tokens.
        std::string note;
        if (greeted_ || owner_.WrongTokenAllowed(&note))
          Warn("TCP program %s: %s; connection ended%s", Who().c_str(), reader_.Problem().c_str(),
               note.c_str());
        Close();
        return false;
      }
      if (state != FrameReader::State::Whole) continue;
      ++frames;
      protocol::Bytes body = reader_.Take();
      if (!greeted_) {
        if (!Greet(body)) return false;
        continue;
      }
      const auto sent = protocol::SendMessageWithin(request_, body, 0);
      if (sent == protocol::Sent::TimedOut) {
        toRequest_ = std::move(body);  // sent once the connection takes it
      } else if (sent != protocol::Sent::Whole) {
        Close();
        return false;
      }
    }
    return true;
  }

  // The hello: false once the link is closed (a wrong token, a broken
  // hello, an event stream handed to its link).
  bool Greet(const protocol::Bytes& body) {
    std::optional<protocol::HelloCall::Request> hello;
    try {
      protocol::AnyRequest request = protocol::DecodeCall(body);
      if (protocol::OpOf(request) != protocol::Op::Hello)
        throw protocol::ProtocolError("first request is not a hello");
      hello = std::get<static_cast<std::size_t>(protocol::Op::Hello)>(std::move(request));
    } catch (const protocol::ProtocolError& e) {
      std::string note;
      if (owner_.WrongTokenAllowed(&note))
        Warn("TCP program %s: %s; connection ended%s", Who().c_str(), e.what(), note.c_str());
      Close();
      return false;
    }
    pid_ = static_cast<pid_t>(hello->pid > 0x7fffffffu ? 0 : hello->pid);
    const bool right = hello->token && client::SameToken(*hello->token, owner_.Token());
    if (!right) {
      std::string note;
      if (!owner_.WrongTokenAllowed(&note)) {
        Close();
        return false;
      }
      const char* reason =
          !hello->token ? "no token in the hello"
                        : "wrong token (the token is made anew at each start of the service: read "
                          "its address file again)";
      Warn("refused a TCP connection (program %s): %s%s", Who().c_str(), reason, note.c_str());
      Refuse(std::string("the simulated service refused this program: ") + reason);
      return false;
    }
    if (hello->events) {
      // The event stream of a program whose first stream is greeted.
      if (!owner_.JoinEventStream(*hello->events, *this)) {
        Refuse("the simulated service refused this program: its event stream names no "
               "connection waiting for one");
        return false;
      }
      Close();  // the stream is the other link's now
      return false;
    }
    // The connection of the service, joined by two pairs of Unix sockets.
    int request[2] = {-1, -1};
    int events[2] = {-1, -1};
    std::string why;
    auto key = RandomToken(&why);
    if (!key || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, request) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, events) != 0) {
      Warn("TCP program %s: %s; connection closed", Who().c_str(),
           key ? ("socketpair: " + TcpErrno()).c_str() : why.c_str());
      for (int fd : {request[0], request[1], events[0], events[1]})
        if (fd >= 0) ::close(fd);
      Close();
      return false;
    }
    eventsKey_ = key->substr(0, 32);
    for (int fd : {request[0], request[1], events[0], events[1]}) protocol::SizeBuffers(fd);
    request_ = request[1];
    events_ = events[1];
    hello->token.reset();
    const protocol::Bytes forwarded = protocol::EncodeRequest<protocol::HelloCall>(*hello);
    const auto sent = protocol::SendMessageWithin(request_, forwarded, 0, events[0]);
    ::close(events[0]);
    if (sent != protocol::Sent::Whole || !owner_.GetService().Adopt(request[0], pid_, "tcp")) {
      if (sent != protocol::Sent::Whole) ::close(request[0]);
      Close();
      return false;
    }
    greeted_ = true;
    EventLoop& loop = owner_.GetService().Loop();
    CancelTimer();
    // The event stream comes within the hello's time limit, or the program
    // is given up.
    if (!ArmTimer(owner_.GetService().GetLimits().helloMs) ||
        loop.Watch(request_, EPOLLIN, [this](std::uint32_t e) { OnRequestSocket(e); }) != 0) {
      Close();
      return false;
    }
    requestEvents_ = EPOLLIN;
    return true;
  }

  void Refuse(const std::string& reason) {
    protocol::HelloCall::Reply reply;
    reply.ret = static_cast<unsigned>(ERROR_ACCESS_DENIED);
    reply.version = protocol::kVersion;
    reply.pid = static_cast<std::uint64_t>(::getpid());
    reply.refused = "token";
    reply.error = reason;
    QueueTo(out_, outSent_, FrameKind::Call, protocol::Encode(protocol::ToMessage(reply)));
    StartDraining();
  }

  // Nothing more is read from the program; what waits goes out, then the
  // link closes (at the latest after the send limit).
  void StartDraining() {
    draining_ = true;
    if (Waiting() == 0 && WaitingEvents() == 0) {
      Close();
      return;
    }
    CancelTimer();
    ArmTimer(owner_.GetService().GetLimits().sendMs);
    if (Flush()) UpdateWatches();
  }

  static void QueueTo(protocol::Bytes& out, std::size_t& sent, FrameKind kind,
                      const protocol::Bytes& body) {
    if (sent == out.size()) {
      out.clear();
      sent = 0;
    }
    const protocol::Bytes frame = protocol::EncodeFrame(kind, body);
    out.insert(out.end(), frame.begin(), frame.end());
  }

  // Writes what waits on `fd`: 1 all written, 0 the rest waits for room,
  // -1 the stream failed.
  static int FlushTo(int fd, protocol::Bytes& out, std::size_t& sent) {
    while (sent < out.size()) {
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      if (n <= 0) return -1;
      sent += static_cast<std::size_t>(n);
    }
    out.clear();
    sent = 0;
    return 1;
  }

  // Writes what waits on both streams; false once the link is closed.
  bool Flush() {
    if (tcp_ >= 0 && FlushTo(tcp_, out_, outSent_) < 0) {
      Close();
      return false;
    }
    if (eventsTcp_ >= 0 && FlushTo(eventsTcp_, eventsOut_, eventsSent_) < 0) {
      Close();
      return false;
    }
    if (draining_ && Waiting() == 0 && WaitingEvents() == 0) {
      Close();
      return false;
    }
    return true;
  }

  std::size_t Waiting() const { return out_.size() - outSent_; }
  std::size_t WaitingEvents() const { return eventsOut_.size() - eventsSent_; }

  // An event of the connection's event socket as its frame: the event
  // itself from its sealed file when it came as a marker, its large data
  // read from the sealed file that came with it into the frame. False when
  // the datagram breaks the protocol.
  bool QueueEvent(const protocol::Bytes& bytes, int passed) {
    if (bytes.size() == protocol::kMarkerSize && bytes[0] == protocol::kSealedMarker) {
      std::uint64_t size = 0;
      for (int i = 8; i >= 1; --i) size = size << 8 | bytes[static_cast<std::size_t>(i)];
      protocol::Bytes message;
      if (passed < 0 || size > protocol::kMaxEvent ||
          !protocol::ReadSealed(passed, static_cast<std::size_t>(size), protocol::kMaxEvent, &message))
        return false;
      QueueTo(eventsOut_, eventsSent_, FrameKind::Event, message);
      return true;
    }
    if (passed < 0) {
      QueueTo(eventsOut_, eventsSent_, FrameKind::Event, bytes);
      return true;
    }
    try {
      const auto n = protocol::FromMessage<protocol::Notification>(
          protocol::Decode(bytes, protocol::kMaxEvent));
      protocol::Bytes data;
      if (!n.dataSize || *n.dataSize > protocol::kMaxEventData ||
          !protocol::ReadSealed(passed, static_cast<std::size_t>(*n.dataSize),
                                protocol::kMaxEventData, &data))
        return false;
      QueueTo(eventsOut_, eventsSent_, FrameKind::EventWithData,
              protocol::EncodeEventWithData(bytes, data));
      return true;
    } catch (const protocol::ProtocolError&) {
      return false;
    }
  }

  // A reply of the connection: the hello's gets the key of the event
  // stream.
  bool QueueReply(protocol::Bytes bytes) {
    if (!keyed_) {
      keyed_ = true;
      try {
        auto reply = protocol::FromMessage<protocol::HelloCall::Reply>(
            protocol::Decode(bytes, protocol::HelloCall::kMaxReply));
        if (reply.ret == 0 && !reply.refused) {
          reply.eventsKey = eventsKey_;
          owner_.OfferEventStream(eventsKey_, id_);
          bytes = protocol::Encode(protocol::ToMessage(reply));
        }
      } catch (const protocol::ProtocolError&) {
        return false;
      }
    }
    QueueTo(out_, outSent_, FrameKind::Call, bytes);
    return true;
  }

  // Moves messages of one of the connection's sockets to the program.
  // False once the link is closed.
  bool Pump(int fd, FrameKind kind, std::uint32_t events) {
    protocol::Bytes bytes;
    const std::size_t limit = kind == FrameKind::Call ? protocol::kMaxReply : protocol::kMaxEvent;
    const auto waiting = [&] { return kind == FrameKind::Call ? Waiting() : WaitingEvents(); };
    // After a hang up everything left is taken (the socket's buffer bounds
    // it), so that the hang up is seen once.
    const bool hungUp = (events & (EPOLLHUP | EPOLLERR)) != 0;
    for (int frames = 0; hungUp || (frames < kFramesPerTurn && waiting() < kOutputHigh); ++frames) {
      // A reply in a sealed memory file is read in its place; an event's
      // descriptor is the event's own (its large data, or the event itself).
      int passed = -1;
      const auto received = protocol::ReceiveMessage(fd, limit, &bytes,
                                                     kind == FrameKind::Event ? &passed : nullptr, 0);
      if (received == protocol::Received::TimedOut) break;
      bool ok = received == protocol::Received::Whole;
      if (ok) ok = kind == FrameKind::Event ? QueueEvent(bytes, passed) : QueueReply(std::move(bytes));
      if (passed >= 0) ::close(passed);
      if (!ok) {
        // The connection ended (detached, or the service stops): what it
        // sent goes out, then the link closes.
        StartDraining();
        return false;
      }
    }
    if (hungUp) {
      StartDraining();
      return false;
    }
    return Flush();
  }

  void OnRequestSocket(std::uint32_t events) {
    if (closed_ || draining_) return;
    if ((events & EPOLLOUT) != 0 && toRequest_) {
      const auto sent = protocol::SendMessageWithin(request_, *toRequest_, 0);
      if (sent == protocol::Sent::Whole) {
        toRequest_.reset();
      } else if (sent == protocol::Sent::Failed) {
        Close();
        return;
      }
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !Pump(request_, FrameKind::Call, events))
      return;
    UpdateWatches();
  }

  void OnEventSocket(std::uint32_t events) {
    if (closed_ || draining_) return;
    if (!Pump(events_, FrameKind::Event, events)) return;
    UpdateWatches();
  }

  void Set(int fd, std::uint32_t& current, std::uint32_t wanted) {
    if (fd < 0 || wanted == current) return;
    current = wanted;
    owner_.GetService().Loop().Modify(fd, wanted);
  }

  void UpdateWatches() {
    if (closed_) return;
    Set(tcp_, tcpEvents_, (!toRequest_ && !draining_ ? EPOLLIN : 0u) | (Waiting() > 0 ? EPOLLOUT : 0u));
    Set(eventsTcp_, eventsTcpEvents_, WaitingEvents() > 0 ? EPOLLOUT : 0u);
    if (!greeted_ || draining_) return;
    Set(request_, requestEvents_,
        (Waiting() < kOutputHigh ? EPOLLIN : 0u) | (toRequest_ ? EPOLLOUT : 0u));
    if (eventsTcp_ >= 0) Set(events_, eventEvents_, WaitingEvents() < kOutputHigh ? EPOLLIN : 0u);
  }

  std::string Who() const {
    return (pid_ != 0 ? std::to_string(pid_) + " " : std::string()) + "from " + peer_;
  }

  TcpListener& owner_;
  const std::uint64_t id_;
  int tcp_;
  int eventsTcp_ = -1;  // the program's event stream, once joined
  int request_ = -1;    // the link's end of the connection's request socket
  int events_ = -1;     // and of its event socket
  const std::string peer_;
  pid_t pid_ = 0;
  TcpListener::Clock::time_point accepted_ = TcpListener::Clock::now();
  bool greeted_ = false;
  bool closed_ = false;
  bool draining_ = false;
  bool keyed_ = false;
  std::string eventsKey_;
  // The hello's deadline, then the event stream's, then the drain's.
  EventLoop::TimerId timer_ = 0;
  FrameReader reader_{true};
  std::optional<protocol::Bytes> toRequest_;
  protocol::Bytes out_;
  std::size_t outSent_ = 0;
  protocol::Bytes eventsOut_;
  std::size_t eventsSent_ = 0;
  std::uint32_t tcpEvents_ = 0;
  std::uint32_t eventsTcpEvents_ = 0;
  std::uint32_t requestEvents_ = 0;
  std::uint32_t eventEvents_ = 0;
};

void TcpListener::OfferEventStream(const std::string& key, std::uint64_t id) { waitingEvents_[key] = id; }

bool TcpListener::JoinEventStream(const std::string& key, TcpLink& stream) {
  const auto it = waitingEvents_.find(key);
  if (it == waitingEvents_.end()) return false;
  const auto link = links_.find(it->second);
  waitingEvents_.erase(it);
  if (link == links_.end()) return false;
  const int fd = stream.ReleaseStream();
  if (!link->second->TakeEventStream(fd)) {
    ::close(fd);
    return true;  // the stream is closed; the program sees its end
  }
  return true;
}

TcpListener::TcpListener(Service& service) : service_(service) {}

TcpListener::~TcpListener() { Stop(); }

bool TcpListener::Listen(const std::string& socketPath, std::string* error) {
  auto token = RandomToken(error);
  if (!token) return false;
  token_ = *token;
  std::string why4;
  std::string why6;
  for (const bool v6 : {false, true}) {
    client::TcpAddress bound;
    const int fd = ListenOn(v6, &bound, v6 ? &why6 : &why4);
    if (fd < 0) continue;  // ::1 is missing on systems without IPv6
    listenFds_.push_back(fd);
    addresses_.push_back(bound);
  }
  if (addresses_.empty()) {
    *error = "cannot listen on the loopback address for TCP programs: " + why4 + "; " + why6;
    return false;
  }
  // Written under another name and renamed, so that a reader never sees half
  // a file; created exclusively, owner-only, never through a link. The
  // folder is the socket's (owner-only, locked by this service), so a file
  // there is a stale one of a service that died.
  filePath_ = client::TcpAddressPath(socketPath);
  const std::string partial = filePath_ + ".new";
  ::unlink(partial.c_str());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write the TCP address file " + partial + ": " + TcpErrno();
    return false;
  }
  client::TcpAddressFile file;
  file.pid = static_cast<long>(::getpid());
  file.addresses = addresses_;
  file.token = token_;
  const std::string text = client::FormatTcpAddressFile(file);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!written || !stated || ::rename(partial.c_str(), filePath_.c_str()) != 0) {
    *error = "cannot write the TCP address file " + filePath_ + ": " + TcpErrno();
    ::unlink(partial.c_str());
    return false;
  }
  fileDev_ = st.st_dev;
  fileIno_ = st.st_ino;
  fileWritten_ = true;
  return true;
}

bool TcpListener::Begin(std::string* error) {
  for (const int fd : listenFds_) {
    if (const int rc = service_.Loop().Watch(fd, EPOLLIN, [this, fd](std::uint32_t) { Accept(fd); });
        rc != 0) {
      *error = std::string("cannot watch the TCP listening socket: ") + std::strerror(rc);
      return false;
    }
  }
  return true;
}

void TcpListener::Stop() {
  for (const int fd : listenFds_) {
    service_.Loop().Unwatch(fd);
    ::close(fd);
  }
  listenFds_.clear();
  auto links = std::move(links_);
  links_.clear();
  for (auto& [id, link] : links) link->Close();
  links.clear();
  if (fileWritten_) {
    fileWritten_ = false;
    struct stat st {};
    if (::lstat(filePath_.c_str(), &st) == 0 && st.st_dev == fileDev_ && st.st_ino == fileIno_)
      ::unlink(filePath_.c_str());
  }
}

bool TcpListener::WrongTokenAllowed(std::string* suppressedNote) {
  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - bucketAt_).count();
  bucketAt_ = now;
  bucket_ = std::min(kWrongTokenBurst, bucket_ + seconds);
  if (bucket_ < 1) {
    ++suppressed_;
    return false;
  }
  bucket_ -= 1;
  if (suppressed_ != 0) {
    *suppressedNote = " (" + std::to_string(suppressed_) +
                      " more refused without answer before: too many wrong tokens)";
    suppressed_ = 0;
  }
  return true;
}

void TcpListener::Erase(std::uint64_t id) {
  const auto it = links_.find(id);
  if (it == links_.end()) return;
  if (const auto key = waitingEvents_.find(it->second->EventsKey()); key != waitingEvents_.end())
    waitingEvents_.erase(key);
  // The link may be running a handler: it is destroyed on the next turn.
  auto link = std::move(it->second);
  links_.erase(it);
  service_.Loop().Post([link] {}, nullptr);
}

void TcpListener::Accept(int listenFd) {
  for (int accepted = 0; accepted < 64; ++accepted) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE)
        Warn("cannot accept a TCP connection: %s", std::strerror(errno));
      return;
    }
    if (links_.size() >= Service::kMaxConnections) {
      ::close(fd);
      continue;
    }
    // Links that have not said hello yet are few: the oldest goes.
    std::size_t greeting = 0;
    std::shared_ptr<TcpLink> oldest;
    for (const auto& [id, link] : links_) {
      if (!link->Greeting()) continue;
      ++greeting;
      if (!oldest || link->Accepted() < oldest->Accepted()) oldest = link;
    }
    if (greeting >= kMaxGreeting && oldest) oldest->Close();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A fixed send buffer (the system would grow it to megabytes): a
    // program that stops reading is noticed as soon as on the Unix socket.
    const int buffer = static_cast<int>(protocol::kSocketBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (from.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
      ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
      port = ntohs(a->sin6_port);
    } else if (from.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
      ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
      port = ntohs(a->sin_port);
    }
    const std::uint64_t id = nextId_++;
    auto link = std::make_shared<TcpLink>(*this, id, fd,
                                          client::FormatTcpAddress({host, port}));
    links_[id] = link;
    if (!link->Begin()) link->Close();
  }
}

}  // namespace qel::sim::service
