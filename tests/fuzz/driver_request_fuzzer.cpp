// The simulated driver's request decoding: arbitrary bytes as the input block
// of WlanIhvControl, with an arbitrary output size, in separate buffers or in
// one buffer as the library passes them. Beyond "no crash" it checks that the
// bytes returned never exceed the output size, that nothing is written
// outside the output buffer (exact-size heap buffers under the address
// sanitizer, and a separate input buffer stays as it was sent), and that a
// decoded request never claims more room than its block has.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "platform/posix/wlanapi.h"
#include "sim/driver_request.h"
#include "sim/world.h"

namespace {

using qel::sim::World;

constexpr std::uint32_t kMaxOutput = 1u << 16;

HANDLE g_client = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DWORD negotiated = 0;
  FUZZ_CHECK(WlanOpenHandle(2, nullptr, &negotiated, &g_client) == ERROR_SUCCESS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::fuzz::InputReader input(data, size);
  const std::uint8_t flags = input.U8();
  const bool sameBuffer = (flags & 1) != 0;
  const WLAN_IHV_CONTROL_TYPE type =
      (flags & 2) != 0 ? wlan_ihv_control_type_service : wlan_ihv_control_type_driver;
  const std::uint32_t outSize = input.Le32() % (kMaxOutput + 1);
  const std::vector<std::uint8_t> sent = qel::fuzz::ToVector(input.Rest());
  const auto inSize = static_cast<DWORD>(sent.size());

  if (auto request = qel::sim::DecodeDriverRequest(sent)) {
    FUZZ_CHECK(request->room <= sent.size());
    FUZZ_CHECK(qel::sim::HeaderSize(request->framing) <= sent.size());
  }

  World::Instance().Reset();
  const GUID guid = World::DefaultAdapterGuid();
  DWORD returned = 0xDEADBEEFu;
  if (sameBuffer) {
    std::vector<std::uint8_t> block(std::max<std::size_t>(sent.size(), outSize));
    std::copy(sent.begin(), sent.end(), block.begin());
    static_cast<void>(WlanIhvControl(g_client, &guid, type, inSize, block.data(), outSize,
                                     block.data(), &returned));
    // Input bytes past the output size are not the driver's to write.
    for (std::size_t i = outSize; i < sent.size(); ++i) FUZZ_CHECK(block[i] == sent[i]);
  } else {
    std::vector<std::uint8_t> in = sent;
    std::vector<std::uint8_t> out(outSize, 0x5A);
    static_cast<void>(WlanIhvControl(g_client, &guid, type, inSize, in.data(), outSize,
                                     out.data(), &returned));
    FUZZ_CHECK(in == sent);
  }
  // Untouched (a refused call) or within the output buffer.
  FUZZ_CHECK(returned == 0xDEADBEEFu || returned <= outSize);
  return 0;
}
