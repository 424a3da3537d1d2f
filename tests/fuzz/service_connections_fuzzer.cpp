// The shared service under several programs at once while the world floods
// them with events. One service runs in this process for the whole run, with
// a world of two hosts whose first host's adapter reports two received
// frames every millisecond to every registered program, and short time
// limits. Each input is split into 2 to 6 connections: some say hello (on
// no host, either host, or a host the world lacks, which must be refused
// with the reason) and register for every notification (so the flood
// reaches them), some read their events and some never do; then each gets
// datagrams of the input's bytes, raw, as well-formed requests with fuzzed
// fields, or as large-message markers passing a memory file of the input's
// bytes (sealed or not, of the stated length or not), and all are closed.
// After every input the service must still answer a fresh program's hello
// correctly.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "sim/client/channel.h"
#include "sim/protocol/calls.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"
#include "sim/service/service.h"
#include "sim/world.h"

namespace {

namespace fs = std::filesystem;
namespace proto = qel::sim::protocol;
using proto::Message;
using proto::Op;
using qel::fuzz::InputReader;

// A probe request of a peer, as the driver reports a received frame.
constexpr const char* kFrame =
    "40000000ffffffffffff022a11000002ffffffffffff300000074449524543542d01088c129824b048606cdd"
    "11506f9a0902020025000605005858045101";

// Frame events (72) are on from the start: byte 9, bit 0 of the event mask.
std::string FloodScenario() {
  std::string frames;
  for (int i = 0; i < 2; ++i) {
    if (i > 0) frames += ",";
    frames += std::string(R"({ "frame": ")") + kFrame +
              R"(", "after_ms": 0, "count": -1, "interval_ms": 1 })";
  }
  return R"({"hosts": [
    { "name": "a", "position": [0, 0], "adapters": [{
      "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
      "peers": [ { "address": "02:2a:11:00:00:01", "rssi": -50 } ],
      "variables": {
        "qel_ndp2p": { "type": "u32", "value": 0 },
        "event_msgs": { "type": "hex", "value": "00000000000000000001000000000000", "size": 16 } },
      "frames": [ )" +
         frames + R"( ] }]},
    { "name": "b", "position": [3, 0], "adapters": [{
      "guid": "{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:02" }]}]})";
}

// Counted over the run and printed at its end, to show what the inputs did.
std::atomic<std::uint64_t> connectionsOpened{0};
std::atomic<std::uint64_t> registered{0};
std::atomic<std::uint64_t> eventsRead{0};
std::atomic<std::uint64_t> datagramsSent{0};
std::atomic<std::uint64_t> repliesRead{0};

class Harness {
 public:
  Harness() {
    char folder[] = "/tmp/qel-fuzz-service-XXXXXX";
    FUZZ_CHECK(::mkdtemp(folder) != nullptr);
    folder_ = folder;
    const fs::path scenario = folder_ / "flood.json";
    std::ofstream(scenario) << FloodScenario();
    qel::sim::client::UseEmbeddedWorld();
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    qel::sim::World& world = qel::sim::World::Instance();
    FUZZ_CHECK(world.StartupError().empty());
    if (!world.LoadScenarioFile(scenario.string(), &error)) {
      std::fprintf(stderr, "scenario: %s\n", error.c_str());
      std::abort();
    }
    qel::sim::service::Options options;
    options.socketPath = (folder_ / "sim.sock").string();
    options.scenario = scenario.string();
    qel::sim::service::Limits limits;
    limits.helloMs = 200;
    limits.sendMs = 100;
    limits.stallMs = 200;
    service_ = std::make_unique<qel::sim::service::Service>(options, limits);
    if (!service_->Listen(&error)) {
      std::fprintf(stderr, "listen: %s\n", error.c_str());
      std::abort();
    }
    runner_ = std::thread([this] { service_->Run(); });
  }

  // At the process's exit (registered after the world, so this runs first).
  void Shut() {
    service_->Stop();
    runner_.join();
    service_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    std::fprintf(stderr,
                 "service_connections: %llu connections, %llu registered, %llu events read, "
                 "%llu datagrams sent, %llu replies read\n",
                 static_cast<unsigned long long>(connectionsOpened.load()),
                 static_cast<unsigned long long>(registered.load()),
                 static_cast<unsigned long long>(eventsRead.load()),
                 static_cast<unsigned long long>(datagramsSent.load()),
                 static_cast<unsigned long long>(repliesRead.load()));
  }

  const std::string& Socket() const { return service_->SocketPath(); }

 private:
  fs::path folder_;
  std::unique_ptr<qel::sim::service::Service> service_;
  std::thread runner_;
};

Harness* harness = nullptr;

// One program's connection, spoken to directly over the protocol.
class Connection {
 public:
  explicit Connection(const std::string& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected_) ++connectionsOpened;
  }
  ~Connection() {
    for (const int fd : {fd_, events_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Connected() const { return connected_; }

  // The hello with a new event socket, on `host` unless empty; the reply
  // within `ms`.
  std::optional<Message> Hello(int ms, const std::string& host = "") {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    events_ = pair[0];
    Message hello = {{"op", static_cast<unsigned>(Op::Hello)},
                     {"version", proto::kVersion},
                     {"pid", static_cast<std::uint64_t>(::getpid())}};
    if (!host.empty()) hello["host"] = host;
    const proto::Sent sent = proto::SendMessageWithin(fd_, proto::Encode(hello), ms, pair[1]);
    ::close(pair[1]);
    if (sent != proto::Sent::Whole) return std::nullopt;
    return Reply(Op::Hello, ms);
  }

  std::optional<Message> Call(Op op, Message request, int ms) {
    request["op"] = static_cast<unsigned>(op);
    if (proto::SendMessageWithin(fd_, proto::Encode(request), ms) != proto::Sent::Whole)
      return std::nullopt;
    return Reply(op, ms);
  }

  // Opens a handle and registers it for every notification: 0 when refused.
  std::uint64_t OpenAndRegister(int ms) {
    const auto open = Call(Op::WlanOpenHandle, {{"version", 2u}, {"reserved", false},
                                                {"negotiated", true}, {"handle", true}},
                           ms);
    if (!open || !open->contains("handle") || (*open)["ret"] != 0) return 0;
    const std::uint64_t handle = (*open)["handle"];
    const auto done = Call(Op::WlanRegisterNotification,
                           {{"handle", handle}, {"source", 0xffffu}, {"ignore_duplicate", false},
                            {"callback", true}, {"reserved", false}, {"previous", false}},
                           ms);
    if (!done || (*done)["ret"] != 0) return 0;
    ++registered;
    return handle;
  }

  // A datagram sent as it is, never waiting for room.
  void SendRaw(std::span<const std::uint8_t> bytes) {
    if (proto::SendMessageWithin(fd_, bytes, 0) == proto::Sent::Whole) ++datagramsSent;
  }

  // A large-message marker stating `stated` bytes, passing a memory file
  // holding `bytes`, sealed against every change or not at all.
  void SendSealed(std::span<const std::uint8_t> bytes, std::uint64_t stated, bool sealed) {
    int fd = sealed ? proto::SealBytes(bytes) : ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    if (!sealed && !bytes.empty() && ::write(fd, bytes.data(), bytes.size()) < 0) {
      ::close(fd);
      return;
    }
    std::uint8_t marker[proto::kMarkerSize] = {proto::kSealedMarker};
    for (int i = 0; i < 8; ++i) marker[1 + i] = static_cast<std::uint8_t>(stated >> (8 * i));
    if (proto::SendMessageWithin(fd_, {marker, sizeof marker}, 0, fd) == proto::Sent::Whole)
      ++datagramsSent;
    ::close(fd);
  }

  // Whatever is there now on both sockets, without waiting.
  void Drain() {
    proto::Bytes bytes;
    for (int i = 0; i < 256 && events_ >= 0; ++i) {
      if (proto::ReceiveMessage(events_, proto::kMaxEvent, &bytes, nullptr, 0) !=
          proto::Received::Whole)
        break;
      ++eventsRead;
    }
    for (int i = 0; i < 64; ++i) {
      if (proto::ReceiveMessage(fd_, proto::kMaxReply, &bytes, nullptr, 0) != proto::Received::Whole)
        break;
      ++repliesRead;
    }
  }

  // Waits up to `ms` for one event; whether one came.
  bool AwaitEvent(int ms) {
    proto::Bytes bytes;
    if (proto::ReceiveMessage(events_, proto::kMaxEvent, &bytes, nullptr, ms) !=
        proto::Received::Whole)
      return false;
    ++eventsRead;
    return true;
  }

 private:
  std::optional<Message> Reply(Op op, int ms) {
    proto::Bytes bytes;
    if (proto::ReceiveMessage(fd_, proto::Info(op).maxReply, &bytes, nullptr, ms) !=
        proto::Received::Whole)
      return std::nullopt;
    try {
      return proto::Decode(bytes, proto::Info(op).maxReply);
    } catch (const proto::ProtocolError&) {
      return std::nullopt;
    }
  }

  int fd_ = -1;
  int events_ = -1;
  bool connected_ = false;
};

// A well-formed request whose fields come from the input: handles and set
// numbers the service must check against what this connection owns.
Message TypedRequest(InputReader& in, std::uint64_t ownHandle) {
  const std::uint64_t handle = (in.U8() & 1) != 0 ? ownHandle : in.Le32();
  switch (in.U8() % 7) {
    case 0:
      return {{"op", static_cast<unsigned>(Op::WlanEnumInterfaces)}, {"handle", handle},
              {"reserved", false}, {"has_list", true}};
    case 1:
      return {{"op", static_cast<unsigned>(Op::WlanOpenHandle)}, {"version", in.U8() % 4},
              {"reserved", false}, {"negotiated", true}, {"handle", true}};
    case 2:
      return {{"op", static_cast<unsigned>(Op::WlanCloseHandle)}, {"handle", handle},
              {"reserved", false}};
    case 3:
      return {{"op", static_cast<unsigned>(Op::WlanRegisterNotification)}, {"handle", handle},
              {"source", in.Le32()}, {"ignore_duplicate", false}, {"callback", (in.U8() & 1) != 0},
              {"reserved", false}, {"previous", false}};
    case 4:
      return {{"op", static_cast<unsigned>(Op::Status)}};
    case 5:
      return {{"op", static_cast<unsigned>(Op::Hello)}, {"version", in.Le32()},
              {"pid", static_cast<std::uint64_t>(in.Le32())}};
    default: {
      // Any other kind with only a handle (a stop becomes a status).
      auto op = static_cast<Op>(in.U8() % proto::kOps.size());
      if (op == Op::Stop) op = Op::Status;
      return {{"op", static_cast<unsigned>(op)}, {"handle", handle}};
    }
  }
}

// Whether a datagram would ask the service to stop (which any program of
// its user may; this run needs it to keep serving).
bool AsksToStop(std::span<const std::uint8_t> bytes) {
  Message m;
  try {
    return proto::DecodeRequest(bytes, &m) == Op::Stop;
  } catch (const proto::ProtocolError&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

// Once per run: the flood reaches a registered program.
void CheckFloodFlows(const std::string& socket) {
  Connection c(socket);
  FUZZ_CHECK(c.Connected());
  const auto hello = c.Hello(2000);
  FUZZ_CHECK(hello && (*hello)["ret"] == 0);
  FUZZ_CHECK(c.OpenAndRegister(2000) != 0);
  int events = 0;
  for (int i = 0; i < 50; ++i) events += c.AwaitEvent(1000) ? 1 : 0;
  FUZZ_CHECK(events == 50);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (harness == nullptr) {
    harness = new Harness();
    std::atexit([] {
      harness->Shut();
      delete harness;
      harness = nullptr;
    });
    CheckFloodFlows(harness->Socket());
  }
  InputReader in(data, size);
  const std::size_t count = 2 + in.U8() % 5;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<std::uint8_t> reads(count, 0);
  std::vector<std::uint64_t> handles(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    connections.push_back(std::make_unique<Connection>(harness->Socket()));
    const std::uint8_t how = in.U8();
    reads[i] = how & 4;
    if (!connections.back()->Connected() || (how & 1) == 0) continue;
    static const char* const kHosts[] = {"", "a", "b", "sofa"};
    const std::string host = kHosts[(how >> 3) % 4];
    const auto hello = connections.back()->Hello(1000, host);
    // A host the world lacks is refused, and the refusal says why.
    if (hello && host == "sofa")
      FUZZ_CHECK(hello->contains("refused") && hello->contains("error") && (*hello)["ret"] != 0);
    if (hello && (*hello)["ret"] == 0 && (how & 2) != 0)
      handles[i] = connections.back()->OpenAndRegister(1000);
  }
  // The rest of the input as datagrams: a connection, then a raw datagram
  // of up to 255 bytes or a typed request.
  while (in.Remaining() > 0) {
    const std::size_t to = in.U8() % count;
    Connection& c = *connections[to];
    const std::uint8_t kind = in.U8();
    if ((kind & 1) != 0) {
      const auto bytes = qel::fuzz::ToVector(in.Take(kind >> 1));
      if (!AsksToStop(bytes)) c.SendRaw(bytes);
    } else if ((kind & 2) != 0) {
      // A message in a memory file: its stated length the file's, or the
      // input's; the file sealed or not.
      const auto bytes = qel::fuzz::ToVector(in.Take(kind >> 2));
      const std::uint64_t stated = (kind & 4) != 0 ? bytes.size() : in.Le32();
      if (!AsksToStop(bytes)) c.SendSealed(bytes, stated, in.U8() % 4 != 0);
    } else {
      c.SendRaw(proto::Encode(TypedRequest(in, handles[to])));
    }
    if (reads[to] != 0) c.Drain();
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (reads[i] != 0) connections[i]->Drain();
  }
  connections.clear();

  // The service still serves: a new program's hello is answered in full.
  Connection fresh(harness->Socket());
  FUZZ_CHECK(fresh.Connected());
  const auto hello = fresh.Hello(5000);
  FUZZ_CHECK(hello.has_value());
  FUZZ_CHECK(hello->is_object() && hello->contains("ret") && (*hello)["ret"] == 0);
  return 0;
}
