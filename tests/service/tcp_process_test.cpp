// The service's TCP transport on the loopback address: qelwlan over TCP does
// what it does over the Unix socket (one world, discovery, elements, groups);
// the address file; the refusals (no token, a wrong one, one of another
// start, a user who cannot read the file, a broken frame); idle TCP
// connections and a program that stops reading, bounded as on the Unix
// socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <regex>

#include "service_fixture.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/stream_socket.h"

namespace {

using namespace qel::test::service;
using qel::test::ClientSetup;
namespace protocol = qel::sim::protocol;

// The service's address file, read as a test reads it.
struct AddressFile {
  std::string text;
  std::string address;  // the first, "127.0.0.1:N"
  unsigned port = 0;
  std::string token;
};

std::optional<AddressFile> ReadAddressFile(const fs::path& path) {
  AddressFile file;
  file.text = ReadText(path);
  std::smatch m;
  if (!std::regex_search(file.text, m, std::regex("address (127\\.0\\.0\\.1:([0-9]+))")))
    return std::nullopt;
  file.address = m[1];
  file.port = static_cast<unsigned>(std::stoul(m[2]));
  if (!std::regex_search(file.text, m, std::regex("token ([0-9a-f]+)\n"))) return std::nullopt;
  file.token = m[1];
  return file;
}

// A program written against the TCP framing itself.
class RawTcp {
 public:
  explicit RawTcp(unsigned port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawTcp() { ::close(fd_); }
  RawTcp(const RawTcp&) = delete;
  RawTcp& operator=(const RawTcp&) = delete;

  bool Connected() const { return connected_; }
  bool SendBytes(const protocol::Bytes& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The hello; with `events`, the hello of an event stream naming that key.
  bool Hello(const std::string& token, const std::string& events = "") {
    protocol::Message hello = {{"op", static_cast<unsigned>(protocol::Op::Hello)},
                               {"version", protocol::kVersion},
                               {"pid", static_cast<std::uint64_t>(::getpid())},
                               {"token", token}};
    if (!events.empty()) hello["events"] = events;
    return SendBytes(protocol::EncodeFrame(protocol::FrameKind::Call, protocol::Encode(hello)));
  }
  bool Call(protocol::Op op, protocol::Message request) {
    request["op"] = static_cast<unsigned>(op);
    return SendBytes(protocol::EncodeFrame(protocol::FrameKind::Call, protocol::Encode(request)));
  }
  // The next frame's body within `ms`, or nullopt (closed, or nothing came).
  std::optional<protocol::Message> ReadFrame(int ms) {
    protocol::FrameReader reader(false);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return std::nullopt;
      const ssize_t n = ::recv(fd_, reader.Room(), reader.Wanted(), 0);
      if (n <= 0) return std::nullopt;
      const auto state = reader.Received(static_cast<std::size_t>(n));
      if (state == protocol::FrameReader::State::Invalid) return std::nullopt;
      if (state == protocol::FrameReader::State::Whole)
        return protocol::Decode(reader.Take(), protocol::kMaxReply);
    }
  }
  // Whether the service closes the connection within `ms` (what it sends
  // before is read and dropped).
  bool ClosedByService(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }
  // Makes the receive buffer small, so that a program that stops reading
  // fills it soon.
  void SmallReceiveBuffer() {
    const int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

 private:
  using Clock = std::chrono::steady_clock;
  int fd_ = -1;
  bool connected_ = false;
};

class OverTcp : public SharedService {
 protected:
  fs::path AddressPath() const { return fs::path(socket_).parent_path() / "tcp"; }
  // The settings of a program that reaches the service over TCP only: its
  // Unix socket path names nothing.
  std::map<std::string, std::string> TcpOnly(std::map<std::string, std::string> more = {}) {
    more["QEL_SIM_SOCKET"] = (sandbox_.Dir() / "nowhere" / "socket").string();
    if (more.count("QEL_SIM_TCP") == 0) more["QEL_SIM_TCP_FILE"] = AddressPath().string();
    return more;
  }
  ClientResult RunTcp(const std::vector<std::string>& args,
                      std::map<std::string, std::string> more = {}) {
    return qel::test::RunClient(sandbox_, args, "", ClientSetup::WithEnvironment(TcpOnly(more)));
  }
  AddressFile Address() {
    auto file = ReadAddressFile(AddressPath());
    EXPECT_TRUE(file.has_value()) << ReadText(AddressPath());
    return file.value_or(AddressFile{});
  }
  std::string Log() const { return ReadText(fs::path(socket_).parent_path() / "qelsimd.log"); }
};

TEST_F(OverTcp, AProgramOverTcpSharesTheWorldOfTheUnixSocketsPrograms) {
  StartService("living-room");
  // The address file: owner-only, loopback addresses only, a token of 256 bits.
  struct stat st {};
  ASSERT_EQ(::lstat(AddressPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const AddressFile file = Address();
  EXPECT_EQ(file.token.size(), 64u);
  EXPECT_THAT(file.text, Not(HasSubstr("0.0.0.0")));
  for (std::size_t at = file.text.find("address "); at != std::string::npos;
       at = file.text.find("address ", at + 1)) {
    const std::string line = file.text.substr(at, file.text.find('\n', at) - at);
    EXPECT_TRUE(line.rfind("address 127.0.0.1:", 0) == 0 || line.rfind("address [::1]:", 0) == 0)
        << line;
  }

  // The tv's element, added over TCP, is in the laptop's discovery over the
  // Unix socket, and the other way round.
  const ClientResult add =
      RunTcp({"--host", "tv", "vendor-ie", "add", "--oui", "00:aa:bb", "--data", "dd 01 02"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  ASSERT_EQ(Run({"--host", "laptop", "discover"}).exitCode, 0);
  const ClientResult ies = Run({"--host", "laptop", "ies", "02:5c:00:00:02:01"});
  EXPECT_THAT(ies.out, HasSubstr("oui 00-aa-bb, oui type 221, data 01 02")) << ies.err;
  const ClientResult discover = RunTcp({"--host", "laptop", "discover"});
  EXPECT_EQ(discover.exitCode, 0) << discover.err;
  EXPECT_THAT(discover.out, HasSubstr("Living Room TV"));
  const ClientResult iesTcp = RunTcp({"--host", "laptop", "ies", "02:5c:00:00:02:01"});
  EXPECT_THAT(iesTcp.out, HasSubstr("oui 00-aa-bb, oui type 221, data 01 02")) << iesTcp.err;

  // A group formed over TCP is seen from both sides, on either transport.
  const ClientResult connect = RunTcp({"sim", "connect", "laptop", "tv"});
  ASSERT_EQ(connect.exitCode, 0) << connect.err;
  EXPECT_THAT(connect.out, HasSubstr("Group formed: laptop and tv"));
  const ClientResult tvSide = RunTcp({"--host", "tv", "connected", "02:5c:00:00:01:01"});
  EXPECT_THAT(tvSide.out, HasSubstr("Connected:  yes")) << tvSide.err;
  const ClientResult laptopSide = Run({"--host", "laptop", "connected", "02:5c:00:00:02:01"});
  EXPECT_THAT(laptopSide.out, HasSubstr("Connected:  yes")) << laptopSide.err;

  // The status names each program's transport.
  qel::test::ClientProcess held(sandbox_, {"--host", "tv", "frames", "--seconds", "30"}, "",
                                ClientSetup::WithEnvironment(TcpOnly()));
  nlohmann::json entry;
  ASSERT_TRUE(Eventually([&] {
    const nlohmann::json status = Status();
    for (const auto& p : status["programs"])
      if (p["host"] == "tv") entry = p;
    return !entry.is_null();
  }, 20s)) << held.ErrorSoFar() << held.OutputSoFar();
  EXPECT_EQ(entry["transport"], "tcp");
  EXPECT_EQ(entry["host"], "tv");
  const ClientResult status = Run({"sim", "status"});
  EXPECT_THAT(status.out, HasSubstr("TRANSPORT"));
  EXPECT_THAT(status.out, HasSubstr("TCP:       " + AddressPath().string()));
  held.Signal(SIGKILL);
  held.Wait();

  // The file goes with the service.
  StopService();
  EXPECT_FALSE(fs::exists(AddressPath()));
}

TEST_F(OverTcp, ATokenThatIsMissingWrongOrOfAnotherStartIsRefusedWithItsReason) {
  StartService();
  const std::string oldToken = Address().token;
  StopService();
  StartService();
  const AddressFile file = Address();
  ASSERT_NE(file.token, oldToken);
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    const char* reason;
  };
  const Case cases[] = {
      {"no token", {{"QEL_SIM_TCP", file.address}}, "no token in the hello"},
      {"a wrong token", {{"QEL_SIM_TCP", file.address}, {"QEL_SIM_TOKEN", std::string(64, '0')}},
       "wrong token"},
      {"a token of another start", {{"QEL_SIM_TCP", file.address}, {"QEL_SIM_TOKEN", oldToken}},
       "wrong token"},
      // In auto mode too: a refused program never falls back to a world of
      // its own.
      {"a wrong token in auto",
       {{"QEL_SIM_TCP", file.address}, {"QEL_SIM_TOKEN", std::string(64, 'f')}, {"QEL_SIM", "auto"}},
       "wrong token"},
  };
  for (const Case& c : cases) {
    const ClientResult r = RunTcp({"vendor-ie", "list"}, c.settings);
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("the simulated service refused this program: " + std::string(c.reason)))
        << c.what;
    EXPECT_THAT(r.out, Not(HasSubstr("vendor element"))) << c.what;
  }
  EXPECT_THAT(Log(), HasSubstr("refused a TCP connection"));
  EXPECT_THAT(Log(), HasSubstr("no token in the hello"));
  // The right token, given by hand, and the service unaffected.
  const ClientResult right =
      RunTcp({"vendor-ie", "list"}, {{"QEL_SIM_TCP", file.address}, {"QEL_SIM_TOKEN", file.token}});
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(Run({"vendor-ie", "list"}).exitCode, 0);
}

TEST_F(OverTcp, ManyWrongTokensAreAnsweredAndLoggedAtABoundedRate) {
  StartService();
  const AddressFile file = Address();
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    RawTcp wrong(file.port);
    ASSERT_TRUE(wrong.Connected());
    ASSERT_TRUE(wrong.Hello(std::string(64, 'a')));
    const auto reply = wrong.ReadFrame(5000);
    if (reply) {
      ++answered;
      EXPECT_EQ((*reply)["ret"], 5u);
    }
    EXPECT_TRUE(wrong.ClosedByService(5000));
  }
  // The burst (10) and what the bucket refilled meanwhile; not all 40.
  EXPECT_GE(answered, 10);
  EXPECT_LT(answered, 40);
  std::size_t lines = 0;
  const std::string log = Log();
  for (auto at = log.find("refused a TCP connection"); at != std::string::npos;
       at = log.find("refused a TCP connection", at + 1))
    ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(answered));
  // The right token is served at once, whatever the bucket holds.
  RawTcp right(file.port);
  ASSERT_TRUE(right.Hello(file.token));
  const auto reply = right.ReadFrame(5000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ret"], 0u);
}

TEST_F(OverTcp, AnEventStreamNeedsTheKeyOfAGreetedConnectionWhichWaitsForItOnlyAWhile) {
  StartService("", {"QEL_SIMD_HELLO_MS=" + std::string(kSanitizedBuild ? "1000" : "300")});
  const AddressFile file = Address();
  // A key no connection gave: refused with the reason.
  RawTcp stray(file.port);
  ASSERT_TRUE(stray.Hello(file.token, std::string(32, 'a')));
  const auto refusal = stray.ReadFrame(5000);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ((*refusal)["ret"], 5u);
  EXPECT_THAT((*refusal)["error"].get<std::string>(), HasSubstr("event stream names no connection"));
  // A key, but the right token is needed too.
  RawTcp greeted(file.port);
  ASSERT_TRUE(greeted.Hello(file.token));
  const auto hello = greeted.ReadFrame(5000);
  ASSERT_TRUE(hello.has_value());
  const std::string key = (*hello)["events_key"];
  RawTcp thief(file.port);
  ASSERT_TRUE(thief.Hello(std::string(64, '0'), key));
  EXPECT_EQ((*thief.ReadFrame(5000))["ret"], 5u);
  // A connection whose event stream never comes is given up at the hello's
  // time limit.
  EXPECT_TRUE(greeted.ClosedByService(10000));
  RawTcp late(file.port);
  ASSERT_TRUE(late.Hello(file.token, key));
  EXPECT_EQ((*late.ReadFrame(5000))["ret"], 5u);
  EXPECT_EQ(RunTcp({"vendor-ie", "list"}).exitCode, 0);
}

TEST_F(OverTcp, ABrokenFrameEndsThatConnectionOnly) {
  StartService();
  const AddressFile file = Address();
  const protocol::Bytes tooLong = {0xff, 0xff, 0xff, 0x7f, 1};  // 2 GiB announced
  const protocol::Bytes unknownKind = {4, 0, 0, 0, 9, 1, 2, 3, 4};
  const protocol::Bytes eventToService = {1, 0, 0, 0, 2, 0x80};
  const protocol::Bytes notAHello = protocol::EncodeFrame(
      protocol::FrameKind::Call,
      protocol::Encode({{"op", static_cast<unsigned>(protocol::Op::Status)}}));
  for (const protocol::Bytes& bytes : {tooLong, unknownKind, eventToService, notAHello}) {
    RawTcp raw(file.port);
    ASSERT_TRUE(raw.SendBytes(bytes));
    EXPECT_TRUE(raw.ClosedByService(5000));
  }
  const ClientResult list = RunTcp({"vendor-ie", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
}

TEST_F(OverTcp, ThreeHundredIdleTcpConnectionsKeepNoProgramOut) {
  StartService("", {"QEL_SIMD_HELLO_MS=" + std::string(kSanitizedBuild ? "1000" : "300")});
  const AddressFile file = Address();
  std::vector<std::unique_ptr<RawTcp>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawTcp>(file.port));
    ASSERT_TRUE(idle.back()->Connected());
  }
  const ClientResult info = RunTcp({"info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("7.35.180.11"));
  // Every idle one is closed by the service (the oldest first, the rest at
  // their hello's deadline), and their descriptors go.
  for (auto& c : idle) EXPECT_TRUE(c->ClosedByService(10000));
  idle.clear();
  EXPECT_TRUE(Eventually([&] { return Descriptors(service_->Pid()) <= 24; }, 10s))
      << Descriptors(service_->Pid());
}

TEST_F(OverTcp, AProgramThatStopsReadingItsEventsIsDetached) {
  // Frames flood every registered program; this one never reads.
  const fs::path scenario = sandbox_.Write("flood.json", R"({"adapters": [{
      "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
      "variables": { "qel_ndp2p": { "type": "u32", "value": 0 },
        "event_msgs": { "type": "hex", "value": "ffffffffffffffffffffffffffffffff", "size": 16 } },
      "frames": [ { "frame": "40000000ffffffffffff022a11000002ffffffffffff300000074449524543542d01088c129824b048606cdd", "after_ms": 0, "count": -1, "interval_ms": 1 } ] }]})");
  const std::string limit = kSanitizedBuild ? "1000" : "300";
  StartService(scenario.string(), {"QEL_SIMD_SEND_MS=" + limit, "QEL_SIMD_STALL_MS=" + limit});
  const AddressFile file = Address();
  RawTcp stuck(file.port);
  ASSERT_TRUE(stuck.Hello(file.token));
  const auto hello = stuck.ReadFrame(5000);
  ASSERT_TRUE(hello.has_value());
  ASSERT_EQ((*hello)["ret"], 0u);
  // Its event stream, which it stops reading once joined.
  RawTcp events(file.port);
  events.SmallReceiveBuffer();
  ASSERT_TRUE(events.Hello(file.token, (*hello)["events_key"].get<std::string>()));
  ASSERT_EQ((*events.ReadFrame(5000))["ret"], 0u);
  ASSERT_TRUE(stuck.Call(protocol::Op::WlanOpenHandle, {{"version", 2u}, {"reserved", false},
                                                        {"negotiated", true}, {"handle", true}}));
  const auto open = stuck.ReadFrame(5000);
  ASSERT_TRUE(open.has_value());
  const std::uint64_t handle = (*open)["handle"];
  ASSERT_TRUE(stuck.Call(protocol::Op::WlanRegisterNotification,
                         {{"handle", handle}, {"source", 0xffffu}, {"ignore_duplicate", false},
                          {"callback", true}, {"reserved", false}, {"previous", false}}));
  // It reads nothing from now on; the service detaches it and the status no
  // longer lists it, while another program is served.
  EXPECT_TRUE(Eventually([&] {
    const nlohmann::json status = Status();
    for (const auto& p : status["programs"])
      if (p["transport"] == "tcp") return false;
    return true;
  }, 30s));
  const ClientResult info = RunTcp({"info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
}

TEST_F(OverTcp, AProgramOfAnotherUserCannotReadTheTokenAndIsRefused) {
  constexpr unsigned kNobody = 65534;
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run a program as another user";
  StartService();
  const AddressFile file = Address();
  std::string pattern = (fs::temp_directory_path() / "qel-nobody-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "--", kQelwlanProgram};
  const std::vector<std::string> env = {
      "QEL_SIM=service", "QEL_SIM_SOCKET=" + (home / "socket").string(),
      "QEL_REGISTRY_FILE=" + (home / "registry.reg").string(), "TMP=" + home.string(),
      "QEL_TRACE=" + (home / "trace.log").string()};
  struct Case {
    const char* what;
    std::string setting;
    const char* said;
  };
  const Case cases[] = {
      {"the address file", "QEL_SIM_TCP_FILE=" + AddressPath().string(),
       "cannot read the service's address file"},
      {"the address without a token", "QEL_SIM_TCP=" + file.address,
       "refused this program: no token"},
  };
  int run = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = asNobody;
    args.insert(args.end(), {"vendor-ie", "list"});
    std::vector<std::string> settings = env;
    settings.push_back(c.setting);
    const fs::path out = sandbox_.Dir() / ("nobody." + std::to_string(++run));
    Program program(args, out, settings);
    EXPECT_EQ(program.Wait(30s), 1) << c.what;
    EXPECT_THAT(ReadText(out.string() + ".err"), HasSubstr(c.said)) << c.what;
    EXPECT_THAT(program.Output(), Not(HasSubstr("vendor element"))) << c.what;
  }
  EXPECT_EQ(RunTcp({"vendor-ie", "list"}).exitCode, 0);
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
