// The service's command line and sim start's wait for it: every option that
// the parser takes but that cannot work is refused (exit 2) with the reason,
// bytes of an option that are not printable never reach the terminal, and
// sim start gives up on a service that is not ready within its limit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace qel::test::service {
namespace {

// A descriptor number that this process has not opened (and so no child of
// it inherits).
constexpr int kClosedDescriptor = 250;

TEST_F(SharedService, OptionsThatCannotWorkAreRefusedWithTheirReason) {
  ASSERT_EQ(::fcntl(kClosedDescriptor, F_GETFD), -1);
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int onDescriptor3;  // dup2'ed onto 3 in the service, or -1
    std::string error;
  };
  const std::string closed = std::to_string(kClosedDescriptor);
  const Case cases[] = {
      {"relative socket", {"--socket", "run/socket"}, -1,
       "--socket run/socket: a relative path, which programs would look for in their own "
       "folders; give an absolute path"},
      {"empty socket", {"--socket", ""}, -1, "--socket: empty; name the socket's absolute path"},
      {"control bytes in a socket path", {"--socket", "x\x1b[2Jy\x07"}, -1,
       "--socket x\\x1b[2Jy\\x07: a relative path"},
      {"closed ready descriptor", {"--socket", socket_, "--ready-fd", closed}, -1,
       "--ready-fd " + closed + ": not an open descriptor of this process"},
      {"ready descriptor open for reading", {"--socket", socket_, "--ready-fd", "3"}, readOnly,
       "--ready-fd 3: open for reading only; the ready line is written to it"},
      {"negative ready descriptor", {"--socket", socket_, "--ready-fd", "-4"}, -1,
       "--ready-fd -4: not a descriptor number"},
      {"standard stream", {"--socket", socket_, "--ready-fd", "1"}, -1,
       "--ready-fd 1 is a standard stream"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {kQelsimdProgram};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const fs::path out = sandbox_.Dir() / ("refused" + std::to_string(++run) + ".out");
    Program service(args, out, {}, c.onDescriptor3);
    EXPECT_EQ(service.Wait(), 2);
    const std::string err = ReadText(out.string() + ".err");
    EXPECT_THAT(err, HasSubstr("qelsimd: " + c.error));
    EXPECT_THAT(err, HasSubstr("Run 'qelsimd --help' for the options."));
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x07'), std::string::npos);
    EXPECT_FALSE(fs::exists(socket_));
  }
  ::close(readOnly);
  // What the checks let through still starts.
  StartService();
}

TEST(ClientHostOptions, AnEmptyHostOrOwnerIsRefusedAndAnUnknownNameIsShownEscaped) {
  ClientSandbox sandbox;
  const auto scenario = sandbox.Write("two.json", R"({"hosts": [
      {"name": "laptop", "adapters": [{"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"}]},
      {"name": "tv", "position": [3, 0],
       "adapters": [{"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]}]})");
  const auto embedded = ClientSetup::WithEnvironment(
      {{"QEL_SIM", "embedded"}, {"QEL_SCENARIO", scenario.string()}});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--host", "", "info"}, "qelwlan: --host: a host name has 1 to 32 characters"},
      {{"sim", "connect", "laptop", "tv", "--go", ""}, "qelwlan: --go: a host name has 1 to 32 characters"},
      {{"--host", "a\x1b[31mred\x07", "info"},
       "qelwlan: --host \"a\\x1b[31mred\\x07\": unknown host (hosts: laptop, tv)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const ClientResult r = RunClient(sandbox, c.args, "", embedded);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  }
  // The names that are given still work.
  EXPECT_EQ(RunClient(sandbox, {"--host", "tv", "info"}, "", embedded).exitCode, 0);
  EXPECT_EQ(RunClient(sandbox, {"sim", "connect", "laptop", "tv", "--go", "laptop"}, "", embedded).exitCode, 0);
}

// A scenario of about 15 MiB that takes the service a while to read (lists
// of small objects under a key the format does not have, so that it is
// refused once it is read).
fs::path SlowScenario(const ClientSandbox& sandbox) {
  const fs::path path = sandbox.Dir() / "slow.json";
  std::ofstream out(path);
  out << R"({"adapters": [], "unknown": [)";
  for (int list = 0; list < 90; ++list) {
    out << (list == 0 ? "[" : ",[");
    for (int i = 0; i < 16000; ++i) out << (i == 0 ? R"({"a":1})" : R"(,{"a":1})");
    out << "]";
  }
  out << "]}";
  return path;
}

TEST_F(SharedService, SimStartEndsAServiceNotReadyWithinItsLimitAndSaysWhatItWaitedFor) {
  const std::string scenario = fs::canonical(SlowScenario(sandbox_)).string();
  // With a limit it meets, the service's own refusal comes through. The
  // file is a small one with the same mistake: reading the large one under a
  // sanitizer on a loaded 2-core machine takes longer than a client is given
  // here, and the limit's end is what the hasty start below shows.
  const fs::path refusedPath = sandbox_.Dir() / "refused.json";
  std::ofstream(refusedPath) << R"({"adapters": [], "unknown": [[{"a":1}]]})";
  const std::string refused = fs::canonical(refusedPath).string();
  const ClientResult patient = RunClient(
      sandbox_, {"sim", "start", "--scenario", refused}, "",
      ClientSetup::WithEnvironment({{"QEL_SIM_START_MS", "120000"}}));
  EXPECT_EQ(patient.exitCode, 2) << patient.err;
  EXPECT_THAT(patient.err, HasSubstr("scenario " + refused +
                                     ": $: unknown key \"unknown\"; the simulated service did not start"));
  // With 1 ms it is still reading when the limit passes.
  const ClientResult hasty = RunClient(sandbox_, {"sim", "start", "--scenario", scenario}, "",
                                       ClientSetup::WithEnvironment({{"QEL_SIM_START_MS", "1"}}));
  EXPECT_EQ(hasty.exitCode, 1) << hasty.err;
  EXPECT_THAT(hasty.err, HasSubstr(") did not start within 1 ms (QEL_SIM_START_MS): it was still "
                                   "reading the scenario " + scenario + " (it listens on " +
                                   socket_ + " once the scenario is read); it was ended"));
  // The service it named is gone (sim start waited for it), and no service
  // is left on the socket.
  const std::string marker = "the simulated service (pid ";
  const auto at = hasty.err.find(marker);
  ASSERT_NE(at, std::string::npos);
  const pid_t pid = static_cast<pid_t>(std::stol(hasty.err.substr(at + marker.size())));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_EQ(Run({"sim", "status"}).exitCode, 1);
}

}  // namespace
}  // namespace qel::test::service
