// The service's TCP transport against its Unix socket: a request's round
// trip (an interface enumeration) through the service over each, through
// the client's own channel, beside a bare round trip of the same sizes over
// TCP loopback (an echo process, TCP_NODELAY as the transport sets it) and
// over a Unix sequential-packet socket. Figures in docs/performance.md.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/client/channel.h"
#include "sim/client/tcp_address.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/stream_socket.h"
#include "bare_round_trip.h"
#include "spawn_service.h"
#include "test_paths.h"

// Measures four request and reply loops: two go through one shared service process and differ only
// in how their channel is opened, two move bytes of matching sizes with no service behind them.
// The service starts when a benchmark first asks for it and is stopped by static destruction at
// exit. Google Benchmark may call a function several times while it settles the iteration count,
// so the channels are function statics, while the bare TCP benchmark builds its listener and echo
// process anew on each call.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace proto = qel::sim::protocol;
using qel::sim::client::Channel;

// One service for the run, on a private socket.
class BenchService {
 public:
  BenchService() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "qel-tcp-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    socket_ = (dir_ / "socket").string();
    // The "3" has to match the descriptor onto which SpawnReadyService puts its pipe.
    std::vector<std::string> args = {kQelsimdProgram, "--socket", socket_, "--ready-fd", "3"};
    pid_ = qel::bench::SpawnReadyService(std::move(args));
  }
  // Waits for the process to end before its folder is removed. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~BenchService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& Socket() const { return socket_; }
  // No argument gives the service this path, so the name must agree with the file it writes
  // itself.
  std::string TcpFile() const { return (dir_ / "tcp").string(); }

 private:
  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Built on the first call, so a run filtered to the bare benchmarks starts no service.
BenchService& TheService() {
  static BenchService service;
  return service;
}

// An open client handle on `channel`.
std::uint64_t OpenHandle(Channel* channel) {
  // A failed connect of either transport shows up here as a null channel.
  if (channel == nullptr) std::abort();
  const auto reply = channel->Call(proto::Op::WlanOpenHandle,
                                   {{"version", 2u}, {"reserved", false}, {"negotiated", true},
                                    {"handle", true}});
  if (!reply || (*reply)["ret"] != 0) std::abort();
  return (*reply)["handle"];
}

void EnumLoop(benchmark::State& state, Channel* channel) {
  // Opened ahead of the loop, so its round trip is not timed.
  const std::uint64_t handle = OpenHandle(channel);
  for (auto _ : state) {
    auto reply = channel->Call(proto::Op::WlanEnumInterfaces,
                               {{"handle", handle}, {"reserved", false}, {"has_list", true}});
    if (!reply) state.SkipWithError("failed");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_UnixServiceRoundTrip(benchmark::State& state) {
  std::string error;
  static Channel* channel = Channel::Connect(TheService().Socket(), &error);
  EnumLoop(state, channel);
}
BENCHMARK(BM_UnixServiceRoundTrip);

void BM_TcpServiceRoundTrip(benchmark::State& state) {
  std::string error;
  // Asking for TheService() first makes sure the service is ready before its address file is read.
  // Only the first listed address is tried.
  static Channel* channel = [&] {
    const auto file = qel::sim::client::ReadTcpAddressFile(TheService().TcpFile(), &error);
    if (!file) std::abort();
    return Channel::ConnectTcp({file->addresses.front()}, file->token, &error);
  }();
  EnumLoop(state, channel);
}
BENCHMARK(BM_TcpServiceRoundTrip);

using qel::bench::EnumSizes;

// send may take part of the data: of 300 bytes with 200 taken, the next pass sends 100 from offset
// 200. MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE.
bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// TCP keeps no message borders, so this reads until exactly `size` bytes are in. A peer that
// closes gives 0 and so false, which is how the echo process learns to stop.
bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Frames of the transport's sizes (header and body) both ways, to an echo
// process over TCP loopback.
void BM_BareTcpRoundTrip(benchmark::State& state) {
  const auto [requestBody, replyBody] = EnumSizes();
  const std::size_t requestSize = requestBody + proto::kFrameHeader;
  const std::size_t replySize = replyBody + proto::kFrameHeader;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // Port 0 lets the kernel choose a free one, and getsockname writes it back into `a` for the
  // connect below. Listening before the fork means the connect can queue even if the child has not
  // reached accept.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    std::abort();
  const int one = 1;
  const pid_t echo = ::fork();
  // The child leaves through _exit, which skips static destructors: a normal exit could run the
  // inherited BenchService destructor and stop the parent's service.
  if (echo == 0) {
    const int fd = ::accept(listener, nullptr, nullptr);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<std::uint8_t> in(requestSize), out(replySize, 0x5a);
    while (ReceiveAll(fd, in.data(), in.size()) && SendAll(fd, out.data(), out.size())) {
    }
    ::_exit(0);
  }
  ::close(listener);
  // Created after the fork, so the child holds no copy. Closing it then really ends the
  // connection, and the waitpid below returns.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<std::uint8_t> request(requestSize, 0xa5), reply(replySize);
  for (auto _ : state) {
    SendAll(fd, request.data(), request.size());
    benchmark::DoNotOptimize(ReceiveAll(fd, reply.data(), reply.size()));
  }
  ::close(fd);
  ::waitpid(echo, nullptr, 0);
  // Both counters include the frame header.
  state.counters["request_bytes"] = static_cast<double>(requestSize);
  state.counters["reply_bytes"] = static_cast<double>(replySize);
}
BENCHMARK(BM_BareTcpRoundTrip);

// The same sizes as datagrams of a Unix sequential-packet socket.
void BM_BareUnixRoundTrip(benchmark::State& state) { qel::bench::BareUnixRoundTrip(state); }
BENCHMARK(BM_BareUnixRoundTrip);

}  // namespace

BENCHMARK_MAIN();
