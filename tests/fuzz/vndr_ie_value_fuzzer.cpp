// The "p2p_vndr_ie" value: any bytes, set through the library's transport
// (the path QelWlanUpdateVndrIes takes) into the simulated driver, whose
// parser takes the value apart, then the list read back through
// QelWlanGetVndrIEs into a buffer of a length the input picks. The first two
// bytes pick that length; the rest is the value. The driver starts from the
// same two elements for every input. Beyond "no crash" the outcome is checked
// against a model of the value's layout (blocks "add" or "del", a count,
// entries of flags, an unread byte, a length of at least 3 and the bytes):
// a malformed value, a delete of an element not listed or a list beyond 64
// is refused and changes nothing; an accepted one leaves exactly the list the
// model built; the read gives its count and entries, or QELWLANERR_WL when
// the buffer is too small, and never writes past the buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "LibraryFuzzSupport.h"
#include "core/Bytes.h"
#include "core/Library.h"
#include "core/Transport.h"
#include "sim/adapter.h"
#include "sim/vendor_elements.h"

namespace {

using qel::sim::VendorElement;
using qel::wlanapi::ReadLe32;

qel::fuzz::LibraryUnderFuzz* g_lib = nullptr;

constexpr std::size_t kNameLength = sizeof("p2p_vndr_ie");
constexpr std::size_t kMaxElements = 64;
constexpr std::size_t kMaxReadBuffer = 4096;
constexpr std::size_t kReadRequestLength = 17;

const std::vector<VendorElement>& StartList() {
  static const std::vector<VendorElement> list = {
      {0x02, {0x00, 0x11, 0x22, 0x0A, 0x0B, 0x0C, 0x0D}},
      {0x05, {0x00, 0x50, 0xF2, 0x04}},
  };
  return list;
}

qel::sim::VendorElementList& Driver() { return g_lib->Adapter().VendorElements(); }

// The driver's list after the value, or the Windows error it refuses it with.
struct Outcome {
  DWORD error = ERROR_SUCCESS;
  std::vector<VendorElement> list;
};

Outcome Model(const std::uint8_t* value, std::size_t size) {
  Outcome out;
  out.list = StartList();
  std::vector<VendorElement> list = out.list;
  std::size_t at = 0;
  struct Change {
    bool add;
    VendorElement element;
  };
  std::vector<Change> changes;
  while (at < size) {
    if (size - at < 8) return {ERROR_INVALID_PARAMETER, out.list};
    const bool add = std::memcmp(value + at, "add", 4) == 0;
    if (!add && std::memcmp(value + at, "del", 4) != 0) return {ERROR_INVALID_PARAMETER, out.list};
    const std::uint32_t count = ReadLe32(value + at + 4);
    at += 8;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (size - at < 6) return {ERROR_INVALID_PARAMETER, out.list};
      const std::size_t length = value[at + 5];
      if (length < 3 || size - at - 6 < length) return {ERROR_INVALID_PARAMETER, out.list};
      changes.push_back({add, {ReadLe32(value + at), {value + at + 6, value + at + 6 + length}}});
      at += 6 + length;
    }
  }
  for (const Change& c : changes) {
    if (c.add) {
      if (list.size() >= kMaxElements) return {ERROR_NOT_ENOUGH_MEMORY, out.list};
      list.push_back(c.element);
      continue;
    }
    bool found = false;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == c.element) {
        list.erase(it);
        found = true;
        break;
      }
    }
    if (!found) return {ERROR_NOT_FOUND, out.list};
  }
  out.list = std::move(list);
  return out;
}

// The read's answer for a list: the count of elements with a flag, then each
// one's flags and the element as it goes on the air.
std::vector<std::uint8_t> ListAnswer(const std::vector<VendorElement>& list) {
  std::vector<std::uint8_t> answer(4, 0);
  std::uint32_t count = 0;
  for (const VendorElement& e : list) {
    if (e.flags == 0) continue;
    for (unsigned shift = 0; shift < 32; shift += 8) answer.push_back(static_cast<std::uint8_t>(e.flags >> shift));
    answer.push_back(221);
    answer.push_back(static_cast<std::uint8_t>(e.body.size()));
    answer.insert(answer.end(), e.body.begin(), e.body.end());
    ++count;
  }
  qel::wlanapi::WriteLe32(answer.data(), count);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qel::fuzz::LibraryUnderFuzz lib;
  g_lib = &lib;
  qel::sim::World::Instance().GetTrace().SetCapacity(64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_lib->TrimLog();
  qel::fuzz::InputReader input(data, size);
  const std::size_t readLength = 1 + (input.U8() | std::size_t{input.U8()} << 8) % kMaxReadBuffer;
  const auto value = input.Rest();

  Driver().SetElements(0, StartList());
  InterfaceEntry* entry = ToHandleContext(g_lib->Handle())->Entry;
  BYTE work[kIovarSetBufferLength];
  const LONG result = IovarSet(entry, "p2p_vndr_ie", value.data(), static_cast<DWORD>(value.size()), work);
  if (kNameLength + value.size() > kIovarSetBufferLength) {
    FUZZ_CHECK(result == kTransportTooLong);
    FUZZ_CHECK(Driver().Elements(0) == StartList());
    return 0;
  }
  const Outcome expected = Model(value.data(), value.size());
  if (expected.error == ERROR_SUCCESS) {
    FUZZ_CHECK(result == kTransportOk);
  } else {
    FUZZ_CHECK(result == kTransportWinError && GetLastError() == expected.error);
  }
  FUZZ_CHECK(Driver().Elements(0) == expected.list);

  // The read, into a block of exactly readLength bytes.
  const std::vector<std::uint8_t> answer = ListAnswer(expected.list);
  auto buffer = std::make_unique<std::uint8_t[]>(readLength);
  std::memset(buffer.get(), 0xA5, readLength);
  const QELWLAN_STATUS status =
      QelWlanGetVndrIEs(g_lib->Handle(), buffer.get(), static_cast<std::uint32_t>(readLength));
  if (readLength < kReadRequestLength || answer.size() > readLength) {
    FUZZ_CHECK(status == QELWLANERR_WL);
    return 0;
  }
  FUZZ_CHECK(status == QELWLANERR_OK);
  FUZZ_CHECK(std::memcmp(buffer.get(), answer.data(), answer.size()) == 0);
  return 0;
}
