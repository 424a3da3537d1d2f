// Starts a service program of the benchmarks (`qelsimd` with `--ready-fd 3`
// among its arguments) with its standard error on /dev/null, and returns its
// pid once it has said it is ready (aborting when it does not within 10 s:
// a benchmark without its service measures nothing).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qel::bench {

inline pid_t SpawnReadyService(std::vector<std::string> args) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) std::abort();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char said[16] = {};
  pollfd p{ready[0], POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0 || ::read(ready[0], said, sizeof said - 1) <= 0) std::abort();
  ::close(ready[0]);
  return pid;
}

}  // namespace qel::bench
