// The IHV service extension of the adapter's driver package: it keeps, per
// peer address, the information elements of the frames that peer sent, and
// answers the element list query (control type "service" of WlanIhvControl).
//
// The query message (little-endian; the same buffer carries the answer):
//   0  0x00181000   4  0   8  28   12  0   16  28   20  16
//   24 capacity (request) / length of the answer data (answer)
//   28 the 16-byte query (0 at 0, 16 at 4, the peer's address at 8) or the
//      answer data, max(capacity, 16) bytes.
// The answer data is an element block: a 16-byte head (1 at 0, record count
// at 4, records length at 8, 0 at 12) and records back to back, each a
// 16-byte record head (record length at 0, frame flags at 4 (16 bits), frame
// class at 6, 0 at 7, element length at 8, element offset 16 at 12, zeros at
// 13..15), the element bytes, and zero padding to a multiple of 4.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
#include "sim/fault.h"
#include "sim/peer.h"

namespace qel::sim {

class Adapter;
struct ControlResult;

namespace ielist {
inline constexpr std::uint32_t kMessageWord = 0x00181000;
inline constexpr std::size_t kMessageHeaderSize = 28;
inline constexpr std::size_t kQuerySize = 16;
inline constexpr std::size_t kCapacityOffset = 24;
inline constexpr std::size_t kBlockHeadSize = 16;
inline constexpr std::size_t kRecordHeadSize = 16;
inline constexpr std::uint32_t kBlockVersion = 1;
// Bounds that keep the service's memory and answers finite.
inline constexpr std::size_t kMaxRecordsPerPeer = 4096;
inline constexpr std::size_t kMaxElementBytes = 2048;
}  // namespace ielist

// One kind of frame's elements as the service keeps them for a peer.
struct ElementRecord {
  std::uint8_t frameClass = 1;
  std::uint16_t frameFlags = 0;
  std::vector<std::uint8_t> elements;
  friend bool operator==(const ElementRecord&, const ElementRecord&) = default;
};

// A misbehaviour of the service on element list queries (of one peer, or of
// any). Actions: Refuse (fails with `error`, no answer), NeedLength (fails
// with `error`, 122 or 234, and `length` as the answer length), Truncate
// (answers with only the first `length` bytes of the block; the length word
// says `length`), NoData (answers success with length 0).
struct IeQueryFault {
  std::optional<MacAddress> peer;
  long skip = 0;
  long times = -1;
  FaultAction action = FaultAction::Refuse;
  DWORD error = ERROR_GEN_FAILURE;
  std::uint32_t length = 0;
  long seen = 0;
};

// How the service starts (scenario section "ihv_service").
struct IhvServiceSpec {
  bool discoveredPeers = true;
  std::vector<std::pair<MacAddress, ElementRecord>> records;
  DWORD overflowError = ERROR_INSUFFICIENT_BUFFER;
  std::uint32_t growthBytes = 0;
  long growthTimes = 0;
  std::vector<IeQueryFault> faults;
};

class IhvService {
 public:
  // `adapter` gives the discovered peers; it outlives the service.
  explicit IhvService(const Adapter* adapter);
  IhvService(const IhvService&) = delete;
  IhvService& operator=(const IhvService&) = delete;

  // Replaces the whole state with `spec`'s.
  void Configure(const IhvServiceSpec& spec);

  // Records kept for a peer beyond its discovered frames, in the order they
  // were added (false when the peer already has kMaxRecordsPerPeer or the
  // elements exceed kMaxElementBytes). Another part of the world (a
  // connected station) adds its records here.
  bool AddRecord(const MacAddress& peer, ElementRecord record);
  void ClearRecords(const MacAddress& peer);
  // Whether a discovered peer's beacon (class 1, flags 0x01) and probe
  // response (class 1, flags 0x02) elements are records of that peer (on by
  // default). They come first, followed by the added records.
  void SetDiscoveredPeerRecords(bool on);
  // The error of a refusal for lack of capacity: 122 (default) or 234.
  void SetOverflowError(DWORD error);
  // After each of the next `times` answered queries (-1: all), the queried
  // peer gains a record (class 1, flags 0x04) holding one vendor element with
  // `bytes` body bytes (1 to 253), so that a fetch sized from the answer
  // before it no longer fits.
  void SetGrowth(std::uint32_t bytes, long times);
  void AddFault(IeQueryFault fault);
  void ClearFaults();

  // The records the service holds for `peer` now, and their element block.
  std::vector<ElementRecord> Records(const MacAddress& peer) const;
  static std::vector<std::uint8_t> BuildBlock(std::span<const ElementRecord> records);
  // The request message of a query with `capacity`.
  static std::vector<std::uint8_t> BuildQuery(const MacAddress& peer, std::uint32_t capacity);

  // Answers one WlanIhvControl request of control type service; `out` may
  // alias `in`.
  ControlResult Answer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  std::uint64_t QueryCount() const;

 private:
  std::vector<ElementRecord> RecordsLocked(const MacAddress& peer) const;
  std::optional<IeQueryFault> MatchFaultLocked(const MacAddress& peer);

  const Adapter* const adapter_;
  mutable std::mutex mu_;
  bool discoveredPeers_ = true;
  std::map<MacAddress, std::vector<ElementRecord>> records_;
  DWORD overflowError_ = ERROR_INSUFFICIENT_BUFFER;
  std::uint32_t growthBytes_ = 0;
  long growthTimes_ = 0;
  std::uint64_t grown_ = 0;
  std::vector<IeQueryFault> faults_;
  std::uint64_t queries_ = 0;
};

}  // namespace qel::sim
