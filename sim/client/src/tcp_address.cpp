/*
 * Converts the service's TCP addresses and its address file between text and structures, and reads
 * that file from disk. ReadTcpAddressFile collects the bytes, ParseTcpAddressFile checks them line
 * by line, and ParseTcpAddress handles each address, so a bad address makes the whole file fail.
 * The parsers write the reason to the caller's error string, which must not be null, and return
 * nullopt.
 */
#include "sim/client/tcp_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace qel::sim::client {

namespace {

constexpr std::size_t kMaxFile = 4096;
constexpr const char* kFirstLine = "qelsim-tcp 1";

bool Loopback(const std::string& host) { return host == "127.0.0.1" || host == "::1"; }

}  // namespace

std::string TcpAddressPath(const std::string& socketPath) {
  // Both kinds of slash end the folder part, so "/run/x/socket" gives "/run/x/tcp".
  const auto slash = socketPath.find_last_of("/\\");
  if (slash == std::string::npos) return "tcp";
  return socketPath.substr(0, slash + 1) + "tcp";
}

std::string FormatTcpAddress(const TcpAddress& address) {
  // A colon in the host marks IPv6, whose brackets keep the port's colon distinct: "::1" and 7000
  // become "[::1]:7000".
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::optional<TcpAddress> ParseTcpAddress(const std::string& text, std::string* error) {
  TcpAddress address;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string::npos) {
      *error = "\"" + text + "\" is not [address]:port";
      return std::nullopt;
    }
    // For "[::1]:7000" close is 4, so the host is the 3 characters from index 1 and the port
    // starts at index 6.
    address.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon divides host and port, so "::1:7000" without brackets also yields "::1" and
    // "7000".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
      *error = "\"" + text + "\" is not address:port";
      return std::nullopt;
    }
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Replaced by its number before the check, since Loopback compares exact text and no name is
  // looked up.
  if (address.host == "localhost") address.host = "127.0.0.1";
  if (!Loopback(address.host)) {
    *error = "\"" + address.host +
             "\" is not a loopback address (127.0.0.1 or ::1; a service on another machine is "
             "reached through a forwarded port, docs/sim-service.md)";
    return std::nullopt;
  }
  // The digit and length tests come first, so stoul can neither throw nor overflow. "65536" then
  // fails on range, while "00080" is taken as 80.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) == 0 || std::stoul(port) > 65535) {
    *error = "\"" + port + "\" is not a port (1 to 65535)";
    return std::nullopt;
  }
  address.port = static_cast<unsigned>(std::stoul(port));
  return address;
}

std::string FormatTcpAddressFile(const TcpAddressFile& file) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "pid " + std::to_string(file.pid) + "\n";
  for (const TcpAddress& a : file.addresses) text += "address " + FormatTcpAddress(a) + "\n";
  text += "token " + file.token + "\n";
  return text;
}

std::optional<TcpAddressFile> ParseTcpAddressFile(const std::string& text, std::string* error) {
  if (text.size() > kMaxFile) {
    *error = "longer than " + std::to_string(kMaxFile) + " bytes";
    return std::nullopt;
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) {
    *error = "not a service's address file (its first line is not \"" + std::string(kFirstLine) +
             "\")";
    return std::nullopt;
  }
  TcpAddressFile file;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    // Without a space the whole line is the key and the value is empty, which the three known keys
    // refuse.
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "pid") {
      // Nine digits at most, so that stol cannot overflow even where long has 32 bits.
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        *error = "its pid line is not a number";
        return std::nullopt;
      }
      file.pid = std::stol(value);
    } else if (key == "address") {
      auto address = ParseTcpAddress(value, error);
      if (!address) return std::nullopt;
      // Addresses add up in file order, whereas a repeated pid or token line replaces the earlier
      // one.
      file.addresses.push_back(*address);
    } else if (key == "token") {
      if (value.size() < 32 || value.size() > 128 ||
          value.find_first_not_of("0123456789abcdef") != std::string::npos) {
        *error = "its token is not 32 to 128 hex digits";
        return std::nullopt;
      }
      file.token = value;
    }  // other lines are for later versions
  }
  // A missing pid line is accepted; an address and a token are required.
  if (file.addresses.empty() || file.token.empty()) {
    *error = "it names no address or no token";
    return std::nullopt;
  }
  return file;
}

std::optional<TcpAddressFile> ReadTcpAddressFile(const std::string& path, std::string* error) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot read the service's address file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // At most 4096 + 1024 bytes are gathered. Stopping just past the limit leaves it to
    // ParseTcpAddressFile to report the excess.
    if (text.size() > kMaxFile) break;
  }
  ::close(fd);
  std::string why;
  auto file = ParseTcpAddressFile(text, &why);
  if (!file) *error = "the service's address file " + path + ": " + why;
  return file;
}

bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Differing bits are gathered over the full length instead of returning at the first mismatch,
  // so the time taken does not show where the texts part. Only a difference in length returns
  // early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  // Read through a volatile so the loop is not cut short.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace qel::sim::client
