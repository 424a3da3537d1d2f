// Reading the text description of a simulated bus.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "sim/pci/simulated_bus.h"

namespace qel::sim::pci {

namespace {

// Splits on blanks and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  // The returned views point into the characters behind `line`, so they are valid only as long as
  // that text lives. A carriage return separates too, so a line ending in CRLF leaves no stray
  // character on its last field.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Blanks at the end of a line leave an empty run here, which must not count as a field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A hexadecimal number of 1..4 digits, no prefix or sign, at most `max`.
std::optional<std::uint32_t> Hex(std::string_view text, std::uint32_t max) {
  // The length limit also refuses extra leading zeros: "001f" passes, "0001f" does not.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is no digit and still reports success, so the end
  // must be compared: "0x1f" would otherwise read as 0.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// "bb:dd.f"
std::optional<FunctionAddress> Address(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t dot = text.find('.');
  // With the dot after the colon, the length `dot - colon - 1` below cannot wrap around. "00:1f.3"
  // splits into "00", "1f" and "3"; an empty part or a second colon fails in Hex.
  if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) {
    return std::nullopt;
  }
  const auto bus = Hex(text.substr(0, colon), 0xFF);
  const auto dev = Hex(text.substr(colon + 1, dot - colon - 1), kMaxDevice);
  const auto fn = Hex(text.substr(dot + 1), kMaxFunction);
  if (!bus || !dev || !fn) return std::nullopt;
  return FunctionAddress{static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*dev),
                         static_cast<std::uint8_t>(*fn)};
}

BusFileResult Fail(std::size_t lineNo, const char* reason) {
  return {std::nullopt, std::to_string(lineNo) + ": " + reason};
}

}  // namespace

BusFileResult ParseBusDescription(std::string_view text) {
  SimulatedBus bus;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error matches the file.
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline empties `text`, which ends the loop after that line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const auto fields = Fields(line);
    if (fields.empty()) continue;
    if (fields.size() != 5) {
      return Fail(lineNo, "expected \"bus:dev.fn vendor device subvendor subdevice\"");
    }
    const auto at = Address(fields[0]);
    if (!at) return Fail(lineNo, "bad address (bus 00-ff, device 00-1f, function 0-7)");
    std::uint16_t ids[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto v = Hex(fields[i + 1], 0xFFFF);
      if (!v) return Fail(lineNo, "bad identifier (hexadecimal 0000-ffff)");
      ids[i] = static_cast<std::uint16_t>(*v);
    }
    if (ids[0] == 0xFFFF) return Fail(lineNo, "vendor ffff means an absent function");
    // The address and the vendor already meet the other conditions of Add, so a refusal here can
    // only mean a duplicate.
    if (!bus.Add(*at, FunctionIds{ids[0], ids[1], ids[2], ids[3]})) {
      return Fail(lineNo, "function listed twice");
    }
  }
  return {std::move(bus), {}};
}

#if defined(_WIN32)
// The Windows stand-in: binary, and not inherited by started programs.
constexpr int kBusFileOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int kBusFileOpenFlags = O_RDONLY | O_CLOEXEC;
#endif

BusFileResult LoadBusFile(const std::string& path) {
  const int fd = ::open(path.c_str(), kBusFileOpenFlags);
  if (fd < 0) return {std::nullopt, path + ": " + std::strerror(errno)};
  std::string text;
  char chunk[4096];
  bool tooBig = false;
  int readError = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Kept at once, because the close below may change errno.
    if (n < 0) readError = errno;
    if (n <= 0) break;
    // Checked before appending, so `text` never grows past the limit; a file of exactly that size
    // is accepted.
    if (text.size() + static_cast<std::size_t>(n) > kMaxBusFileBytes) {
      tooBig = true;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (readError != 0) return {std::nullopt, path + ": " + std::strerror(readError)};
  if (tooBig) return {std::nullopt, path + ": larger than 1 MiB"};
  BusFileResult result = ParseBusDescription(text);
  // The parser's error starts with the line number, so the result reads "path:3: reason".
  if (!result.bus) result.error = path + ":" + result.error;
  return result;
}

}  // namespace qel::sim::pci
