/*
 * Decides once per process whether calls are answered by an embedded world or by a shared service,
 * and carries the traffic with that service. Decide yields a live channel, a dead one whose calls
 * fail, or the embedded world. On a live channel CallEncoded sends one request at a time under
 * callMu_ and waits for its reply, while a detached thread reads events and hands them to
 * registered callbacks, with registrations kept under mu_. A timeout, a broken connection or an
 * unreadable reply ends in LoseService, after which the channel never answers again.
 */
#include "sim/client/channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "platform/posix/errors.h"
#include "sim/client/socket_path.h"
#include "sim/client/tcp_address.h"
#include "sim/client/tcp_transport.h"
#include "sim/protocol/socket.h"

namespace qel::sim::client {

using protocol::Message;
using protocol::Op;
using platform::MillisecondsSetting;
using platform::ProgramName;
using platform::Setting;
using platform::SettingIfSet;

namespace {

// Embedded leaves channel null. Socket comes with a channel even when no service can be used; it
// is then one made by Channel::Dead.
struct Choice {
  BackendKind kind = BackendKind::Embedded;
  Channel* channel = nullptr;
};

// Held for the whole of Decide, so threads that make their first call together wait for one
// decision and share its channel.
std::mutex choiceMu;
std::optional<Choice> choice;

// Prefers a live channel, then a dead one if a service was reached but is unusable or QEL_SIM
// demands one, and only then the embedded world.
Choice Decide() {
  std::string mode = Setting("QEL_SIM");
  if (mode != "auto" && mode != "embedded" && mode != "service") {
    std::fprintf(stderr, "%s: QEL_SIM=%s is not auto, embedded or service; using auto\n",
                 ProgramName(), mode.c_str());
    mode = "auto";
  }
  if (mode == "embedded") return {};
  std::string error;
  const std::string path = ServiceSocketPath();
  ConnectOutcome outcome;
  // TCP when a setting names the service's address (QEL_SIM_TCP with
  // QEL_SIM_TOKEN, or its address file QEL_SIM_TCP_FILE), else the Unix
  // socket; when nothing listens there (or this system has no Unix
  // sockets), the address file beside the socket.
  std::optional<TcpAddressFile> tcp;
  // Remembers that TCP was asked for, even if its address or file then cannot be read. The Unix
  // socket is not tried in that case, and auto mode prints the reason before the embedded world
  // takes over.
  bool tcpNamed = false;
  if (const auto address = SettingIfSet("QEL_SIM_TCP")) {
    tcpNamed = true;
    if (auto parsed = ParseTcpAddress(*address, &error)) {
      tcp = TcpAddressFile{};
      tcp->addresses.push_back(*parsed);
      tcp->token = Setting("QEL_SIM_TOKEN");
    } else {
      error = "QEL_SIM_TCP: " + error;
    }
  } else if (const auto file = SettingIfSet("QEL_SIM_TCP_FILE")) {
    tcpNamed = true;
    tcp = ReadTcpAddressFile(*file, &error);
  }
  Channel* channel = nullptr;
  if (tcp) {
    channel = Channel::ConnectTcp(tcp->addresses, tcp->token, &error, &outcome);
  } else if (!tcpNamed) {
    channel = Channel::Connect(path, &error, &outcome);
    if (channel == nullptr && (outcome.found == Found::Nothing || outcome.found == Found::Failed)) {
      std::string why;
      if (auto beside = ReadTcpAddressFile(TcpAddressPath(path), &why)) {
        ConnectOutcome overTcp;
        channel = Channel::ConnectTcp(beside->addresses, beside->token, &why, &overTcp);
        // If nothing listens at the file's addresses either, outcome and error go on describing
        // the Unix socket. With Found::Nothing there, auto mode then moves to the embedded world
        // without a message.
        if (channel != nullptr || overTcp.found != Found::Nothing) {
          outcome = overTcp;
          error = why;
        }
      }
    }
  }
  if (channel != nullptr) return {BackendKind::Socket, channel};
  // A service runs but refused this program (its host, its token, or the
  // service is full, flooded or stopping): no embedded world stands in, and
  // the first call says why.
  if (!outcome.refusal.empty())
    return {BackendKind::Socket, Channel::Dead(0, outcome.refusal, outcome.refusedHost)};
  // A service was found but does not answer: this program never falls back
  // to a world of its own (which would answer differently).
  if (outcome.found == Found::Service || outcome.found == Found::Full)
    return {BackendKind::Socket, Channel::Dead(outcome.pid)};
  if (mode == "service") {
    std::fprintf(stderr, "%s: QEL_SIM=service but no simulated service answers: %s\n",
                 ProgramName(), error.c_str());
    return {BackendKind::Socket, Channel::Dead()};
  }
  if (outcome.found == Found::Stale || outcome.found == Found::OtherUser || tcpNamed) {
    // Not "nothing runs": say which world answers instead.
    std::fprintf(stderr,
                 "%s: %s; this program uses its own embedded world (`qelwlan sim start` "
                 "starts a shared service)\n",
                 ProgramName(), error.c_str());
  }
  return {};
}

// The reference is read after the lock is released, which holds because choice is never replaced
// once it has a value.
const Choice& Chosen() {
  std::lock_guard lock(choiceMu);
  if (!choice) choice = Decide();
  return *choice;
}

}  // namespace

std::string_view BackendName(BackendKind kind) {
  return kind == BackendKind::Socket ? "socket" : "embedded";
}

BackendKind Backend() { return Chosen().kind; }

Channel* Remote() { return Chosen().channel; }

// Settles on the embedded world without looking for a service, but only if nothing was chosen yet.
// False means a Socket choice was already made and stays, so this has to run before the first
// Backend or Remote call to have an effect.
bool UseEmbeddedWorld() {
  std::lock_guard lock(choiceMu);
  if (!choice) choice = Choice{};
  return choice->kind == BackendKind::Embedded;
}

// Makes a channel without a connection, so its calls fail at once. With a pid it reports the
// silent service right here through LoseService; with pid 0 nothing is printed until the first
// call, which prints the refusal if there is one.
Channel* Channel::Dead(pid_t pid, std::string refusal, bool refusedHost) {
  // Channels live as long as the process: the notification thread and a
  // program's calls may still run while it ends.
  auto* channel = new Channel();
  channel->refusal_ = std::move(refusal);
  channel->refusedHost_ = refusedHost;
  channel->servicePid_ = pid;
  channel->timeoutMs_ = MillisecondsSetting("QEL_SIM_TIMEOUT_MS", 1, 600000);
  if (pid != 0) {
    std::lock_guard lock(channel->callMu_);
    channel->LoseService(true);
  } else {
    channel->gone_ = true;
  }
  return channel;
}

// Callers hold callMu_, which guards alive_. The socket is shut down and not closed, so its
// descriptor number cannot come to mean another file while the channel still holds it.
void Channel::LoseService(bool notAnswering) {
  alive_ = false;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (tcp_ != nullptr) tcp_->Shutdown();
  // A channel can be lost twice: a call times out and passes true, then the event reader sees the
  // end and passes false. The exchange lets only the first loss go on to the message.
  const bool first = !gone_.exchange(true);
  if (notAnswering) notAnswering_ = true;
  // Once per process, whichever way the service was lost.
  static std::atomic<bool> said{false};
  // said is set last, so a repeated loss or a quiet channel does not use up the one message of the
  // process.
  if (!first || quiet_ || said.exchange(true)) return;
  if (notAnswering) {
    std::fprintf(stderr,
                 "%s: the simulated service (pid %ld) does not answer (no reply within %.1f s); "
                 "calls fail with 1062. `qelwlan sim stop` ends it (--force at once)\n",
                 ProgramName(), static_cast<long>(servicePid_), timeoutMs_ / 1000.0);
  } else {
    std::fprintf(stderr,
                 "%s: the simulated service (pid %ld) has ended; calls fail with 1062 "
                 "(`qelwlan sim start` starts a new one)\n",
                 ProgramName(), static_cast<long>(servicePid_));
  }
}

// Reaches the service, sends a hello that carries one end of a socket pair for events, and reads
// the reply. On failure it returns null with error set, and outcome tells a refusal, a silent
// service and an unreachable one apart. error must not be null; outcome may be.
Channel* Channel::Connect(const std::string& path, std::string* error, ConnectOutcome* outcome,
                          HelloHost host) {
  ConnectOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  const int timeoutMs = MillisecondsSetting("QEL_SIM_TIMEOUT_MS", 1, 600000);
  const auto start = std::chrono::steady_clock::now();
  const Connected connected = ConnectToService(path, timeoutMs);
  outcome->found = connected.found;
  outcome->pid = connected.pid;
  if (connected.found != Found::Service) {
    *error = connected.error;
    return nullptr;
  }
  const int fd = connected.fd;
  int events[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    outcome->found = Found::Failed;
    ::close(fd);
    return nullptr;
  }
  protocol::SizeBuffers(events[0]);
  protocol::SizeBuffers(events[1]);
  protocol::HelloCall::Request hello;
  hello.version = protocol::kVersion;
  hello.pid = static_cast<std::uint64_t>(::getpid());
  // The program's host; without one the service puts it on the first.
  if (host == HelloHost::FromSettings) hello.host = SettingIfSet("QEL_SIM_HOST");
  // Connecting, hello and reply share one limit: with 5000 ms and 1800 already spent this gives
  // 3200, and from 5000 on it gives 0.
  const auto left = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
  };
  // The service gets events[1] with the hello. This process then closes its own copy, since an
  // open copy here would keep the read on events[0] from ending when the service goes away.
  const auto sent = protocol::SendMessageWithin(
      fd, protocol::EncodeRequest<protocol::HelloCall>(hello), left(), events[1]);
  ::close(events[1]);
  protocol::Bytes reply;
  std::optional<protocol::HelloCall::Reply> answer;
  protocol::Received received = protocol::Received::Failed;
  constexpr std::size_t limit = protocol::HelloCall::kMaxReply;
  // A hello that could not be sent may have met a service that refused the
  // connection and closed it: its refusal is still there to read.
  if (sent != protocol::Sent::TimedOut) {
    // After a whole send the wait is at least 1 ms, even with the time used up. After a failed
    // send it is 0, which takes a refusal that has already arrived but waits for nothing more.
    received = protocol::ReceiveMessage(fd, limit, &reply, nullptr,
                                        sent == protocol::Sent::Whole ? std::max(left(), 1) : 0);
  }
  if (received == protocol::Received::Whole) {
    try {
      answer = protocol::FromMessage<protocol::HelloCall::Reply>(protocol::Decode(reply, limit));
      if (answer->refused && answer->error) {
        // The service refused this connection and said why.
        *error = *answer->error;
        outcome->refusal = *error;
        outcome->refusedHost = *answer->refused == "unknown_host";
        ::close(fd);
        ::close(events[0]);
        return nullptr;
      }
      if (answer->ret != 0 || answer->version != protocol::kVersion) answer.reset();
    } catch (const protocol::ProtocolError&) {
      answer.reset();
    }
  }
  if (!answer) {
    // Decide depends on this split. A timeout leaves refusal empty, so the dead channel is made
    // from the pid; the other cases fill refusal, which the first call prints.
    outcome->notAnswering =
        sent == protocol::Sent::TimedOut || received == protocol::Received::TimedOut;
    if (outcome->notAnswering) {
      *error = "the simulated service (pid " + std::to_string(connected.pid) + ") on " + path +
               " does not answer";
    } else {
      // A service was reached and ended the connection without an answer
      // this program can read: a refusal all the same.
      *error = received == protocol::Received::Closed || sent == protocol::Sent::Failed
                   ? "the simulated service (pid " + std::to_string(connected.pid) + ") on " +
                         path + " closed the connection before answering its hello"
                   : "the simulated service (pid " + std::to_string(connected.pid) + ") on " +
                         path + " answered the hello in a way this program cannot read (protocol "
                         "version " + std::to_string(protocol::kVersion) + " expected)";
      outcome->refusal = *error;
    }
    ::close(fd);
    ::close(events[0]);
    return nullptr;
  }
  auto* channel = new Channel();
  channel->fd_ = fd;
  channel->eventFd_ = events[0];
  channel->alive_ = true;
  channel->timeoutMs_ = timeoutMs;
  channel->servicePid_ = static_cast<pid_t>(answer->pid);
  // Without the thread (the process limit) the channel still answers calls;
  // a registration asks for it again and fails while it cannot be had.
  channel->StartNotifications();
  return channel;
}

// The TCP counterpart of Connect. Events need a second stream here, since TCP cannot pass a
// descriptor, and a channel is made only when both streams stand. Until then the unique_ptr owns
// the transport, and an early return destroys it.
Channel* Channel::ConnectTcp(const std::vector<TcpAddress>& addresses, const std::string& token,
                             std::string* error, ConnectOutcome* outcome, HelloHost host) {
  ConnectOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  const int timeoutMs = MillisecondsSetting("QEL_SIM_TIMEOUT_MS", 1, 600000);
  const auto start = std::chrono::steady_clock::now();
  const auto left = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return spent >= timeoutMs ? 1 : static_cast<int>(timeoutMs - spent);
  };
  std::unique_ptr<TcpTransport> transport = TcpTransport::Connect(addresses, timeoutMs, error);
  if (!transport) {
    // No address was reached, which Decide may answer with the embedded world. Past this point
    // found is Service, and a failure leads to a dead channel instead.
    outcome->found = Found::Nothing;
    return nullptr;
  }
  outcome->found = Found::Service;
  const std::string where = "the simulated service on " + FormatTcpAddress(transport->Address());
  protocol::HelloCall::Request hello;
  hello.version = protocol::kVersion;
  hello.pid = static_cast<std::uint64_t>(::getpid());
  if (host == HelloHost::FromSettings) hello.host = SettingIfSet("QEL_SIM_HOST");
  if (!token.empty()) hello.token = token;
  const auto sent = transport->Send(protocol::EncodeRequest<protocol::HelloCall>(hello), left());
  protocol::Bytes reply;
  protocol::Received received = protocol::Received::Failed;
  constexpr std::size_t limit = protocol::HelloCall::kMaxReply;
  // A service that refused the connection may have closed it after its
  // refusal: the refusal is still there to read.
  if (sent != protocol::Sent::TimedOut)
    received = transport->ReceiveReply(limit, &reply, sent == protocol::Sent::Whole ? left() : 1);
  std::optional<protocol::HelloCall::Reply> answer;
  if (received == protocol::Received::Whole) {
    try {
      answer = protocol::FromMessage<protocol::HelloCall::Reply>(protocol::Decode(reply, limit));
    } catch (const protocol::ProtocolError&) {
      answer.reset();
    }
  }
  if (answer && answer->refused && answer->error) {
    // The service refused this program (its token, its host, or the
    // service's own state) and said why.
    *error = *answer->error;
    outcome->refusal = *error;
    outcome->refusedHost = *answer->refused == "unknown_host";
    outcome->pid = static_cast<pid_t>(answer->pid);
    return nullptr;
  }
  if (!answer || answer->ret != 0 || answer->version != protocol::kVersion) {
    outcome->notAnswering =
        sent == protocol::Sent::TimedOut || received == protocol::Received::TimedOut;
    if (outcome->notAnswering) {
      *error = where + " does not answer";
    } else {
      *error = received == protocol::Received::Closed || sent == protocol::Sent::Failed
                   ? where + " closed the connection before answering its hello"
                   : where + " answered the hello in a way this program cannot read (protocol "
                             "version " + std::to_string(protocol::kVersion) + " expected)";
      outcome->refusal = *error;
    }
    return nullptr;
  }
  // The event stream, joined by the key of the hello's reply.
  bool joined = false;
  // The second hello repeats version, pid and token and adds the key that ties the new stream to
  // the first. A missing key, an unreadable answer or a refusal leaves joined false.
  if (answer->eventsKey) {
    protocol::HelloCall::Request events;
    events.version = protocol::kVersion;
    events.pid = hello.pid;
    if (!token.empty()) events.token = token;
    events.events = *answer->eventsKey;
    protocol::Bytes word;
    if (transport->OpenEvents(protocol::EncodeRequest<protocol::HelloCall>(events), left(), &word) ==
        protocol::Received::Whole) {
      try {
        const auto said =
            protocol::FromMessage<protocol::HelloCall::Reply>(protocol::Decode(word, limit));
        joined = said.ret == 0 && !said.refused;
      } catch (const protocol::ProtocolError&) {
      }
    }
  }
  if (!joined) {
    *error = where + " did not take this program's event stream";
    outcome->refusal = *error;
    return nullptr;
  }
  auto* channel = new Channel();
  channel->tcp_ = transport.release();  // lives as long as the channel, the process
  channel->alive_ = true;
  channel->timeoutMs_ = timeoutMs;
  channel->servicePid_ = static_cast<pid_t>(answer->pid);
  outcome->pid = channel->servicePid_;
  channel->StartNotifications();
  return channel;
}

// Starts the event reader at most once; later calls return true. mu_ is held until the id is
// stored, so a callback that asks OnNotificationThread waits for the id and gets the right answer.
bool Channel::StartNotifications() {
  std::lock_guard lock(mu_);
  if (notificationThread_ != std::thread::id{}) return true;
  try {
    std::thread thread([this] { RunNotifications(); });
    notificationThread_ = thread.get_id();
    thread.detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Channel::Alive() const {
  std::lock_guard lock(callMu_);
  return alive_;
}

std::optional<Message> Channel::Call(Op op, Message request) {
  request[std::string(protocol::kOpKey)] = static_cast<unsigned>(op);
  const auto reply = CallEncoded(op, protocol::Encode(request));
  if (!reply) return std::nullopt;
  try {
    return protocol::Decode(*reply, protocol::Info(op).maxReply);
  } catch (const protocol::ProtocolError&) {
    return std::nullopt;  // not reached: CallEncoded checked the map
  }
}

// callMu_ is held from the send to the reply, because only their order ties a reply to its
// request. Calls from several threads therefore queue behind each other.
std::optional<protocol::Bytes> Channel::CallEncoded(Op op, const protocol::Bytes& bytes) {
  std::lock_guard lock(callMu_);
  if (!alive_) {
    if (!refusal_.empty() && !quiet_ && !refusalSaid_.exchange(true))
      std::fprintf(stderr, "%s: %s; calls fail with 1062\n", ProgramName(), refusal_.c_str());
    return std::nullopt;
  }
  // An oversized request fails on its own: nothing was sent, so the connection stays usable.
  if (bytes.size() > protocol::kMaxRequest) return std::nullopt;
  const std::size_t limit = protocol::Info(op).maxReply;
  // One time limit for the whole call, the send and the reply together.
  const auto start = std::chrono::steady_clock::now();
  const auto left = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return spent >= timeoutMs_ ? 1 : static_cast<int>(timeoutMs_ - spent);
  };
  protocol::Bytes reply;
  const auto sent = tcp_ != nullptr ? tcp_->Send(bytes, timeoutMs_)
                                    : protocol::SendMessageWithin(fd_, bytes, timeoutMs_);
  if (sent == protocol::Sent::TimedOut) {
    LoseService(true);
    return std::nullopt;
  }
  if (sent == protocol::Sent::Whole) {
    const auto received = tcp_ != nullptr
                              ? tcp_->ReceiveReply(limit, &reply, left())
                              : protocol::ReceiveMessage(fd_, limit, &reply, nullptr, left());
    if (received == protocol::Received::TimedOut) {
      // The connection is given up because a reply that came late would be taken for the answer to
      // the next call.
      LoseService(true);
      return std::nullopt;
    }
    if (received == protocol::Received::Whole) {
      try {
        // A map with its result, checked without building it.
        (void)protocol::FromBytes<protocol::Result>(reply, limit);
        return reply;
      } catch (const protocol::ProtocolError&) {
        // A reply this client cannot read: the connection is of no further use.
      }
    }
  }
  LoseService(false);
  return std::nullopt;
}

// Runs each callback before the next read, so callbacks never overlap and keep the order of
// arrival. Calls use another stream and another lock, so a callback may make calls of its own.
void Channel::RunNotifications() {
  protocol::Bytes bytes;
  for (;;) {
    int passed = -1;
    protocol::Bytes data;
    bool withData = false;
    const auto received =
        tcp_ != nullptr ? tcp_->ReceiveEvent(&bytes, &data, &withData)
                        : protocol::ReceiveMessage(eventFd_, protocol::kMaxEvent, &bytes, &passed);
    if (received != protocol::Received::Whole) break;  // the service is gone: no more notifications
    bool ok = true;
    try {
      Deliver(bytes, passed, withData ? &data : nullptr);
    } catch (const protocol::ProtocolError&) {
      ok = false;
    }
    // The passed descriptor belongs to this loop and not to Deliver, so it is closed after a
    // malformed event as well.
    if (passed >= 0) ::close(passed);
    if (!ok) break;
  }
  // Streams waiting for notifications learn that none will come.
  std::lock_guard lock(callMu_);
  // Taking callMu_ waits for a running call to finish. If that call already reported a timeout,
  // this adds no second message.
  LoseService(false);
}

void Channel::Deliver(const protocol::Bytes& event, int passedFd, protocol::Bytes* streamedData) {
  // Read straight from the bytes, without a map between.
  if (protocol::HasKey(event, protocol::kMaxEvent, std::get<0>(protocol::LostNotice::Fields()).key)) {
    // The service dropped the oldest events queued for this process.
    const std::uint64_t lost = protocol::FromBytes<protocol::LostNotice>(event, protocol::kMaxEvent).lost;
    // Every notice adds to the total, but only the first prints, with its own count: notices of 3
    // and then 5 leave lost_ at 8 after one message that says 3.
    if (lost_.fetch_add(lost) == 0)
      std::fprintf(stderr,
                   "%s: %llu notifications lost: this program reads them more slowly than "
                   "they come, and the service keeps only the newest\n",
                   ProgramName(), static_cast<unsigned long long>(lost));
    return;
  }
  auto n = protocol::FromBytes<protocol::Notification>(event, protocol::kMaxEvent);
  if (n.dataSize && streamedData != nullptr) {
    // Over TCP large data follows the event in its frame.
    if (n.data || *n.dataSize != streamedData->size())
      throw protocol::ProtocolError("notification data not of its size");
    n.data = std::move(*streamedData);
  } else if (n.dataSize) {
    // Large data comes in a sealed memory file, checked before it is read.
    n.data.emplace();
    // The announced size is held against the limit before it is cast to size_t and used to read.
    if (*n.dataSize > protocol::kMaxEventData ||
        !protocol::ReadSealed(passedFd, static_cast<std::size_t>(*n.dataSize),
                              protocol::kMaxEventData, &*n.data))
      throw protocol::ProtocolError("notification data not in a sealed file of its size");
  } else if (!n.data) {
    throw protocol::ProtocolError("notification without its data");
  }
  std::unique_lock lock(mu_);
  const auto it = registrations_.find(n.handle);
  // The event may have been on its way when the handle was unregistered or changed its sources.
  // Sources are bits: a registration for 0x08 and an event from 0x10 give 0, and the event is
  // dropped.
  if (it == registrations_.end() || (it->second.sources & n.source) == 0) return;
  // The copy is taken and the handle noted under one lock; the callback then runs without mu_, so
  // it may change registrations itself. Through inCallback_, Unregister can wait for a callback
  // that took its copy before the erase.
  const Registration registration = it->second;
  inCallback_ = n.handle;
  lock.unlock();
  std::vector<std::uint8_t>& data = *n.data;
  WLAN_NOTIFICATION_DATA record{};
  record.NotificationSource = n.source;
  record.NotificationCode = n.code;
  std::memcpy(&record.InterfaceGuid, n.interfaceGuid.data(), sizeof record.InterfaceGuid);
  record.dwDataSize = static_cast<DWORD>(data.size());
  // pData points into n.data, which ends with this call, so a callback has to copy what it wants
  // to keep.
  record.pData = data.empty() ? nullptr : data.data();
  registration.callback(&record, registration.context);
  lock.lock();
  // 0 stands for no running callback. Several threads may be waiting in Unregister, so all of them
  // are woken.
  inCallback_ = 0;
  done_.notify_all();
}

void Channel::Register(std::uint64_t handle, WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                       DWORD sources) {
  std::lock_guard lock(mu_);
  registrations_[handle] = Registration{callback, context, sources};
}

// Once this returns, no callback of the handle is running or will start unless it is registered
// again. The exception is the notification thread, which would wait for itself and so returns at
// once.
void Channel::Unregister(std::uint64_t handle) {
  std::unique_lock lock(mu_);
  registrations_.erase(handle);
  if (std::this_thread::get_id() == notificationThread_) return;
  done_.wait(lock, [&] { return inCallback_ != handle; });
}

bool Channel::OnNotificationThread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == notificationThread_;
}

// The recorded handles let HoldsHandle tell a handle of this process from a stray number without
// asking the service.
void Channel::HandleOpened(std::uint64_t handle) {
  std::lock_guard lock(mu_);
  handles_.insert(handle);
}

void Channel::HandleClosed(std::uint64_t handle) {
  std::lock_guard lock(mu_);
  handles_.erase(handle);
}

bool Channel::HoldsHandle(std::uint64_t handle) const {
  std::lock_guard lock(mu_);
  return handles_.count(handle) != 0;
}

void StopCallFromCallback(const char* call, std::uint64_t handle) {
  std::fprintf(stderr,
               "simulated Native Wi-Fi: %s(handle=0x%llx) called from inside a notification "
               "callback; on Windows it waits for the callback to end and never returns\n",
               call, static_cast<unsigned long long>(handle));
  std::fflush(stderr);
  std::abort();
}

}  // namespace qel::sim::client
