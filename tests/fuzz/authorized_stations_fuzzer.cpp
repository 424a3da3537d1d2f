// The connection check over arbitrary driver answers: the station records
// ("sta_info"), the authorized station list ("autho_sta_list") and the BSSID
// a bsscfg joined. The input gives the peer's address, then for each of the
// bsscfgs 1 to 3 how the driver answers (the peer's own record, refused or of
// some length with some idle time; the list, refused or a count and any
// number of address bytes; the records of listed stations; the BSSID,
// refused or of some length), then the list bytes (a list may lack its
// count word). The stations' elements
// come from the simulated IHV service as usual. QelWlanIsPeerConnected runs
// once per input. Beyond "no crash" the requests the check made are checked
// against the order the check must follow: bsscfgs in turn; the peer's record
// first; then the list, and the records of listed stations in list order,
// only for entries below the count that lie wholly within the received
// answer; then the BSSID; and the answer against the idle rule (connected
// while idle below twice the 10-second timeout) or the BSSID.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "LibraryFuzzSupport.h"
#include "core/Bytes.h"
#include "sim/adapter.h"
#include "sim/stations.h"

namespace {

using qel::sim::DriverAnswer;
using qel::sim::DriverRequest;
using qel::wlanapi::ReadLe32;

qel::fuzz::LibraryUnderFuzz* g_lib = nullptr;

constexpr std::uint32_t kFirstBsscfg = 1;
constexpr std::uint32_t kBsscfgs = 3;
constexpr std::size_t kMac = 6;
constexpr std::size_t kIdleOffset = 12;
constexpr std::uint32_t kTimeout = 10;  // the station idle timeout at load
constexpr std::size_t kMaxListBytes = 12 * 1024;  // beyond the check's 8 KB buffer

struct BsscfgAnswers {
  std::optional<std::size_t> peerRecordLength;  // nullopt: refused
  std::uint32_t peerIdle = 0;
  bool listRefused = false;
  std::vector<std::uint8_t> list;  // count and address bytes
  std::uint8_t listedRecords = 0;  // bit n % 8: the n-th listed station's record is answered
  std::uint32_t listedIdle = 0;
  std::optional<std::vector<std::uint8_t>> bssid;  // nullopt: refused
  std::size_t listedAsked = 0;  // records of listed stations asked for so far
};

struct Request {
  enum Kind { StaInfo, List, Bssid } kind;
  std::uint32_t bsscfg;
  std::uint8_t station[kMac];
  bool answered;            // with data, not refused (an oversized list is refused by the driver)
  std::size_t answerLength;
  std::uint32_t idle;       // StaInfo: the idle time the record holds at 12, if it reaches that far
};

std::uint8_t g_peer[kMac];
BsscfgAnswers g_answers[kBsscfgs];
std::vector<Request> g_requests;

BsscfgAnswers* AnswersFor(std::optional<std::uint32_t> bsscfg) {
  const std::uint32_t b = bsscfg.value_or(0);
  if (b < kFirstBsscfg || b >= kFirstBsscfg + kBsscfgs) return nullptr;
  return &g_answers[b - kFirstBsscfg];
}

std::vector<std::uint8_t> Record(std::size_t length, std::uint32_t idle) {
  std::vector<std::uint8_t> record(length, 0);
  for (std::size_t i = 0; i < 4 && kIdleOffset + i < length; ++i) {
    record[kIdleOffset + i] = static_cast<std::uint8_t>(idle >> (8 * i));
  }
  return record;
}

DriverAnswer StaInfo(const DriverRequest& request) {
  Request r{Request::StaInfo, request.bsscfg.value_or(0), {}, false, 0, 0};
  FUZZ_CHECK(request.payload.size() >= kMac);
  std::memcpy(r.station, request.payload.data(), kMac);
  BsscfgAnswers* a = AnswersFor(request.bsscfg);
  FUZZ_CHECK(a != nullptr);
  // The first record asked for on a bsscfg is the peer's; the later ones are
  // listed stations'.
  const bool first = g_requests.empty() || g_requests.back().bsscfg != r.bsscfg;
  std::optional<std::vector<std::uint8_t>> answer;
  if (first) {
    if (a->peerRecordLength) answer = Record(*a->peerRecordLength, a->peerIdle);
  } else {
    const std::size_t n = a->listedAsked++;
    if ((a->listedRecords >> (n % 8) & 1) != 0) answer = Record(176, a->listedIdle);
  }
  // An answer without data, or one that ends before the idle time, is a
  // failed read for the transport.
  if (answer && answer->size() >= kIdleOffset + 4) {
    r.answered = true;
    r.answerLength = answer->size();
    r.idle = ReadLe32(answer->data() + kIdleOffset);
  }
  g_requests.push_back(r);
  return answer ? DriverAnswer::Ok(*answer) : DriverAnswer::Refuse(ERROR_NOT_FOUND);
}

DriverAnswer List(const DriverRequest& request) {
  BsscfgAnswers* a = AnswersFor(request.bsscfg);
  FUZZ_CHECK(a != nullptr);
  const bool answered = !a->listRefused && !a->list.empty() && a->list.size() <= request.room;
  g_requests.push_back({Request::List, request.bsscfg.value_or(0), {}, answered, a->list.size(), 0});
  if (a->listRefused) return DriverAnswer::Refuse(ERROR_NOT_SUPPORTED);
  return DriverAnswer::Ok(a->list);  // the driver refuses it when it does not fit
}

DriverAnswer Bssid(const DriverRequest& request) {
  BsscfgAnswers* a = AnswersFor(request.value);
  FUZZ_CHECK(a != nullptr);
  g_requests.push_back({Request::Bssid, request.value, {}, a->bssid.has_value(),
                        a->bssid ? a->bssid->size() : 0, 0});
  if (!a->bssid) return DriverAnswer::Refuse(ERROR_NOT_FOUND);
  return DriverAnswer::Ok(*a->bssid);
}

bool Connected(std::uint32_t idle) { return std::uint64_t{idle} < 2 * std::uint64_t{kTimeout}; }

// Replays the requests against the order the check follows and returns the
// answer it must have given.
std::uint8_t ExpectedAnswer() {
  std::size_t at = 0;
  const auto next = [&]() -> const Request& {
    FUZZ_CHECK(at < g_requests.size());
    return g_requests[at++];
  };
  for (std::uint32_t b = kFirstBsscfg; b < kFirstBsscfg + kBsscfgs; ++b) {
    const BsscfgAnswers& a = g_answers[b - kFirstBsscfg];
    const Request& own = next();
    FUZZ_CHECK(own.kind == Request::StaInfo && own.bsscfg == b);
    FUZZ_CHECK(std::memcmp(own.station, g_peer, kMac) == 0);
    if (own.answered) {
      FUZZ_CHECK(at == g_requests.size());
      return Connected(own.idle) ? 1 : 0;
    }
    const Request& list = next();
    FUZZ_CHECK(list.kind == Request::List && list.bsscfg == b);
    if (list.answered && a.list.size() >= 4) {
      const auto count = static_cast<std::int32_t>(ReadLe32(a.list.data()));
      const std::size_t whole = (a.list.size() - 4) / kMac;
      const std::size_t listed = count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::uint32_t>(count), whole);
      for (std::size_t n = 0; n < listed && at < g_requests.size() &&
                              g_requests[at].kind == Request::StaInfo && g_requests[at].bsscfg == b;
           ++n) {
        const Request& station = next();
        FUZZ_CHECK(std::memcmp(station.station, a.list.data() + 4 + n * kMac, kMac) == 0);
        // The check ends at a station whose elements name the peer.
        if (at == g_requests.size()) {
          FUZZ_CHECK(station.answered);
          return Connected(station.idle) ? 1 : 0;
        }
      }
    }
    const Request& bssid = next();
    FUZZ_CHECK(bssid.kind == Request::Bssid && bssid.bsscfg == b);
    if (bssid.answered && a.bssid->size() == kMac && std::memcmp(a.bssid->data(), g_peer, kMac) == 0) {
      FUZZ_CHECK(at == g_requests.size());
      return 1;
    }
  }
  FUZZ_CHECK(at == g_requests.size());
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qel::fuzz::LibraryUnderFuzz lib;
  g_lib = &lib;
  qel::sim::World::Instance().GetTrace().SetCapacity(64);
  qel::sim::Adapter& adapter = lib.Adapter();
  adapter.SetVariableHandler("sta_info", StaInfo);
  adapter.SetVariableHandler("autho_sta_list", List);
  adapter.SetCommandHandler(qel::sim::stations::kBssidCommand, Bssid);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_lib->TrimLog();
  qel::fuzz::InputReader input(data, size);
  const auto peer = input.Take(kMac);
  std::memset(g_peer, 0, kMac);
  if (!peer.empty()) std::memcpy(g_peer, peer.data(), peer.size());
  std::size_t listBytes[kBsscfgs] = {};
  for (std::uint32_t i = 0; i < kBsscfgs; ++i) {
    BsscfgAnswers& a = g_answers[i];
    a = BsscfgAnswers{};
    const std::uint8_t mode = input.U8();
    if ((mode & 1) != 0) a.peerRecordLength = input.U8();
    a.peerIdle = input.Le32();
    a.listRefused = (mode & 2) != 0;
    a.listedRecords = input.U8();
    a.listedIdle = input.Le32();
    if ((mode & 4) != 0) {
      std::vector<std::uint8_t> bssid(input.U8() % (kMac + 3), 0);
      if ((mode & 8) != 0 && !bssid.empty()) std::memcpy(bssid.data(), g_peer, std::min(bssid.size(), kMac));
      a.bssid = std::move(bssid);
    }
    const std::uint32_t count = input.Le32();
    a.list.clear();
    if ((mode & 16) == 0) {  // else a list without its count word
      a.list.assign(4, 0);
      qel::wlanapi::WriteLe32(a.list.data(), count);
    }
    listBytes[i] = (input.U8() | std::size_t{input.U8()} << 8) % kMaxListBytes;
  }
  for (std::uint32_t i = 0; i < kBsscfgs; ++i) {
    const auto bytes = input.Take(listBytes[i]);
    g_answers[i].list.insert(g_answers[i].list.end(), bytes.begin(), bytes.end());
  }

  g_requests.clear();
  std::uint8_t connected = 0xEE;
  FUZZ_CHECK(QelWlanIsPeerConnected(g_lib->Handle(), g_peer, &connected) == QELWLANERR_OK);
  FUZZ_CHECK(connected == 0 || connected == 1);
  FUZZ_CHECK(connected == ExpectedAnswer());
  return 0;
}
