#include "sim/client/channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/client/settings.h"
#include "sim/client/socket_path.h"
#include "sim/protocol/socket.h"

namespace qel::sim::client {

using protocol::Message;
using protocol::Op;

namespace {

struct Choice {
  BackendKind kind = BackendKind::Embedded;
  Channel* channel = nullptr;
};

std::mutex choiceMu;
std::optional<Choice> choice;

Choice Decide() {
  std::string mode = Setting("QEL_SIM");
  if (mode != "auto" && mode != "embedded" && mode != "service") {
    std::fprintf(stderr, "qelsim: QEL_SIM=%s is not auto, embedded or service; using auto\n",
                 mode.c_str());
    mode = "auto";
  }
  if (mode == "embedded") return {};
  std::string error;
  const std::string path = ServiceSocketPath();
  bool refused = false;
  if (Channel* channel = Channel::Connect(path, &error, &refused))
    return {BackendKind::Socket, channel};
  // A service runs but has no such host: no embedded world stands in.
  if (refused) return {BackendKind::Socket, Channel::Dead(error)};
  if (mode == "service") {
    std::fprintf(stderr, "qelsim: QEL_SIM=service but no simulated service answers: %s\n",
                 error.c_str());
    return {BackendKind::Socket, Channel::Dead()};
  }
  return {};
}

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

bool UseEmbeddedWorld() {
  std::lock_guard lock(choiceMu);
  if (!choice) choice = Choice{};
  return choice->kind == BackendKind::Embedded;
}

Channel* Channel::Dead(std::string why) {
  // Channels live as long as the process: the notification thread and a
  // program's calls may still run while it ends.
  auto* channel = new Channel();
  channel->refusal_ = std::move(why);
  return channel;
}

Channel* Channel::Connect(const std::string& path, std::string* error, bool* refused) {
  const int fd = ConnectToService(path, error);
  if (fd < 0) return nullptr;
  int events[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  protocol::SizeBuffers(events[0]);
  protocol::SizeBuffers(events[1]);
  Message hello = {{"op", static_cast<unsigned>(Op::Hello)},
                   {"version", protocol::kVersion},
                   {"pid", static_cast<std::uint64_t>(::getpid())}};
  // The program's host; without one the service puts it on the first.
  if (auto host = SettingIfSet("QEL_SIM_HOST")) hello["host"] = *host;
  const bool sent = protocol::SendMessage(fd, protocol::Encode(hello), events[1]);
  ::close(events[1]);
  protocol::Bytes reply;
  std::optional<Message> answer;
  if (sent && protocol::ReceiveMessage(fd, protocol::Info(Op::Hello).maxReply, &reply) ==
                  protocol::Received::Whole) {
    try {
      answer = protocol::Decode(reply, protocol::Info(Op::Hello).maxReply);
      if (answer->contains("error") && (*answer)["error"].is_string()) {
        // The service refused the program's host.
        *error = protocol::Text(*answer, "error", protocol::kMaxText);
        if (refused != nullptr) *refused = true;
        ::close(fd);
        ::close(events[0]);
        return nullptr;
      }
      if (protocol::U32(*answer, "ret") != 0 || protocol::U32(*answer, "version") != protocol::kVersion)
        answer.reset();
    } catch (const protocol::ProtocolError&) {
      answer.reset();
    }
  }
  if (!answer) {
    *error = "the service on " + path + " did not accept protocol version " +
             std::to_string(protocol::kVersion);
    ::close(fd);
    ::close(events[0]);
    return nullptr;
  }
  auto* channel = new Channel();
  channel->fd_ = fd;
  channel->eventFd_ = events[0];
  channel->alive_ = true;
  channel->servicePid_ = static_cast<pid_t>(protocol::U32(*answer, "pid"));
  std::thread thread([channel] { channel->RunNotifications(); });
  {
    std::lock_guard lock(channel->mu_);
    channel->notificationThread_ = thread.get_id();
  }
  thread.detach();
  return channel;
}

bool Channel::Alive() const {
  std::lock_guard lock(callMu_);
  return alive_;
}

std::optional<Message> Channel::Call(Op op, Message request) {
  std::lock_guard lock(callMu_);
  if (!alive_) return std::nullopt;
  request["op"] = static_cast<unsigned>(op);
  const protocol::Bytes bytes = protocol::Encode(request);
  if (bytes.size() > protocol::kMaxRequest) return std::nullopt;
  const std::size_t limit = protocol::Info(op).maxReply;
  protocol::Bytes reply;
  if (protocol::SendMessage(fd_, bytes) &&
      protocol::ReceiveMessage(fd_, limit, &reply) == protocol::Received::Whole) {
    try {
      Message answer = protocol::Decode(reply, limit);
      protocol::U32(answer, "ret");
      return answer;
    } catch (const protocol::ProtocolError&) {
      // A reply this client cannot read: the connection is of no further use.
    }
  }
  alive_ = false;
  ::shutdown(fd_, SHUT_RDWR);
  return std::nullopt;
}

void Channel::RunNotifications() {
  protocol::Bytes bytes;
  for (;;) {
    if (protocol::ReceiveMessage(eventFd_, protocol::kMaxEvent, &bytes) != protocol::Received::Whole)
      return;  // the service is gone: no more notifications
    try {
      Deliver(protocol::Decode(bytes, protocol::kMaxEvent));
    } catch (const protocol::ProtocolError&) {
      return;
    }
  }
}

void Channel::Deliver(const Message& event) {
  const std::uint64_t handle = protocol::U64(event, "handle");
  const DWORD source = protocol::U32(event, "source");
  const DWORD code = protocol::U32(event, "code");
  const auto guid = protocol::Guid16(event, "interface");
  std::vector<std::uint8_t> data = protocol::Binary(event, "data", protocol::kMaxEventData);
  std::unique_lock lock(mu_);
  const auto it = registrations_.find(handle);
  if (it == registrations_.end() || (it->second.sources & source) == 0) return;
  const Registration registration = it->second;
  inCallback_ = handle;
  lock.unlock();
  WLAN_NOTIFICATION_DATA record{};
  record.NotificationSource = source;
  record.NotificationCode = code;
  std::memcpy(&record.InterfaceGuid, guid.data(), sizeof record.InterfaceGuid);
  record.dwDataSize = static_cast<DWORD>(data.size());
  record.pData = data.empty() ? nullptr : data.data();
  registration.callback(&record, registration.context);
  lock.lock();
  inCallback_ = 0;
  done_.notify_all();
}

void Channel::Register(std::uint64_t handle, WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                       DWORD sources) {
  std::lock_guard lock(mu_);
  registrations_[handle] = Registration{callback, context, sources};
}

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
