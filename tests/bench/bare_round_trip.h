// What the service's round trips are held against: the sizes of one
// interface enumeration's request and reply as the service encodes them, and
// a ping-pong of those sizes over a bare Unix sequential-packet socket with
// an echo process. Shared by the Unix and the TCP benchmarks, so that both
// compare with the same bare figure.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sim/protocol/messages.h"

namespace qel::bench {

// The request and reply of an enumeration as messages, for their sizes.
inline std::pair<std::size_t, std::size_t> EnumSizes() {
  namespace proto = qel::sim::protocol;
  const proto::Message request = {{"op", 5}, {"handle", 0x5a1000}, {"reserved", false},
                                  {"has_list", true}};
  proto::Message item = {{"guid", proto::Bin(std::vector<std::uint8_t>(16))},
                         {"description", proto::Bin(std::vector<std::uint8_t>(54))},
                         {"state", 4}};
  const proto::Message reply = {{"ret", 0}, {"interfaces", proto::Message::array({item})}};
  return {proto::Encode(request).size(), proto::Encode(reply).size()};
}

// One request of EnumSizes' request size and its reply, per iteration.
inline void BareUnixRoundTrip(benchmark::State& state) {
  const auto [requestSize, replySize] = EnumSizes();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const pid_t echo = ::fork();
  if (echo == 0) {
    ::close(pair[0]);
    std::vector<std::uint8_t> in(requestSize + 1), out(replySize, 0x5a);
    while (::recv(pair[1], in.data(), in.size(), 0) > 0)
      ::send(pair[1], out.data(), out.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  ::close(pair[1]);
  std::vector<std::uint8_t> request(requestSize, 0xa5), reply(replySize + 1);
  for (auto _ : state) {
    ::send(pair[0], request.data(), request.size(), MSG_NOSIGNAL);
    benchmark::DoNotOptimize(::recv(pair[0], reply.data(), reply.size(), 0));
  }
  ::close(pair[0]);
  ::waitpid(echo, nullptr, 0);
  state.counters["request_bytes"] = static_cast<double>(requestSize);
  state.counters["reply_bytes"] = static_cast<double>(replySize);
}

}  // namespace qel::bench
