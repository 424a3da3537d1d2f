// The whole start of `Run` on this machine's real PCI bus (no simulated bus
// file), process creation to exit, side by side with `lspci -n`, which lists
// the same bus through the same kernel interface. Each iteration starts one
// of each; the counters give the mean wall time of both and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts `argv` with standard input and output on /dev/null and waits for
// it; returns the wall time in seconds, or a negative value when it could
// not be started or did not exit with 0.
double TimeProcess(const std::vector<std::string>& argv, char** env) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1.0;
}

// The environment of this process without a simulated bus or port trace,
// and with the launcher's instance counter in a folder of the benchmark's
// own, removed at the end.
class RunEnvironment {
 public:
  RunEnvironment() {
    std::string pattern = (fs::temp_directory_path() / "qel-run-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("QEL_PCI_BUS_FILE=", 0) == 0 || entry.rfind("QEL_PORT_TRACE=", 0) == 0 ||
          entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
        continue;
      }
      entries_.push_back(entry);
    }
    entries_.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  ~RunEnvironment() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  RunEnvironment(const RunEnvironment&) = delete;
  RunEnvironment& operator=(const RunEnvironment&) = delete;
  char** Get() { return pointers_.data(); }
  bool Ready() const { return !folder_.empty(); }

 private:
  fs::path folder_;
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

void BM_RunStartVersusLspci(benchmark::State& state) {
  RunEnvironment env;
  if (!env.Ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  double runTotal = 0;
  double lspciTotal = 0;
  for (auto _ : state) {
    const double run = TimeProcess({kRunProgram}, env.Get());
    const double lspci = TimeProcess({"lspci", "-n"}, env.Get());
    if (run < 0 || lspci < 0) {
      state.SkipWithError(run < 0 ? "Run failed" : "lspci -n failed (package pciutils)");
      break;
    }
    runTotal += run;
    lspciTotal += lspci;
  }
  const auto n = static_cast<double>(state.iterations());
  if (n == 0 || lspciTotal <= 0) return;
  state.counters["run_ms"] = runTotal / n * 1e3;
  state.counters["lspci_ms"] = lspciTotal / n * 1e3;
  state.counters["run_per_lspci"] = runTotal / lspciTotal;
}
BENCHMARK(BM_RunStartVersusLspci)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
