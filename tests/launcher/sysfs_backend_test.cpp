// The host-bus backend of the port I/O library, over a folder laid out as
// the kernel lays out its PCI functions.
#include <gtest/gtest.h>

#include <string>

#include "config_backend.h"
#include "process_harness.h"

namespace qel::test {
namespace {

// A config file whose first dwords are register 0x00 and whose dword at 0x2C
// is the subsystem register, both little-endian.
std::string ConfigBytes(std::uint32_t id, std::uint32_t subsystem) {
  std::string bytes(64, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(id >> (8 * i));
    bytes[static_cast<std::size_t>(0x2C + i)] = static_cast<char>(subsystem >> (8 * i));
  }
  return bytes;
}

TEST(SysfsBackendTest, PresentFunctionsReadTheirConfigAbsentOnesAllOnes) {
  TempFolder tmp;
  const fs::path& devices = tmp.Path();
  WriteFile(devices / "0000:00:00.0" / "config", ConfigBytes(0x12348086u, 0x00000000u));
  WriteFile(devices / "0000:81:1f.7" / "config", ConfigBytes(0x43B114E4u, 0x21231A3Bu));
  WriteFile(devices / "0000:02:00.0" / "config", std::string(8, '\x11'));  // short file
  // Names that are not domain-0 functions, all holding a readable config.
  for (const char* stray : {"0001:00:01.0", "0000:00:01.0x", "0000:00:1F.0", "0000:00:20.0",
                            "0000:00:01.8", "0000-00:01.0"}) {
    WriteFile(devices / stray / "config", ConfigBytes(0x0BADF00Du, 0x0BADF00Du));
  }
  const auto backend = vyr::MakeSysfsBackend(devices.string());

  struct Case {
    std::uint8_t bus, device, function, reg;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x00, 0, 0, 0x00, 0x12348086u}, {0x81, 31, 7, 0x00, 0x43B114E4u},
      {0x81, 31, 7, 0x2C, 0x21231A3Bu}, {0x02, 0, 0, 0x00, 0x11111111u},
      {0x02, 0, 0, 0x2C, 0xFFFFFFFFu},  // beyond the file's end
      {0x00, 1, 0, 0x00, 0xFFFFFFFFu},  // only in another domain
      {0x00, 0x1F, 0, 0x00, 0xFFFFFFFFu},  // listed in upper case only
      {0x00, 0, 1, 0x00, 0xFFFFFFFFu},  {0x80, 0, 0, 0x00, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend->ReadDword(c.bus, c.device, c.function, c.reg), c.expected)
        << int{c.bus} << ":" << int{c.device} << "." << int{c.function} << " @" << int{c.reg};
  }
}

// The folder is listed once: a function that appears later is not asked for
// (the scan's thousands of absent functions cost no file system call), and
// one that disappears reads all ones.
TEST(SysfsBackendTest, FunctionsAreListedOnceWhenTheBackendIsMade) {
  TempFolder tmp;
  const fs::path& devices = tmp.Path();
  WriteFile(devices / "0000:00:00.0" / "config", ConfigBytes(0x12348086u, 0u));
  const auto backend = vyr::MakeSysfsBackend(devices.string());
  WriteFile(devices / "0000:00:03.0" / "config", ConfigBytes(0x43B114E4u, 0u));
  fs::remove_all(devices / "0000:00:00.0");
  EXPECT_EQ(backend->ReadDword(0, 3, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(backend->ReadDword(0, 0, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(vyr::MakeSysfsBackend(devices.string())->ReadDword(0, 3, 0, 0x00), 0x43B114E4u);
}

TEST(SysfsBackendTest, MissingFolderIsAnEmptyBus) {
  TempFolder tmp;
  const auto backend = vyr::MakeSysfsBackend((tmp.Path() / "absent").string());
  EXPECT_EQ(backend->ReadDword(0, 0, 0, 0x00), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace qel::test
