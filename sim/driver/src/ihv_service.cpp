/*
 * Answers queries for the elements known of a peer, as a padded binary block inside a fixed-layout
 * message. Answer checks the message, gathers the peer's records through RecordsLocked, packs them
 * with BuildBlock, and lets a configured fault or a too small capacity change the outcome;
 * BuildQuery makes the matching request. The setters and Answer share records, faults and growth
 * settings under mu_, and methods ending in Locked expect the caller to hold it. Growth adds a
 * record after an answer, so a caller that retries with the reported length can find the block
 * larger.
 */
#include "sim/ihv_service.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "sim/adapter.h"
#include "sim/air.h"
#include "sim/bytes.h"

namespace qel::sim {

using namespace ielist;

namespace {

constexpr std::size_t kQueryLengthOffset = 4;
constexpr std::size_t kQueryAddressOffset = 8;
constexpr std::uint16_t kGrowthFlags = 0x04;
constexpr std::uint8_t kVendorElementId = 221;
constexpr std::uint32_t kMaxGrowthBytes = 253;

constexpr std::uint32_t kHeadWords[6] = {kMessageWord, 0, 28, 0, 28, 16};

// Rounds head plus elements up to a multiple of 4: a sum of 21 gives 24, and 24 stays 24.
std::size_t PaddedRecordSize(std::size_t elements) {
  return (kRecordHeadSize + elements + 3) & ~static_cast<std::size_t>(3);
}

}  // namespace

IhvService::IhvService(const Adapter* adapter) : adapter_(adapter) {}

// Replaces the former settings. Records beyond the per-peer limit or with too many element bytes
// are dropped without a report, whereas AddRecord returns false for them.
void IhvService::Configure(const IhvServiceSpec& spec) {
  std::lock_guard lock(mu_);
  discoveredPeers_ = spec.discoveredPeers;
  records_.clear();
  for (const auto& [peer, record] : spec.records) {
    auto& list = records_[peer];
    if (list.size() < kMaxRecordsPerPeer && record.elements.size() <= kMaxElementBytes)
      list.push_back(record);
  }
  overflowError_ = spec.overflowError;
  growthBytes_ = std::min(spec.growthBytes, kMaxGrowthBytes);
  growthTimes_ = spec.growthTimes;
  faults_ = spec.faults;
}

bool IhvService::AddRecord(const MacAddress& peer, ElementRecord record) {
  if (record.elements.size() > kMaxElementBytes) return false;
  std::lock_guard lock(mu_);
  auto& list = records_[peer];
  if (list.size() >= kMaxRecordsPerPeer) return false;
  list.push_back(std::move(record));
  return true;
}

void IhvService::ClearRecords(const MacAddress& peer) {
  std::lock_guard lock(mu_);
  records_.erase(peer);
}

void IhvService::SetDiscoveredPeerRecords(bool on) {
  std::lock_guard lock(mu_);
  discoveredPeers_ = on;
}

void IhvService::SetOverflowError(DWORD error) {
  std::lock_guard lock(mu_);
  overflowError_ = error;
}

// A negative times means growth without end, since Answer counts down only positive values; zero
// bytes turns growth off.
void IhvService::SetGrowth(std::uint32_t bytes, long times) {
  std::lock_guard lock(mu_);
  growthBytes_ = std::min(bytes, kMaxGrowthBytes);
  growthTimes_ = bytes == 0 ? 0 : times;
}

void IhvService::AddFault(IeQueryFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(fault);
}

void IhvService::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::vector<ElementRecord> IhvService::Records(const MacAddress& peer) const {
  std::lock_guard lock(mu_);
  return RecordsLocked(peer);
}

// Puts the discovered elements first, then the configured records. A peer in the adapter's own
// list hides the same address on the medium, even when its element lists are empty. The adapter
// and the air are called with mu_ held.
std::vector<ElementRecord> IhvService::RecordsLocked(const MacAddress& peer) const {
  std::vector<ElementRecord> out;
  if (discoveredPeers_ && adapter_ != nullptr) {
    bool painted = false;
    for (const Peer& p : adapter_->Peers()) {
      if (p.address != peer) continue;
      painted = true;
      if (!p.beaconIes.empty()) out.push_back({1, 0x01, p.beaconIes});
      if (!p.probeResponseIes.empty()) out.push_back({1, 0x02, p.probeResponseIes});
      break;
    }
    // A device on the medium: its elements as it sends them now.
    Air* air = adapter_->GetAir();
    if (!painted && air != nullptr) {
      if (const std::optional<Peer> p = air->Describe(*adapter_, peer)) {
        if (!p->beaconIes.empty()) out.push_back({1, 0x01, p->beaconIes});
        if (!p->probeResponseIes.empty()) out.push_back({1, 0x02, p->probeResponseIes});
      }
    }
  }
  if (const auto it = records_.find(peer); it != records_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

// No records give an empty block, not a head with a zero count.
std::vector<std::uint8_t> IhvService::BuildBlock(std::span<const ElementRecord> records) {
  if (records.empty()) return {};
  std::vector<std::uint8_t> block(kBlockHeadSize, 0);
  for (const ElementRecord& r : records) {
    // The record's size word includes head and padding, while the word at offset 8 holds the bare
    // element length, so a reader can tell elements from the zero padding.
    const std::size_t size = PaddedRecordSize(r.elements.size());
    const std::size_t at = block.size();
    block.resize(at + size, 0);
    WriteLe32(block, at, static_cast<std::uint32_t>(size));
    block[at + 4] = static_cast<std::uint8_t>(r.frameFlags);
    block[at + 5] = static_cast<std::uint8_t>(r.frameFlags >> 8);
    block[at + 6] = r.frameClass;
    WriteLe32(block, at + 8, static_cast<std::uint32_t>(r.elements.size()));
    block[at + 12] = static_cast<std::uint8_t>(kRecordHeadSize);
    if (!r.elements.empty())
      std::memcpy(block.data() + at + kRecordHeadSize, r.elements.data(), r.elements.size());
  }
  WriteLe32(block, 0, kBlockVersion);
  WriteLe32(block, 4, static_cast<std::uint32_t>(records.size()));
  WriteLe32(block, 8, static_cast<std::uint32_t>(block.size() - kBlockHeadSize));
  return block;
}

// Even with capacity 0 the data area has room for the query itself, so such a message can ask for
// the needed length alone.
std::vector<std::uint8_t> IhvService::BuildQuery(const MacAddress& peer, std::uint32_t capacity) {
  const std::size_t data = std::max<std::size_t>(capacity, kQuerySize);
  std::vector<std::uint8_t> message(kMessageHeaderSize + data, 0);
  for (std::size_t i = 0; i < 6; ++i) WriteLe32(message, 4 * i, kHeadWords[i]);
  WriteLe32(message, kCapacityOffset, capacity);
  WriteLe32(message, kMessageHeaderSize + kQueryLengthOffset, static_cast<std::uint32_t>(kQuerySize));
  std::memcpy(message.data() + kMessageHeaderSize + kQueryAddressOffset, peer.data(), peer.size());
  return message;
}

// The first fault that fits the peer and fires wins; later ones are then not passed to FaultFires.
// A fault without a peer fits any address.
std::optional<IeQueryFault> IhvService::MatchFaultLocked(const MacAddress& peer) {
  for (IeQueryFault& f : faults_) {
    if (f.peer && *f.peer != peer) continue;
    if (FaultFires(f.seen, f.skip, f.times)) return f;
  }
  return std::nullopt;
}

ControlResult IhvService::Answer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  ControlResult result;
  // The request: the fixed head words, a capacity whose data area the
  // message really has, and the query with its fixed values.
  bool valid = in.size() >= kMessageHeaderSize + kQuerySize && out.size() >= in.size();
  for (std::size_t i = 0; valid && i < 6; ++i) valid = ReadLe32(in, 4 * i) == kHeadWords[i];
  std::uint32_t capacity = 0;
  MacAddress peer{};
  // Capacity and peer are copied out before anything is written, because in and out may be the
  // same buffer.
  if (valid) {
    capacity = ReadLe32(in, kCapacityOffset);
    // Together with out.size() >= in.size() this guarantees that capacity bytes fit behind the
    // header in out.
    valid = in.size() - kMessageHeaderSize >= std::max<std::size_t>(capacity, kQuerySize) &&
            ReadLe32(in, kMessageHeaderSize) == 0 &&
            ReadLe32(in, kMessageHeaderSize + kQueryLengthOffset) == kQuerySize;
    std::memcpy(peer.data(), in.data() + kMessageHeaderSize + kQueryAddressOffset, peer.size());
  }
  std::lock_guard lock(mu_);
  ++queries_;
  if (!valid) {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }

  std::vector<std::uint8_t> block = BuildBlock(RecordsLocked(peer));
  const std::optional<IeQueryFault> fault = MatchFaultLocked(peer);
  if (fault && fault->action == FaultAction::Refuse) {
    result.error = fault->error;
    return result;
  }
  // The head words go back as they came; the answer's length word and data
  // follow.
  if (out.data() != in.data()) std::memmove(out.data(), in.data(), kMessageHeaderSize);
  if (fault && fault->action == FaultAction::NeedLength) {
    WriteLe32(out, kCapacityOffset, fault->length);
    result.error = fault->error;
    result.neededLength = fault->length;
    return result;
  }
  if (fault && fault->action == FaultAction::NoData) block.clear();
  // The cut takes the block's tail; count and size words that remain in its head still describe
  // the full block.
  if (fault && fault->action == FaultAction::Truncate && block.size() > fault->length)
    block.resize(fault->length);

  const auto length = static_cast<std::uint32_t>(block.size());
  WriteLe32(out, kCapacityOffset, length);
  // A block of 60 bytes against a capacity of 32 copies no data, but reports 60 in the length word
  // and in neededLength.
  if (length > capacity) {
    result.error = overflowError_;
    result.neededLength = length;
  } else {
    if (length > 0) std::memcpy(out.data() + kMessageHeaderSize, block.data(), length);
    result.bytesReturned = static_cast<DWORD>(kMessageHeaderSize + length);
  }

  // Refuse and NeedLength faults have returned earlier, so they cause no growth. A positive
  // growthTimes_ is used up even when the peer's list is full.
  if (growthBytes_ > 0 && growthTimes_ != 0) {
    if (growthTimes_ > 0) --growthTimes_;
    auto& list = records_[peer];
    if (list.size() < kMaxRecordsPerPeer) {
      // With growthBytes_ 3 and grown_ 5 the elements are 221, 3, 5, 6, 7; the next record's data
      // starts at 6, so successive ones differ.
      ElementRecord grown{1, kGrowthFlags, {kVendorElementId, static_cast<std::uint8_t>(growthBytes_)}};
      for (std::uint32_t i = 0; i < growthBytes_; ++i)
        grown.elements.push_back(static_cast<std::uint8_t>(grown_ + i));
      ++grown_;
      list.push_back(std::move(grown));
    }
  }
  return result;
}

std::uint64_t IhvService::QueryCount() const {
  std::lock_guard lock(mu_);
  return queries_;
}

}  // namespace qel::sim
