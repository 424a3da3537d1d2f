// Helpers shared by the fuzz targets: a check that stops the run with the
// failed condition (libFuzzer then saves the input), and a reader that takes
// fields off the front of the fuzz input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace qel::fuzz {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  // A field of the input; zero when the input has run out.
  std::uint8_t U8() {
    if (rest_.empty()) return 0;
    const std::uint8_t v = rest_[0];
    rest_ = rest_.subspan(1);
    return v;
  }
  std::uint32_t Le32() {
    std::uint32_t v = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) v |= static_cast<std::uint32_t>(U8()) << shift;
    return v;
  }
  // Up to `n` bytes.
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t k = std::min(n, rest_.size());
    const auto out = rest_.first(k);
    rest_ = rest_.subspan(k);
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Take(rest_.size()); }
  std::size_t Remaining() const { return rest_.size(); }

 private:
  std::span<const std::uint8_t> rest_;
};

inline std::vector<std::uint8_t> ToVector(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace qel::fuzz
