// The element list over an arbitrary answer of the IHV service: the input
// picks up to 20 filter entries and an enumeration order, the rest is the
// element block the simulated service answers with. QelWlanCreateIeInfoList
// builds the list, the walk runs once by NextIeInfo and then through the
// export at rising and at picked indices. Beyond "no crash" it checks that
// every yielded set lies inside the received records, that a pass never
// yields the same record twice (the cursor only moves forward past each
// record it hands out), that each set matches a filter entry that takes
// part, and that an index gives the same set whatever came before it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "GetIeInfo.h"
#include "core/Bytes.h"
#include "LibraryFuzzSupport.h"
#include "sim/adapter.h"

namespace {

using qel::fuzz::InputReader;

constexpr std::size_t kMaxFilterEntries = 20;
constexpr std::size_t kMaxPicks = 16;
constexpr std::uint32_t kMaxSets = 1u << 16;

qel::fuzz::LibraryUnderFuzz* g_lib = nullptr;
std::vector<std::uint8_t> g_block;

struct Set {
  std::uint32_t frameClass;
  std::uint32_t flags;
  const std::uint8_t* data;
  std::uint32_t length;
  friend bool operator==(const Set&, const Set&) = default;
};

// The service's side of the query message: the block when it fits the
// capacity, else a refusal that names its length.
qel::sim::ControlResult Answer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  qel::sim::ControlResult r;
  const std::uint32_t capacity = qel::wlanapi::ReadLe32(in.data() + 24);
  const auto length = static_cast<std::uint32_t>(g_block.size());
  qel::wlanapi::WriteLe32(out.data() + 24, length);
  if (length > capacity) {
    r.error = ERROR_INSUFFICIENT_BUFFER;
  } else if (length > 0) {
    std::memcpy(out.data() + 28, g_block.data(), length);
  }
  return r;
}

bool Wanted(const IeInfoList* list, const Set& set) {
  for (ULONG i = 0; i < list->FilterCount; ++i) {
    if (list->Filters[i].FrameClass == set.frameClass && (list->Filters[i].FrameMask & set.flags) != 0) {
      return true;
    }
  }
  return false;
}

std::optional<Set> Enumerate(QELWLAN_IE_INFO_LIST list, std::uint32_t index) {
  QELWLAN_IE_INFO info{};
  info.Size = sizeof(info);
  if (QelWlanGetIeInfoListEnum(list, &info, index) != QELWLANERR_OK) return std::nullopt;
  FUZZ_CHECK(info.Size == sizeof(info));
  return Set{info.FrameClass, info.FrameFlags, info.Data, info.Length};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qel::fuzz::LibraryUnderFuzz lib;
  g_lib = &lib;
  qel::sim::World::Instance().GetTrace().SetCapacity(64);
  lib.Adapter().SetServiceControlHandler(Answer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_lib->TrimLog();
  InputReader input(data, size);
  std::vector<QELWLAN_IE_FILTER> filters(input.U8() % (kMaxFilterEntries + 1));
  for (auto& f : filters) {
    f.FrameClass = input.U8() % 4;
    f.FrameMask = input.U8() | static_cast<std::uint32_t>(input.U8()) << 8;
  }
  std::vector<std::uint32_t> picks(input.U8() % (kMaxPicks + 1));
  for (auto& pick : picks) pick = input.U8() % 24;
  g_block = qel::fuzz::ToVector(input.Rest());

  static const std::uint8_t kPeer[6] = {2, 0, 0, 0, 0, 1};
  QELWLAN_IE_INFO_LIST_PARAMS params{};
  params.Size = sizeof(params);
  params.Filters = filters.empty() ? nullptr : filters.data();
  params.FilterCount = static_cast<std::uint32_t>(filters.size());
  params.PeerAddress = kPeer;
  QELWLAN_IE_INFO_LIST list = nullptr;
  const QELWLAN_STATUS status = QelWlanCreateIeInfoList(g_lib->Handle(), &params, &list);
  if (g_block.empty()) {
    FUZZ_CHECK(status == QELWLANERR_BADSTATE);
    return 0;
  }
  FUZZ_CHECK(status == QELWLANERR_OK && list != nullptr);
  IeInfoList* inner = ToIeInfoList(list);
  FUZZ_CHECK(inner->FilterCount == std::min<std::size_t>(filters.size(), 16));

  // The records: behind the 16-byte head, within the received bytes.
  const std::uint8_t* begin = inner->FirstRecord;
  const std::uint8_t* end = begin + inner->RecordsLength;
  FUZZ_CHECK(begin >= inner->AnswerBuffer &&
             end <= inner->AnswerBuffer + g_block.size());

  std::vector<Set> inOrder;
  const std::uint8_t* cursor = inner->Cursor;
  QELWLAN_IE_INFO info{};
  while (inOrder.size() < kMaxSets && NextIeInfo(inner, &info)) {
    const Set set{info.FrameClass, info.FrameFlags, info.Data, info.Length};
    FUZZ_CHECK(inner->Cursor > cursor);  // past the record handed out, never back
    FUZZ_CHECK(set.data >= begin && set.data <= end && set.length <= static_cast<std::size_t>(end - set.data));
    FUZZ_CHECK(Wanted(inner, set));
    qel::fuzz::TouchBytes(set.data, set.length);
    cursor = inner->Cursor;
    inOrder.push_back(set);
  }
  FUZZ_CHECK(inOrder.size() < kMaxSets);
  StartIeInfoPass(inner);

  // The export at rising indices (a lower one than the pass has reached
  // restarts it), then at picked ones.
  for (std::uint32_t i = 0; i <= inOrder.size(); ++i) {
    const auto set = Enumerate(list, i);
    FUZZ_CHECK(set.has_value() == (i < inOrder.size()));
    if (set) FUZZ_CHECK(*set == inOrder[i]);
  }
  for (const std::uint32_t pick : picks) {
    const auto set = Enumerate(list, pick);
    FUZZ_CHECK(set.has_value() == (pick < inOrder.size()));
    if (set) FUZZ_CHECK(*set == inOrder[pick]);
  }
  FUZZ_CHECK(QelWlanDestroyIeInfoList(list) == QELWLANERR_OK);
  return 0;
}
