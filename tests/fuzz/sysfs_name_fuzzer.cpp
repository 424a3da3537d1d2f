// The port library's reading of the kernel's PCI function names (the
// entries of /sys/bus/pci/devices): any text as a name. A name it accepts is
// exactly the kernel's form of what it parsed; and the kernel's form of any
// function parses back to that function.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "config_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);  // stops at a NUL
  unsigned bus = 0, device = 0, function = 0;
  char text[32];
  if (qel::vyr::ParseSysfsFunctionName(name.c_str(), bus, device, function)) {
    FUZZ_CHECK(bus < 256 && device < 32 && function < 8);
    std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", bus, device, function);
    FUZZ_CHECK(std::strcmp(text, name.c_str()) == 0);
  }
  if (size >= 2) {
    const unsigned b = data[0], d = data[1] & 0x1Fu, f = (data[1] >> 5) & 0x7u;
    std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", b, d, f);
    FUZZ_CHECK(qel::vyr::ParseSysfsFunctionName(text, bus, device, function));
    FUZZ_CHECK(bus == b && device == d && function == f);
  }
  return 0;
}
