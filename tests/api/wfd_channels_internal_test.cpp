// Wi-Fi Display channels: the chanspec the operating channel setter composes,
// the listen channel record sent back as the driver gave it, the skip when the
// channel is already set, the bsscfg and channel ranges, and every failure
// with its log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "sim/link_params.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::FaultAction;
using qel::sim::Framing;
using qel::sim::World;
using qel::sim::link::BsscfgChannels;

// One code serves both directions of the listen channel record. Only the framing tells the read
// (CommandQuery) from the write (Command).
constexpr std::uint32_t kListenCommand = 0x0E050113;

using Lines = std::vector<std::string>;

// The helpers reach into the simulated driver's link parameters, so a test can set up and check
// the driver's state without going through the exports it is testing.
class WfdChannelsTest : public OpenHandleTest {
 protected:
  qel::sim::LinkParameters& Params() { return Adapter().LinkParams(); }
  // The bsscfg must already exist in the simulator, because the lookup result is dereferenced
  // unchecked. Bsscfg 0 is there from the start; the tests create the others first.
  std::uint16_t Chanspec(std::uint32_t bsscfg) { return Params().Bsscfg(bsscfg)->chanspec; }
  void SetChanspec(std::uint32_t bsscfg, std::uint16_t chanspec) {
    // An existing bsscfg keeps its listen record and only its chanspec changes. A missing one is
    // created with listen channel 6, which is byte 4 of the record.
    BsscfgChannels c = Params().Bsscfg(bsscfg).value_or(BsscfgChannels{{'X', 'X', 4, 81, 6, 0}, 0x1001});
    c.chanspec = chanspec;
    Params().SetBsscfg(bsscfg, c);
  }
  // Reads and writes share a variable name or command code, so the framing narrows the fault to
  // one direction. That lets a setter's read succeed while its write is refused. Callers name
  // either the variable or the command and leave the other empty.
  static qel::sim::FaultRule Refuse(std::optional<std::string> variable, std::optional<std::uint32_t> command,
                                    Framing framing, DWORD error = ERROR_GEN_FAILURE) {
    auto f = DriverFault(std::move(variable), command, FaultAction::Refuse, error);
    f.framing = framing;
    return f;
  }
};

TEST_F(WfdChannelsTest, OperatingChannelSetterComposesTheChanspec) {
  struct Case {
    std::uint32_t channel;
    std::uint32_t chanspec;
  };
  // The low byte is the channel number and the upper bits follow from its band: 14 gives 0x1000 +
  // 0x0E = 0x100E, 36 gives 0xD000 + 0x24 = 0xD024. Channels 14 and 36 stand on either side of the
  // change.
  for (const Case& c : {Case{1, 0x1001}, Case{6, 0x1006}, Case{14, 0x100E}, Case{36, 0xD024},
                        Case{165, 0xD0A5}}) {
    SCOPED_TRACE(c.channel);
    // Set again on each pass because the pass before wrote its own chanspec. Channel 42 is none of
    // the cases, so the setter can't take its skip path and has to write.
    SetChanspec(1, 0xE02A);  // 5 GHz, 80 MHz around channel 42
    World::Instance().GetTrace().Clear();
    LogCapture log;
    ASSERT_EQ(QelWlanSetWfdOperatingChannel(handle_, 1, c.channel), QELWLANERR_OK);
    EXPECT_EQ(Chanspec(1), c.chanspec);
    EXPECT_EQ(RequestNames(), (Lines{"get:chanspec", "set:chanspec"})) << "no read after the write";
    const auto requests = DriverRequests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string name = "bsscfg:chanspec";
    Bytes set = {0x3E, 0xDA, 0xFE, 0xFF, 0xDE, 0xCE, 0xAD, 0xAB, 0x27, 0x15, 0xE4, 0xFF};
    set.insert(set.end(), name.begin(), name.end());
    // The name's terminating zero, then bsscfg index 1 as four bytes, low byte first.
    set.insert(set.end(), {0, 1, 0, 0, 0});
    // The value also goes low byte first, so 0xD024 becomes 24 D0 00 00. The total is 12 header
    // bytes + 15 for the name + 1 + 4 + 4 = 36.
    for (int shift = 0; shift < 32; shift += 8) set.push_back(static_cast<std::uint8_t>(c.chanspec >> shift));
    ASSERT_EQ(set.size(), 36u);
    EXPECT_EQ(requests[1].in, set);
    EXPECT_EQ(requests[0].in.size(), 272u);

    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", c.chanspec);
    const std::string ch = std::to_string(c.channel);
    char chHex[8];
    std::snprintf(chHex, sizeof(chHex), "%x", c.channel);
    // The two middle lines come from the getter, which the setter calls to learn the current
    // channel. Hex is printed in lower case without padding: channel 36 shows as 36(0x24) with
    // chanspec=0xd024.
    EXPECT_EQ(log.Messages(), (Lines{"QelWlanSetWfdOperatingChannel bsscfgIdx=1, channel=" + ch + "(0x" + chHex + ")",
                                     "QelWlanGetWfdOperatingChannel bsscfgIdx=1",
                                     "Current operating channel is 42 (0x2a)",
                                     "Succesfully set the operating channel to " + ch + " (chanspec=0x" + hex + ")"}));
    // The getter must give back the bare channel number, without the band bits the setter added.
    std::uint32_t channel = 0;
    ASSERT_EQ(QelWlanGetWfdOperatingChannel(handle_, 1, &channel), QELWLANERR_OK);
    EXPECT_EQ(channel, c.channel);
  }
}

TEST_F(WfdChannelsTest, ChanspecReadsAsItsChannelAndTheSettersSkipTheCurrentChannel) {
  // The low byte 0x9B is 155, and that byte alone is what the getter reports.
  SetChanspec(0, 0xE39B);  // sideband 3, 80 MHz, 5 GHz, channel 155
  LogCapture log;
  std::uint32_t channel = 0;
  ASSERT_EQ(QelWlanGetWfdOperatingChannel(handle_, 0, &channel), QELWLANERR_OK);
  EXPECT_EQ(channel, 155u);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanGetWfdOperatingChannel bsscfgIdx=0",
                                   "Current operating channel is 155 (0x9b)"}));
  World::Instance().GetTrace().Clear();
  // The setter compares channel numbers, not whole chanspecs. Had it composed and written one for
  // 155, the result would be 0xD09B and the 80 MHz setting would be lost.
  ASSERT_EQ(QelWlanSetWfdOperatingChannel(handle_, 0, 155), QELWLANERR_OK);
  EXPECT_EQ(RequestNames(), Lines{"get:chanspec"});
  EXPECT_EQ(Chanspec(0), 0xE39B) << "the 80 MHz setting stays";
  // Messages hands out the lines logged since it was last asked, so the checks further down see
  // only the lines of their own calls.
  EXPECT_EQ(log.Messages().back(), "Current operating channel is the same as 155, no need to set");

  // The listen channel of bsscfg 0 is 11.
  World::Instance().GetTrace().Clear();
  ASSERT_EQ(QelWlanSetWfdListenChannel(handle_, 0, 11), QELWLANERR_OK);
  // The same listen command in its query framing: one read, and no write after it.
  EXPECT_EQ(RequestNames(), Lines{"cmdq:0e050113"});
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanSetWfdListenChannel bsscfgIdx=0, channel=11",
                                   "Current channel is the same as 11, no need to set"}));
}

TEST_F(WfdChannelsTest, ListenRecordGoesBackAsTheDriverGaveIt) {
  // The bytes around the channel differ from the usual 'X', 'X' and 0, so a setter that built a
  // fresh record instead of changing the one it read would be caught.
  Params().SetBsscfg(2, {{'D', 'E', 0x04, 81, 6, 0xA5}, 0x1006});
  LogCapture log;
  ASSERT_EQ(QelWlanSetWfdListenChannel(handle_, 2, 11), QELWLANERR_OK);
  const auto requests = DecodedRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].framing, Framing::CommandQuery);
  EXPECT_EQ(requests[0].code, kListenCommand);
  // For this command the request's value field carries the bsscfg index, in the read and in the
  // write.
  EXPECT_EQ(requests[0].value, 2u);
  EXPECT_EQ(requests[0].payload, Bytes(6, 0)) << "the read offers a zero-filled record";
  EXPECT_EQ(requests[1].framing, Framing::Command);
  EXPECT_EQ(requests[1].value, 2u);
  // Only byte 4 changes, from 6 to 11.
  EXPECT_EQ(requests[1].payload, (Bytes{'D', 'E', 0x04, 81, 11, 0xA5}));
  for (const auto& r : DriverRequests()) EXPECT_EQ(r.in.size(), 34u);
  EXPECT_EQ(Params().Bsscfg(2)->listen[4], 11);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanSetWfdListenChannel bsscfgIdx=2, channel=11",
                                   "Succesfully set the listen channel to 11"}));

  std::uint32_t channel = 0;
  ASSERT_EQ(QelWlanGetWfdListenChannel(handle_, 2, &channel), QELWLANERR_OK);
  EXPECT_EQ(channel, 11u);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanGetWfdListenChannel bsscfgIdx=2", "Current listen channel is 11"}));
}

TEST_F(WfdChannelsTest, BsscfgThreeIsTheLastOne) {
  // Index 3 has to work in all four functions. Channel 149 is 0x95, hence the chanspec 0xD095
  // below.
  Params().SetBsscfg(3, {{'X', 'X', 4, 81, 1, 0}, 0x1001});
  std::uint32_t channel = 0;
  EXPECT_EQ(QelWlanGetWfdListenChannel(handle_, 3, &channel), QELWLANERR_OK);
  EXPECT_EQ(channel, 1u);
  EXPECT_EQ(QelWlanSetWfdListenChannel(handle_, 3, 6), QELWLANERR_OK);
  EXPECT_EQ(QelWlanSetWfdOperatingChannel(handle_, 3, 149), QELWLANERR_OK);
  EXPECT_EQ(QelWlanGetWfdOperatingChannel(handle_, 3, &channel), QELWLANERR_OK);
  EXPECT_EQ(channel, 149u);
  EXPECT_EQ(Chanspec(3), 0xD095);

  // The simulator does have a bsscfg 4, so the refusals that follow can only come from the
  // library's own range check and not from the driver.
  Params().SetBsscfg(4, {{'X', 'X', 4, 81, 1, 0}, 0x1001});
  World::Instance().GetTrace().Clear();
  LogCapture log;
  EXPECT_EQ(QelWlanGetWfdListenChannel(handle_, 4, &channel), QELWLANERR_ARG);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanGetWfdListenChannel bsscfgIdx=4", "Invalid bsscfgIdx 4 specified",
                                   "QelWlanGetWfdListenChannel failed, error=QELWLANERR_ARG"}));
  // The index is logged as a signed number, so 0xFFFFFFFF shows as -1. It must still be refused as
  // too large rather than pass as a value below 4.
  EXPECT_EQ(QelWlanSetWfdListenChannel(handle_, 0xFFFFFFFF, 6), QELWLANERR_ARG);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanSetWfdListenChannel bsscfgIdx=-1, channel=6",
                                   "Invalid bsscfgIdx -1 specified",
                                   "QelWlanSetWfdListenChannel failed, error=QELWLANERR_ARG"}));
  EXPECT_EQ(QelWlanGetWfdOperatingChannel(handle_, 4, &channel), QELWLANERR_ARG);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanGetWfdOperatingChannel bsscfgIdx=4", "Invalid bsscfgIdx 4 specified",
                                   "QelWlanGetWfdOperatingChannel failed, error=QELWLANERR_ARG"}));
  // The operating setter finds out through its nested read, with its lines.
  EXPECT_EQ(QelWlanSetWfdOperatingChannel(handle_, 4, 6), QELWLANERR_ARG);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanSetWfdOperatingChannel bsscfgIdx=4, channel=6(0x6)",
                                   "QelWlanGetWfdOperatingChannel bsscfgIdx=4", "Invalid bsscfgIdx 4 specified",
                                   "QelWlanGetWfdOperatingChannel failed, error=QELWLANERR_ARG",
                                   "QelWlanSetWfdOperatingChannel failed, error=QELWLANERR_ARG"}));
  // Covers all four calls above: even the operating setter stops inside its nested read before a
  // request goes out.
  EXPECT_TRUE(DriverRequests().empty());

  // Null arguments come before the index.
  EXPECT_EQ(QelWlanGetWfdListenChannel(nullptr, 4, &channel), QELWLANERR_NULL);
  EXPECT_EQ(log.Messages(), (Lines{"QelWlanGetWfdListenChannel bsscfgIdx=4",
                                   "QelWlanGetWfdListenChannel failed, error=QELWLANERR_NULL"}));
  // Index 4 is out of range here too, yet the missing output pointer decides the status. The calls
  // after this one use the valid index 0.
  EXPECT_EQ(QelWlanGetWfdOperatingChannel(handle_, 4, nullptr), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanGetWfdListenChannel(handle_, 0, nullptr), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanSetWfdListenChannel(nullptr, 0, 6), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanSetWfdOperatingChannel(nullptr, 0, 6), QELWLANERR_NULL);
  EXPECT_TRUE(DriverRequests().empty());
}

TEST_F(WfdChannelsTest, ChannelNumbersOutsideOneTo255AreRefusedBeforeAnyRequest) {
  LogCapture log;
  // 0 and 256 lie just outside the range. 0x1006 has the valid channel 6 in its low byte and would
  // slip through if the setter cut the value to a byte before checking it.
  for (const std::uint32_t channel : {0u, 256u, 0x1006u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(channel);
    World::Instance().GetTrace().Clear();
    log.Take();
    EXPECT_EQ(QelWlanSetWfdListenChannel(handle_, 0, channel), QELWLANERR_ARG);
    EXPECT_EQ(QelWlanSetWfdOperatingChannel(handle_, 0, channel), QELWLANERR_ARG);
    EXPECT_TRUE(DriverRequests().empty());
    const auto lines = log.Messages();
    // Three lines per setter: entry, invalid channel, failure. The operating setter checks the
    // channel before its nested read, so no getter line appears, unlike with a bad bsscfg index.
    ASSERT_EQ(lines.size(), 6u);
    // The cast matches the signed output of the log: 0x1006 shows as 4102 and 0xFFFFFFFF as -1.
    const std::string invalid = "Invalid channel " + std::to_string(static_cast<std::int32_t>(channel)) + " specified";
    EXPECT_EQ(lines[1], invalid);
    EXPECT_EQ(lines[2], "QelWlanSetWfdListenChannel failed, error=QELWLANERR_ARG");
    EXPECT_EQ(lines[4], invalid);
    EXPECT_EQ(lines[5], "QelWlanSetWfdOperatingChannel failed, error=QELWLANERR_ARG");
  }
  // Bsscfg 0 still has its starting values, chanspec 0x1001 and listen channel 11.
  EXPECT_EQ(Chanspec(0), 0x1001);
  EXPECT_EQ(Params().Bsscfg(0)->listen[4], 11);
  // 255 is a channel number the library passes on; this driver knows no such
  // channel and refuses the write.
  EXPECT_EQ(QelWlanSetWfdOperatingChannel(handle_, 0, 255), QELWLANERR_WL);
}

TEST_F(WfdChannelsTest, FailuresAndTheirLines) {
  struct Case {
    const char* what;
    qel::sim::FaultRule fault;
    int op;  // 0 get listen, 1 set listen, 2 get operating, 3 set operating
    // Used by the setters only; the getter cases leave it 0.
    std::uint32_t channel;
    QELWLAN_STATUS status;
    // The whole log of the call in order, so an extra line fails the case as well as a missing
    // one.
    Lines lines;
  };
  const std::string wl = "error=QELWLANERR_WL";
  // The number after "WfdUtils" differs for each driver call, so the line shows which one failed:
  // 44 for the listen getter, 104 and 95 for the listen setter's read and write, 150 and 195 for
  // the operating read and write. ERROR_GEN_FAILURE is the winerr 31. ERROR_NOT_SUPPORTED has a
  // status of its own and gets no "undecoded" line. The channel is byte 4 of the listen record, so
  // an answer of 4 bytes is a data error while 5 bytes are enough to read it.
  const Case cases[] = {
      {"listen read", Refuse(std::nullopt, kListenCommand, Framing::CommandQuery), 0, 0, QELWLANERR_WL,
       {"QelWlanGetWfdListenChannel bsscfgIdx=0", "Query for listen channel failed",
        "undecoded wlerr with winerr 31 @ WfdUtils 44", "QelWlanGetWfdListenChannel failed, " + wl}},
      {"listen read, answer too long", DriverFault(std::nullopt, kListenCommand, FaultAction::NeedLength,
                                                   ERROR_INSUFFICIENT_BUFFER, 8),
       0, 0, QELWLANERR_WL,
       {"QelWlanGetWfdListenChannel bsscfgIdx=0", "Query for listen channel failed",
        "undecoded wlerr -2 @ WfdUtils 44", "QelWlanGetWfdListenChannel failed, " + wl}},
      {"listen read, no data", DriverFault(std::nullopt, kListenCommand, FaultAction::NoData, 0), 0, 0,
       QELWLANERR_MEM,
       {"QelWlanGetWfdListenChannel bsscfgIdx=0", "Query for listen channel failed",
        "QelWlanGetWfdListenChannel failed, error=QELWLANERR_MEM"}},
      {"listen read, 4 bytes", DriverFault(std::nullopt, kListenCommand, FaultAction::Truncate, 0, 4), 0, 0,
       QELWLANERR_DATA,
       {"QelWlanGetWfdListenChannel bsscfgIdx=0", "Query for listen channel failed",
        "QelWlanGetWfdListenChannel failed, error=QELWLANERR_DATA"}},
      {"listen read, 5 bytes", DriverFault(std::nullopt, kListenCommand, FaultAction::Truncate, 0, 5), 0, 0,
       QELWLANERR_OK, {"QelWlanGetWfdListenChannel bsscfgIdx=0", "Current listen channel is 11"}},
      {"listen setter's read", Refuse(std::nullopt, kListenCommand, Framing::CommandQuery), 1, 6, QELWLANERR_WL,
       {"QelWlanSetWfdListenChannel bsscfgIdx=0, channel=6", "Query for listen channel failed",
        "undecoded wlerr with winerr 31 @ WfdUtils 104", "QelWlanSetWfdListenChannel failed, " + wl}},
      // The record's first 5 bytes hold the channel: enough to see that
      // nothing needs to be written (the sixth byte is needed only for a write).
      {"listen setter's read, 5 bytes, the same channel",
       DriverFault(std::nullopt, kListenCommand, FaultAction::Truncate, 0, 5), 1, 11, QELWLANERR_OK,
       {"QelWlanSetWfdListenChannel bsscfgIdx=0, channel=11", "Current channel is the same as 11, no need to set"}},
      {"listen setter's read, 4 bytes", DriverFault(std::nullopt, kListenCommand, FaultAction::Truncate, 0, 4),
       1, 6, QELWLANERR_DATA,
       {"QelWlanSetWfdListenChannel bsscfgIdx=0, channel=6", "Query for listen channel failed",
        "QelWlanSetWfdListenChannel failed, error=QELWLANERR_DATA"}},
      {"listen write", Refuse(std::nullopt, kListenCommand, Framing::Command), 1, 6, QELWLANERR_WL,
       {"QelWlanSetWfdListenChannel bsscfgIdx=0, channel=6", "Set for listen channel failed",
        "undecoded wlerr with winerr 31 @ WfdUtils 95", "QelWlanSetWfdListenChannel failed, " + wl}},
      {"operating read", Refuse("chanspec", std::nullopt, Framing::Query), 2, 0, QELWLANERR_WL,
       {"QelWlanGetWfdOperatingChannel bsscfgIdx=0", "Query for operating channel failed",
        "undecoded wlerr with winerr 31 @ WfdUtils 150", "QelWlanGetWfdOperatingChannel failed, " + wl}},
      {"operating setter's read", Refuse("chanspec", std::nullopt, Framing::Query, ERROR_NOT_SUPPORTED), 3, 6,
       QELWLANERR_UNSUPPORTED,
       {"QelWlanSetWfdOperatingChannel bsscfgIdx=0, channel=6(0x6)", "QelWlanGetWfdOperatingChannel bsscfgIdx=0",
        "Query for operating channel failed", "QelWlanGetWfdOperatingChannel failed, error=QELWLANERR_UNSUPPORTED",
        "QelWlanSetWfdOperatingChannel failed, error=QELWLANERR_UNSUPPORTED"}},
      {"operating write", Refuse("chanspec", std::nullopt, Framing::Set), 3, 6, QELWLANERR_WL,
       {"QelWlanSetWfdOperatingChannel bsscfgIdx=0, channel=6(0x6)", "QelWlanGetWfdOperatingChannel bsscfgIdx=0",
        "Current operating channel is 1 (0x1)", "Set for operating channel failed",
        "undecoded wlerr with winerr 31 @ WfdUtils 195", "QelWlanSetWfdOperatingChannel failed, " + wl}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings back the starting channels and drops the fault of the case before, so it has to come
    // ahead of AddFault.
    World::Instance().Reset();
    Adapter().AddFault(c.fault);
    World::Instance().GetTrace().Clear();
    LogCapture log;
    // No valid channel number is this large, so finding it unchanged proves that a failed getter
    // leaves the caller's variable alone.
    std::uint32_t channel = 0xEEEE;
    QELWLAN_STATUS status = QELWLANERR_OK;
    switch (c.op) {
      case 0: status = QelWlanGetWfdListenChannel(handle_, 0, &channel); break;
      case 1: status = QelWlanSetWfdListenChannel(handle_, 0, c.channel); break;
      case 2: status = QelWlanGetWfdOperatingChannel(handle_, 0, &channel); break;
      default: status = QelWlanSetWfdOperatingChannel(handle_, 0, c.channel); break;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(log.Messages(), c.lines);
    if (c.op == 0 || c.op == 2) {
      // The one getter case that succeeds reads the listen channel, hence 11. An operating read
      // that succeeded would give 1 and need its own expectation.
      EXPECT_EQ(channel, status == QELWLANERR_OK ? 11u : 0xEEEEu);
    }
    const auto names = RequestNames();
    // Faults on a write let the read through first, so those cases make two requests. The others
    // end after one, including the setter that finds its channel already set.
    if (c.fault.framing != Framing::Command && c.fault.framing != Framing::Set) {
      EXPECT_EQ(names.size(), 1u) << "nothing is written after a failed read";
    }
    // Holds for the write cases too, since a refused write must not change the driver's state.
    EXPECT_EQ(Chanspec(0), 0x1001);
    EXPECT_EQ(Params().Bsscfg(0)->listen[4], 11);
  }
}

}  // namespace
