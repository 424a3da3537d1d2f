// The text description of a simulated PCI bus and the registers it answers.
#include <gtest/gtest.h>

#include "sim/pci/simulated_bus.h"

namespace qel::sim::pci {
namespace {

// Vendor numbers fill the low half of a register, so 14e4 43b1 reads as 0x43B114E4 and 1a3b 2123
// as 0x21231A3B.
TEST(SimulatedBusTest, AnswersIdentifierAndSubsystemRegistersOfPresentFunctionsOnly) {
  // Comments, the empty line, leading blanks, the tab and the CRLF ending must all be tolerated; a
  // size of 2 shows that only the function lines count.
  const BusFileResult r = ParseBusDescription(
      "# adapter and a bridge\n"
      "81:1f.7 14e4 43b1 1a3b 2123   # last bus the launcher scans\n"
      "\n"
      "  00:00.0\t8086 0d57 0000 0000\r\n");
  ASSERT_TRUE(r.bus) << r.error;
  EXPECT_EQ(r.bus->Size(), 2u);
  struct Read {
    FunctionAddress at;
    std::uint8_t reg;
    std::uint32_t value;
  };
  // The absent addresses differ from 81:1f.7 in one field each, function 6 and bus 01, so a lookup
  // that dropped the function or the top bus bit would fail here.
  const Read reads[] = {
      {{0x81, 0x1f, 7}, 0x00, 0x43B114E4u},
      {{0x81, 0x1f, 7}, 0x2C, 0x21231A3Bu},
      {{0x81, 0x1f, 7}, 0x2F, 0x21231A3Bu},  // low bits of the offset ignored
      {{0x81, 0x1f, 7}, 0x08, 0u},           // other registers of a present function
      {{0x00, 0x00, 0}, 0x00, 0x0D578086u},
      {{0x81, 0x1f, 6}, 0x00, kAbsent},
      {{0x01, 0x1f, 7}, 0x2C, kAbsent},
  };
  for (const Read& read : reads) {
    EXPECT_EQ(r.bus->ReadConfigDword(read.at, read.reg), read.value)
        << int{read.at.bus} << ":" << int{read.at.device} << "." << int{read.at.function} << " reg "
        << int{read.reg};
  }
}

TEST(SimulatedBusTest, RejectsMalformedOrOutOfRangeLinesWithTheirLineNumber) {
  struct Case {
    const char* text;
    const char* errorStart;
  };
  const Case cases[] = {
      {"00:00.0 14e4 43b1 1a3b", "1: expected"},
      {"00:00.0 14e4 43b1 1a3b 2123 ffff", "1: expected"},
      {"\n100:00.0 14e4 43b1 1a3b 2123", "2: bad address"},
      {"00:20.0 14e4 43b1 1a3b 2123", "1: bad address"},
      {"00:00.8 14e4 43b1 1a3b 2123", "1: bad address"},
      {"00.00:0 14e4 43b1 1a3b 2123", "1: bad address"},
      {"00:00.0 14e4 43b1 1a3b 10000", "1: bad identifier"},
      {"00:00.0 0x14 43b1 1a3b 2123", "1: bad identifier"},
      {"00:00.0 -1 43b1 1a3b 2123", "1: bad identifier"},
      {"00:00.0 ffff 43b1 1a3b 2123", "1: vendor ffff"},
      {"00:00.0 14e4 43b1 1a3b 2123\n00:00.0 8086 0001 0000 0000", "2: function listed twice"},
  };
  for (const Case& c : cases) {
    const BusFileResult r = ParseBusDescription(c.text);
    EXPECT_FALSE(r.bus) << c.text;
    // Searching back from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error.rfind(c.errorStart, 0), 0u) << c.text << " -> " << r.error;
  }
}

TEST(SimulatedBusTest, MissingFileIsAnErrorNamingTheFile) {
  const BusFileResult r = LoadBusFile("/nonexistent/bus.txt");
  EXPECT_FALSE(r.bus);
  EXPECT_NE(r.error.find("/nonexistent/bus.txt"), std::string::npos);
}

}  // namespace
}  // namespace qel::sim::pci
