// The P2P element decoder over arbitrary attribute bytes. The first input
// byte picks the form: the attributes behind a well-formed element header
// (length from the input's size), or an element whose length byte is taken
// from the input as it is. The element lies alone on the heap, exactly as
// long as its length byte says, so any read past it is caught.
// Beyond "no crash" it checks that the result is the same with every
// combination of null and non-null outputs, that a written address is six
// bytes of the element's attributes, that the name never reaches the buffer's
// last character, that nothing is written past the buffers, and that a false
// result leaves the name untouched.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "P2PElement.h"

namespace {

using qel::fuzz::InputReader;

constexpr std::size_t kHeader = 6;  // ID, length, OUI, OUI type
constexpr std::size_t kGuard = 8;
constexpr WCHAR kNameGuard = 0xA5A5;
constexpr std::uint8_t kAddressGuard = 0xA5;

struct Outcome {
  bool result;
  std::array<WCHAR, kP2PDeviceNameChars + kGuard> name;
  std::array<std::uint8_t, 6 + kGuard> address;
};

Outcome Decode(const std::vector<std::uint8_t>& element, bool withName, bool withAddress) {
  Outcome o{};
  o.name.fill(0);
  std::fill(o.name.begin() + kP2PDeviceNameChars, o.name.end(), kNameGuard);
  o.address.fill(kAddressGuard);
  o.result = DecodeP2PIE(element.data(), withName ? o.name.data() : nullptr,
                         withAddress ? o.address.data() : nullptr);
  for (std::size_t i = kP2PDeviceNameChars; i < o.name.size(); ++i) FUZZ_CHECK(o.name[i] == kNameGuard);
  for (std::size_t i = 6; i < o.address.size(); ++i) FUZZ_CHECK(o.address[i] == kAddressGuard);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint8_t mode = in.U8();
  std::vector<std::uint8_t> element;
  if ((mode & 1) == 0) {
    const auto attributes = in.Take(255 - 4);
    element = {221, static_cast<std::uint8_t>(4 + attributes.size()), 0x50, 0x6F, 0x9A, 0x09};
    element.insert(element.end(), attributes.begin(), attributes.end());
  } else {
    const std::uint8_t length = in.U8();
    element.assign(2 + std::size_t{length}, 0);
    element[0] = 221;
    element[1] = length;
    const auto rest = in.Take(length);
    std::copy(rest.begin(), rest.end(), element.begin() + 2);
  }

  const Outcome full = Decode(element, true, true);
  FUZZ_CHECK(Decode(element, false, false).result == full.result);
  FUZZ_CHECK(Decode(element, true, false).result == full.result);
  const Outcome addressOnly = Decode(element, false, true);
  FUZZ_CHECK(addressOnly.result == full.result);
  FUZZ_CHECK(std::equal(addressOnly.address.begin(), addressOnly.address.end(),
                        full.address.begin()));

  // The name keeps its terminator; it is written only with a true result.
  FUZZ_CHECK(full.name[kP2PDeviceNameChars - 1] == 0);
  if (!full.result) FUZZ_CHECK(full.name[0] == 0);

  // A written address is six bytes of the attributes.
  const bool written = std::any_of(full.address.begin(), full.address.begin() + 6,
                                   [](std::uint8_t b) { return b != kAddressGuard; });
  if (written) {
    FUZZ_CHECK(element.size() >= kHeader + 6);
    const auto found = std::search(element.begin() + kHeader, element.end(), full.address.begin(),
                                   full.address.begin() + 6);
    FUZZ_CHECK(found != element.end());
  }
  return 0;
}
