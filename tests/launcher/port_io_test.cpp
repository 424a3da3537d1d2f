// The port I/O library. It reads its configuration once per process, so
// every case runs in a child process of its own.
#include <gtest/gtest.h>

#include <functional>

#include "process_harness.h"
#include "vyr/port_io.h"

namespace qel::test {
namespace {

// Runs `body` in a child with the given environment; returns what the child
// wrote to the pipe.
std::string InChild(const std::map<std::string, std::string>& env,
                    const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The body runs in the forked copy, so its environment changes and whatever the library caches
  // there vanish with it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The environment must be complete before the body makes the first port access, because the
    // library reads it only once.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // Values inherited from the test runner's own environment would otherwise decide which bus the
    // child sees.
    if (env.count("QEL_PCI_BUS_FILE") == 0) ::unsetenv("QEL_PCI_BUS_FILE");
    if (env.count("QEL_PORT_TRACE") == 0) ::unsetenv("QEL_PORT_TRACE");
    // A gtest failure recorded in the child would be lost at _exit, so the body returns text and
    // the parent does the comparing.
    const std::string out = body();
    ssize_t ignored = ::write(fds[1], out.data(), out.size());
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading ends at 0 only because the parent has closed its own write end; draining before
  // waitpid keeps a child with more output than the pipe holds from blocking forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// Eight digits with leading zeros, so results can be joined without separators and still compare
// unambiguously.
std::string Hex(ULONG v) {
  char t[16];
  std::snprintf(t, sizeof t, "%08x", static_cast<unsigned>(v));
  return t;
}

TEST(PortIoTest, ConfigurationMechanismOneOverTheSimulatedBus) {
  TempFolder tmp;
  const fs::path bus = tmp.Path() / "bus";
  // The second identifier of each pair lands in the upper half of the dword: 14e4 43b1 reads as
  // 43B114E4.
  WriteFile(bus, "00:00.0 14e4 43b1 1a3b 2123\n81:1f.7 8086 1234 5678 9abc\n");
  struct Access {
    ULONG outPort;  // 0: no write
    ULONG outValue;
    ULONG inPort;
    ULONG expected;
  };
  // The rows share one child and depend on their order, since the address last written stays
  // latched: the row that only reads 0xCF8 expects FF81FF2C from the row before it.
  const Access accesses[] = {
      {0xCF8, 0x80000000u, 0xCFC, 0x43B114E4u},
      {0xCF8, 0x8000002Cu, 0xCFC, 0x21231A3Bu},
      {0xCF8, 0x8000002Eu, 0xCFC, 0x21231A3Bu},  // offset bits 0-1 do not select bytes
      {0xCF8, 0x00000000u, 0xCFC, 0xFFFFFFFFu},  // enable bit clear
      {0xCF8, 0x80000100u, 0xCFC, 0xFFFFFFFFu},  // absent function
      {0xCF8, 0x8081FF00u, 0xCFC, 0x12348086u},  // bus 0x81, device 31, function 7
      {0xCF8, 0xFF81FF2Cu, 0xCFC, 0x9ABC5678u},  // reserved bits 24-30 ignored
      {0, 0, 0xCF8, 0xFF81FF2Cu},                // the address port reads back
      {0x10CF8, 0x80000000u, 0xCF8, 0xFF81FF2Cu},  // beyond 16 bits: not the address port
      {0, 0, 0x10CFC, 0xFFFFFFFFu},                // nor the data port
      {0xCFC, 0x12345678u, 0xCFC, 0x9ABC5678u},  // data writes are dropped
      {0x80, 0x1u, 0x80, 0xFFFFFFFFu},           // nothing else answers
  };
  const std::string got = InChild({{"QEL_PCI_BUS_FILE", bus.string()}}, [&] {
    std::string out;
    for (const Access& a : accesses) {
      if (a.outPort != 0) tq_outpd(a.outPort, a.outValue);
      out += Hex(tq_inpd(a.inPort)) + "\n";
    }
    return out;
  });
  std::string expected;
  for (const Access& a : accesses) expected += Hex(a.expected) + "\n";
  EXPECT_EQ(got, expected);
}

TEST(PortIoTest, TraceHasOneLinePerAccessInOrder) {
  TempFolder tmp;
  const fs::path bus = tmp.Path() / "bus";
  const fs::path trace = tmp.Path() / "trace";
  WriteFile(bus, "00:00.0 14e4 43b1 1a3b 2123\n");
  InChild({{"QEL_PCI_BUS_FILE", bus.string()}, {"QEL_PORT_TRACE", trace.string()}}, [] {
    // Bit 11 selects device 1, which the bus file does not list, so the next read gives all ones
    // and must still be traced.
    tq_outpd(0xCF8, 0x80000800u);
    tq_inpd(0xCFC);
    tq_outpd(0xCF8, 0x80000000u);
    tq_inpd(0xCFC);
    return std::string();
  });
  EXPECT_EQ(ReadFile(trace),
            "out 0cf8 80000800\nin 0cfc ffffffff\nout 0cf8 80000000\nin 0cfc 43b114e4\n");
  EXPECT_EQ(fs::status(trace).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PortIoTest, InvalidBusFileGivesAnEmptyBusNotTheHostOne) {
  TempFolder tmp;
  const fs::path bus = tmp.Path() / "bus";
  // The first line alone would put a function at device 0; all ones there too shows that one bad
  // line discards the whole file.
  WriteFile(bus, "00:00.0 14e4 43b1 1a3b 2123\n00:00.0 nonsense\n");
  const std::string got = InChild({{"QEL_PCI_BUS_FILE", bus.string()}}, [] {
    std::string out;
    for (ULONG dev = 0; dev < 32; ++dev) {
      tq_outpd(0xCF8, 0x80000000u | dev << 11);
      out += Hex(tq_inpd(0xCFC));
    }
    return out;
  });
  std::string allOnes;
  for (int i = 0; i < 32; ++i) allOnes += "ffffffff";
  EXPECT_EQ(got, allOnes);
}

// The host's bus: every function that sysfs lists reads as its config file says.
TEST(PortIoTest, HostBusReadsMatchSysfs) {
  std::vector<fs::path> functions;
  // With an error code, a missing sysfs directory yields an empty loop instead of an exception,
  // and the test is skipped.
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/sys/bus/pci/devices", error)) {
    // The address written to 0xCF8 has no field for a PCI domain, so only domain 0000 can be
    // compared.
    if (e.path().filename().string().rfind("0000:", 0) == 0) functions.push_back(e.path());
  }
  if (functions.empty()) GTEST_SKIP() << "no PCI functions visible in sysfs";
  for (const fs::path& f : functions) {
    const std::string name = f.filename().string();  // 0000:bb:dd.f
    const ULONG bus = static_cast<ULONG>(std::stoul(name.substr(5, 2), nullptr, 16));
    const ULONG dev = static_cast<ULONG>(std::stoul(name.substr(8, 2), nullptr, 16));
    const ULONG fn = static_cast<ULONG>(std::stoul(name.substr(11, 1), nullptr, 16));
    const std::string config = ReadFile(f / "config");
    // The read at 0x2C takes four bytes, up to 0x2F.
    ASSERT_GE(config.size(), 0x30u) << name;
    // Assembles a little-endian dword; going through unsigned char keeps bytes from 0x80 up from
    // being sign-extended.
    auto le = [&](std::size_t at) {
      return Hex(static_cast<ULONG>(static_cast<unsigned char>(config[at])) |
                 static_cast<ULONG>(static_cast<unsigned char>(config[at + 1])) << 8 |
                 static_cast<ULONG>(static_cast<unsigned char>(config[at + 2])) << 16 |
                 static_cast<ULONG>(static_cast<unsigned char>(config[at + 3])) << 24);
    };
    const ULONG address = 0x80000000u | bus << 16 | dev << 11 | fn << 8;
    // The empty map makes InChild remove QEL_PCI_BUS_FILE, which leaves the library on the host's
    // bus.
    const std::string got = InChild({}, [&] {
      tq_outpd(0xCF8, address);
      std::string out = Hex(tq_inpd(0xCFC));
      tq_outpd(0xCF8, address | 0x2C);
      return out + Hex(tq_inpd(0xCFC));
    });
    EXPECT_EQ(got, le(0) + le(0x2C)) << name;
  }
}

}  // namespace
}  // namespace qel::test
