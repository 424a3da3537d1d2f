// The service's TCP address file: where the service listens on the loopback
// address and the token a program proves itself with. The service writes it
// next to its socket (owner-only, made anew at each start, removed at stop);
// a program reads it when the Unix socket is not usable (a Windows program)
// or when QEL_SIM_TCP_FILE names it. Its text, one item a line:
//
//   qelsim-tcp 1
//   pid 4136
//   address 127.0.0.1:40123
//   address [::1]:40124
//   token 3f0c...(64 hex digits)
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel::sim::client {

struct TcpAddress {
  std::string host;  // "127.0.0.1" or "::1" (brackets removed)
  unsigned port = 0;
};

struct TcpAddressFile {
  long pid = 0;
  std::vector<TcpAddress> addresses;
  std::string token;
};

// The file beside the socket at `socketPath` ("tcp" in its folder).
std::string TcpAddressPath(const std::string& socketPath);

std::string FormatTcpAddressFile(const TcpAddressFile& file);
// nullopt with `*error` when the text is not such a file (at most 4 KiB,
// a known first line, at least one loopback address, a token of hex digits).
std::optional<TcpAddressFile> ParseTcpAddressFile(const std::string& text, std::string* error);
// "host:port" or "[v6]:port"; only loopback addresses are taken (the
// service never listens elsewhere; a forwarded port is reached on the
// loopback address of the program's machine too).
std::optional<TcpAddress> ParseTcpAddress(const std::string& text, std::string* error);
std::string FormatTcpAddress(const TcpAddress& address);

// Reads and parses the file at `path` (at most 4 KiB; a link is not
// followed).
std::optional<TcpAddressFile> ReadTcpAddressFile(const std::string& path, std::string* error);

// Constant-time comparison of two tokens: its time depends on their lengths
// only, never on where they first differ.
bool SameToken(const std::string& a, const std::string& b);

}  // namespace qel::sim::client
