// The PCI bus file parser: arbitrary text through ParseBusDescription.
// Beyond "no crash" it checks that a refused description names the line as
// "<line>: <reason>" within the text's line count, and that an accepted bus
// has no more functions than the text has lines, each of them answering its
// identifiers from the configuration header at a valid address.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "sim/pci/simulated_bus.h"

namespace {

using namespace qel::sim::pci;

std::size_t LineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The bus numbers the lines could name: the hexadecimal text before the first
// ':' of each line, when it is a number up to ff.
std::set<std::uint8_t> NamedBuses(std::string_view text) {
  std::set<std::uint8_t> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
      line.remove_prefix(1);
    }
    const std::string_view field = line.substr(0, line.find(':'));
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    if (ec == std::errc() && end == field.data() + field.size() && value <= 0xFF) {
      out.insert(static_cast<std::uint8_t>(value));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const BusFileResult result = ParseBusDescription(text);
  if (!result.bus) {
    const std::size_t colon = result.error.find(": ");
    FUZZ_CHECK(colon != std::string::npos && colon > 0 && colon + 2 < result.error.size());
    std::size_t line = 0;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = result.error[i];
      FUZZ_CHECK(c >= '0' && c <= '9');
      line = line * 10 + static_cast<std::size_t>(c - '0');
      FUZZ_CHECK(line <= LineCount(text));
    }
    FUZZ_CHECK(line >= 1);
    return 0;
  }
  const SimulatedBus& bus = *result.bus;
  FUZZ_CHECK(bus.Size() <= LineCount(text));
  // Every function present answers a vendor other than all ones and sits on a
  // bus a line names; addresses outside the device and function ranges are
  // never present.
  std::size_t present = 0;
  for (const std::uint8_t b : NamedBuses(text)) {
    for (std::uint8_t d = 0; d <= kMaxDevice; ++d) {
      for (std::uint8_t f = 0; f <= kMaxFunction; ++f) {
        const FunctionAddress at{b, d, f};
        const std::uint32_t ids = bus.ReadConfigDword(at, 0);
        if (ids == kAbsent) continue;
        ++present;
        FUZZ_CHECK((ids & 0xFFFFu) != 0xFFFFu);
        FUZZ_CHECK(bus.ReadConfigDword(at, 0x2C) != kAbsent);
      }
    }
  }
  FUZZ_CHECK(present == bus.Size());
  FUZZ_CHECK(bus.ReadConfigDword({0, kMaxDevice + 1, 0}, 0) == kAbsent);
  FUZZ_CHECK(bus.ReadConfigDword({0, 0, kMaxFunction + 1}, 0) == kAbsent);
  return 0;
}
