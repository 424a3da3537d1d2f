// Helpers of the element list tests: element records and blocks as the IHV
// service sends them, the service exchanges in the trace, and a fixture with
// an open handle that checks nothing leaks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "sim/ihv_service.h"

namespace qel::wlanapi::test {

// A record of the element block: the 16-byte head the simulated service
// writes, then the elements. Fields can be spoiled after building.
struct RawRecord {
  std::uint8_t frameClass = 1;
  std::uint16_t flags = 0;
  Bytes elements;
};

inline Bytes RecordBytes(const RawRecord& r) {
  Bytes b(16, 0);
  PutLe32(b, 0, static_cast<std::uint32_t>(16 + r.elements.size()));
  b[4] = static_cast<std::uint8_t>(r.flags);
  b[5] = static_cast<std::uint8_t>(r.flags >> 8);
  b[6] = r.frameClass;
  PutLe32(b, 8, static_cast<std::uint32_t>(r.elements.size()));
  b[12] = 16;
  b.insert(b.end(), r.elements.begin(), r.elements.end());
  return b;
}

// A 16-byte head (records length at 8, or `claimed`) and the records.
inline Bytes Block(const Bytes& records, std::optional<std::uint32_t> claimed = {}) {
  Bytes b(16, 0);
  PutLe32(b, 8, claimed.value_or(static_cast<std::uint32_t>(records.size())));
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The element list queries sent to the service since the trace was cleared.
inline std::vector<qel::sim::TraceRecord> ServiceExchanges() {
  std::vector<qel::sim::TraceRecord> out;
  for (auto& r : DriverRequests()) {
    if (r.hasControlType && r.controlType == wlan_ihv_control_type_service) out.push_back(std::move(r));
  }
  return out;
}

// The capacity word of each query sent.
inline std::vector<std::uint32_t> QueryCapacities() {
  std::vector<std::uint32_t> out;
  for (const auto& r : ServiceExchanges()) {
    out.push_back(r.in.size() >= 28 ? qel::sim::ReadLe32(r.in, 24) : 0xDEADBEEF);
  }
  return out;
}

// An open handle; the service answers from the adapter's IHV service. Checks
// that every heap block and Native Wi-Fi block was given back.
class IeListFixture : public OpenHandleTest {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    blocks_ = qel::platform::heap::LiveBlocks();
  }
  void TearDown() override {
    qel::platform::heap::FailAfter(-1);
    qel::sim::World::Instance().FailWlanAllocation(-1);
    Adapter().SetServiceControlHandler({});
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_) << "heap blocks were lost";
    EXPECT_EQ(qel::sim::World::Instance().OutstandingWlanAllocations(), 0u);
    OpenHandleTest::TearDown();
  }
  qel::sim::IhvService& Service() { return Adapter().Ihv(); }

  // The service answers every query with exactly `block` (refusing a
  // capacity below its size with 122), whatever the peer.
  void AnswerWith(Bytes block) {
    Adapter().SetServiceControlHandler(
        [block](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
          qel::sim::ControlResult r;
          const std::uint32_t capacity = qel::sim::ReadLe32(in, 24);
          qel::sim::WriteLe32(out, 24, static_cast<std::uint32_t>(block.size()));
          if (block.size() > capacity) {
            r.error = ERROR_INSUFFICIENT_BUFFER;
          } else {
            std::copy(block.begin(), block.end(), out.begin() + 28);
            r.bytesReturned = static_cast<DWORD>(28 + block.size());
          }
          return r;
        });
  }

  QELWLAN_STATUS Create(const qel::sim::MacAddress& peer, const std::vector<QELWLAN_IE_FILTER>& filters,
                        QELWLAN_IE_INFO_LIST* list,
                        QELWLAN_DISCOVERED_DEVICE_LIST devices = nullptr) {
    QELWLAN_IE_INFO_LIST_PARAMS params{};
    params.Size = sizeof(params);
    params.Filters = filters.empty() ? nullptr : filters.data();
    params.FilterCount = static_cast<uint32_t>(filters.size());
    params.PeerAddress = peer.data();
    params.DeviceList = devices;
    return QelWlanCreateIeInfoList(handle_, &params, list);
  }

  static QELWLAN_STATUS Enum(QELWLAN_IE_INFO_LIST list, uint32_t index, QELWLAN_IE_INFO* info) {
    *info = QELWLAN_IE_INFO{};
    info->Size = sizeof(QELWLAN_IE_INFO);
    return QelWlanGetIeInfoListEnum(list, info, index);
  }

  std::uint64_t blocks_ = 0;
};

}  // namespace qel::wlanapi::test
