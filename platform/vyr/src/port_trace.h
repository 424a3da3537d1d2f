// A line per port access, appended to a file: "out 0cf8 80000000", "in 0cfc ffffffff".
#pragma once

#include <cstdint>

namespace qel::vyr {

class PortTrace {
 public:
  // Opens `path` for appending (created owner-only, links not followed);
  // null or empty: no trace.
  explicit PortTrace(const char* path);
  ~PortTrace();
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  void Out(std::uint32_t port, std::uint32_t value) const { Write("out", port, value); }
  void In(std::uint32_t port, std::uint32_t value) const { Write("in", port, value); }

 private:
  void Write(const char* direction, std::uint32_t port, std::uint32_t value) const;
  int fd_ = -1;
};

}  // namespace qel::vyr
