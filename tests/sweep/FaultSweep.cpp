#include "FaultSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "InternalTestSupport.h"
#include "core/Log.h"
#include "sim/driver_request.h"
#include "sim/fault.h"
#include "sim/ihv_service.h"
#include "sim/world.h"

namespace qel::sweep {

namespace {

using qel::sim::World;

constexpr DWORD kDriverControl = 1;  // wlan_ihv_control_type_driver
constexpr char kIhvLabel[] = "element list query";
constexpr DWORD kQueryHeader = 16;    // driver query framing
constexpr DWORD kCommandHeader = 28;  // driver command query framing

bool IsShort(FaultKind kind) {
  return kind == FaultKind::ShortDriverAnswer || kind == FaultKind::ShortServiceAnswer;
}

// The answer bytes behind a successful request's header; 0 for a refused
// request or one that answers nothing.
std::uint32_t AnswerLength(const qel::sim::TraceRecord& r, bool driver, const std::string& label) {
  if (r.result != ERROR_SUCCESS) return 0;
  DWORD header = qel::sim::ielist::kMessageHeaderSize;
  if (driver) {
    if (label.rfind("get:", 0) == 0) {
      header = kQueryHeader;
    } else if (label.rfind("cmdq:", 0) == 0) {
      header = kCommandHeader;
    } else {
      return 0;
    }
  }
  return r.bytesReturned > header ? r.bytesReturned - header : 0;
}

// The lengths an answer of `length` bytes is cut to, each once.
std::vector<std::uint32_t> Cuts(std::uint32_t length) {
  std::vector<std::uint32_t> cuts;
  for (std::uint32_t cut : {0u, 1u, length / 2, length - 1}) {
    if (cut < length && std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
  }
  return cuts;
}

// The record a request reads or writes: its variable or command code.
std::string RecordOf(const std::string& label) { return label.substr(label.find(':') + 1); }
bool IsWrite(const std::string& label) {
  return label.rfind("set:", 0) == 0 || label.rfind("cmd:", 0) == 0;
}

bool RoomRefusal(DWORD error) { return error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA; }

std::string RequestLabel(const std::vector<std::uint8_t>& block) {
  const auto request = qel::sim::DecodeDriverRequest(block);
  if (!request) return "undecodable";
  char code[16];
  std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(request->code));
  switch (request->framing) {
    case qel::sim::Framing::Query: return "get:" + request->name;
    case qel::sim::Framing::Set: return "set:" + request->name;
    case qel::sim::Framing::Command: return std::string("cmd:") + code;
    case qel::sim::Framing::CommandQuery: return std::string("cmdq:") + code;
  }
  return "undecodable";
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

void Arm(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::Heap: qel::platform::heap::FailAfter(fault.k - 1); break;
    case FaultKind::WlanAlloc: World::Instance().FailWlanAllocation(fault.k); break;
    case FaultKind::DriverRequest: {
      qel::sim::FaultRule rule;
      rule.skip = fault.k - 1;
      rule.times = 1;
      rule.error = fault.error;
      // A driver that refuses for lack of room names the room it needs;
      // here it names none, so a caller sizing a second request by it stops.
      rule.action = RoomRefusal(fault.error) ? qel::sim::FaultAction::NeedLength
                                             : qel::sim::FaultAction::Refuse;
      rule.length = 0;
      World::Instance().DefaultAdapter().AddFault(rule);
      break;
    }
    case FaultKind::IhvRequest: {
      qel::sim::IeQueryFault rule;
      rule.skip = fault.k - 1;
      rule.times = 1;
      rule.error = fault.error;
      rule.action = RoomRefusal(fault.error) ? qel::sim::FaultAction::NeedLength
                                             : qel::sim::FaultAction::Refuse;
      rule.length = 0;
      World::Instance().DefaultAdapter().Ihv().AddFault(rule);
      break;
    }
    case FaultKind::ShortDriverAnswer: {
      qel::sim::FaultRule rule;
      rule.skip = fault.k - 1;
      rule.times = 1;
      rule.action = qel::sim::FaultAction::Truncate;
      rule.length = fault.length;
      World::Instance().DefaultAdapter().AddFault(rule);
      break;
    }
    case FaultKind::ShortServiceAnswer: {
      qel::sim::IeQueryFault rule;
      rule.skip = fault.k - 1;
      rule.times = 1;
      rule.action = qel::sim::FaultAction::Truncate;
      rule.length = fault.length;
      World::Instance().DefaultAdapter().Ihv().AddFault(rule);
      break;
    }
    case FaultKind::ServiceCall: {
      qel::sim::ServiceFaultRule rule;
      rule.call = fault.call;
      rule.error = fault.error;
      rule.skip = fault.k - 1;
      rule.times = 1;
      World::Instance().Service().AddFault(rule);
      break;
    }
  }
}

void Disarm() {
  qel::platform::heap::FailAfter(-1);
  World::Instance().FailWlanAllocation(-1);
  World::Instance().DefaultAdapter().ClearFaults();
  World::Instance().DefaultAdapter().Ihv().ClearFaults();
  World::Instance().Service().ClearFaults();
}

struct RunResult {
  std::vector<Step> steps;
  std::vector<StepCost> costs;
  int lateCallbacks = 0;
  std::string log;
};

// One run of the script from a reset world. The balance checks (heap blocks,
// Native Wi-Fi blocks, client handles) are made here, after the script's own
// clean-up, unless the fault left an interface stranded by design.
RunResult RunOnce(const Script& script, const std::optional<Fault>& fault,
                  qel::wlanapi::test::LogCapture& log, bool strands, const std::string& what) {
  World& world = World::Instance();
  world.Reset();
  if (script.arrange) script.arrange();
  world.GetTrace().Clear();
  const std::uint64_t liveBefore = qel::platform::heap::LiveBlocks();
  const std::size_t clientsBefore = world.Service().OpenClientCount();
  log.Take();

  Recorder recorder;
  if (fault) Arm(*fault);
  script.run(recorder);
  Disarm();
  world.Service().Flush();

  RunResult result;
  result.steps = recorder.Steps();
  result.costs = recorder.Costs();
  result.lateCallbacks = recorder.LateCallbacks();
  result.log = log.Take();

  if (strands) {
    // The next open of the stranded interface's GUID finds its entry still
    // registered, fails with QELWLANERR_NORESOURCE and tears the entry down;
    // the other interfaces open and close as usual.
    int refused = 0;
    EXPECT_EQ(QelWlanInitialize(QELWLAN_VERSION_1, nullptr), QELWLANERR_OK) << what;
    for (const auto& adapter : world.Adapters()) {
      const std::u16string guid = qel::wlanapi::test::GuidText(adapter->Guid());
      QELWLAN_HANDLE handle = nullptr;
      const QELWLAN_STATUS status = QelWlanOpen(guid.c_str(), &handle);
      if (status == QELWLANERR_OK) QelWlanClose(handle);
      refused += status == QELWLANERR_NORESOURCE ? 1 : 0;
    }
    EXPECT_EQ(refused, 1) << what << ": one interface should have stayed registered";
    QelWlanDeinitialize();
    log.Take();
  }
  EXPECT_EQ(qel::platform::heap::LiveBlocks(), liveBefore) << what << ": heap blocks left behind";
  EXPECT_EQ(world.OutstandingWlanAllocations(), 0u) << what << ": Native Wi-Fi blocks left behind";
  EXPECT_EQ(world.Service().OpenClientCount(), clientsBefore) << what << ": client handles left open";
  EXPECT_EQ(result.lateCallbacks, 0) << what << ": a callback arrived after its handle was closed";
  return result;
}

std::string Describe(const std::vector<Step>& steps) {
  std::ostringstream out;
  for (const Step& s : steps) {
    out << "  " << s.name << " -> " << Narrow(StatusName(s.status));
    if (!s.detail.empty()) out << " [" << s.detail << "]";
    out << "\n";
  }
  return out.str();
}

std::string Describe(const Fault& fault) {
  std::ostringstream out;
  out << KindName(fault.kind) << " #" << fault.k;
  if (!fault.call.empty()) out << " of " << fault.call;
  if (IsShort(fault.kind)) {
    out << " cut to " << fault.length << " bytes";
  } else if (fault.kind != FaultKind::Heap && fault.kind != FaultKind::WlanAlloc) {
    out << " with error " << fault.error;
  }
  return out.str();
}

// The sites of every fault of one kind, in the order they are met.
std::vector<Site> SitesOf(const std::vector<Step>& steps, const std::vector<StepCost>& costs,
                          FaultKind kind, const std::string& call, DWORD error) {
  std::vector<Site> sites;
  std::size_t ordinal = 0;  // short answers: requests of the kind so far
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepCost& cost = costs[i];
    const std::size_t first = sites.size();
    std::map<std::string, std::size_t> occurrences;
    const auto add = [&](const std::string& label, DWORD e) {
      sites.push_back(Site{i, steps[i].name, label, occurrences[label]++, 0, kind, e});
    };
    switch (kind) {
      case FaultKind::Heap:
        for (std::uint64_t n = 0; n < cost.heap; ++n) add("", ERROR_NOT_ENOUGH_MEMORY);
        break;
      case FaultKind::WlanAlloc:
        // One block per request: the n-th block is the n-th request's.
        for (const std::string& label : cost.blocks) add(label, ERROR_NOT_ENOUGH_MEMORY);
        break;
      case FaultKind::DriverRequest:
        for (const std::string& label : cost.requests) add(label, error);
        break;
      case FaultKind::IhvRequest:
        for (std::size_t n = 0; n < cost.ihvRequests; ++n) add(kIhvLabel, error);
        break;
      case FaultKind::ServiceCall:
        for (const std::string& c : cost.calls) {
          if (c == call) add(c, error);
        }
        break;
      case FaultKind::ShortDriverAnswer:
      case FaultKind::ShortServiceAnswer: {
        const bool driver = kind == FaultKind::ShortDriverAnswer;
        const std::size_t count = driver ? cost.requests.size() : cost.ihvRequests;
        for (std::size_t n = 0; n < count; ++n) {
          ++ordinal;
          const std::uint32_t length = driver ? cost.answers[n] : cost.ihvAnswers[n];
          const std::string label = driver ? cost.requests[n] : kIhvLabel;
          const std::size_t occurrence = occurrences[label]++;
          for (std::uint32_t cut : Cuts(length)) {
            sites.push_back(Site{i, steps[i].name, label, occurrence, 0, kind, ERROR_NOT_ENOUGH_MEMORY,
                                 ordinal, length, cut});
          }
        }
        break;
      }
    }
    for (std::size_t n = first; n < sites.size(); ++n) sites[n].occurrences = occurrences[sites[n].label];
  }
  return sites;
}

void CheckFaultedRun(const std::vector<Step>& clean, const RunResult& run, const Site& site,
                     const Expectation& expected, const std::string& what) {
  // Up to the site, the run is the clean run.
  ASSERT_LT(site.index, run.steps.size()) << what << ": the run ended early\n" << Describe(run.steps);
  for (std::size_t i = 0; i < site.index; ++i) {
    ASSERT_EQ(run.steps[i].name, clean[i].name) << what << "\n" << Describe(run.steps);
    EXPECT_EQ(run.steps[i].status, clean[i].status) << what << "\n" << Describe(run.steps);
  }
  const Step& got = run.steps[site.index];
  ASSERT_EQ(got.name, site.step) << what << "\n" << Describe(run.steps);
  EXPECT_EQ(Narrow(StatusName(got.status)), Narrow(StatusName(expected.status)))
      << what << ": " << site.step << " returned the wrong code\n" << Describe(run.steps);
  if (expected.detail) {
    EXPECT_EQ(got.detail, *expected.detail) << what;
  }

  // After the site: what the clean run's step of that name returned (the
  // script skips what a caller would skip after a failure), or what the
  // oracle says.
  for (std::size_t i = site.index + 1; i < run.steps.size(); ++i) {
    const Step& s = run.steps[i];
    std::optional<QELWLAN_STATUS> want;
    if (auto it = expected.later.find(s.name); it != expected.later.end()) {
      want = it->second;
    } else {
      for (std::size_t j = site.index + 1; j < clean.size() && !want; ++j) {
        if (clean[j].name == s.name) want = clean[j].status;
      }
    }
    ASSERT_TRUE(want.has_value()) << what << ": step " << s.name << " is not in the clean run";
    EXPECT_EQ(Narrow(StatusName(s.status)), Narrow(StatusName(*want)))
        << what << ": " << s.name << " after the fault\n" << Describe(run.steps);
  }

  // The log names the failure.
  const bool isExport = site.step.rfind("QelWlan", 0) == 0 || site.step.rfind("RegisterFor", 0) == 0;
  if (expected.status != QELWLANERR_OK && isExport) {
    const std::string exportName = site.step.substr(0, site.step.find(' '));
    const std::string line = exportName + " failed, error=" + Narrow(StatusName(expected.status));
    EXPECT_NE(run.log.find(line), std::string::npos) << what << ": no log line \"" << line << "\"";
  }
  if (expected.logLine) {
    EXPECT_NE(run.log.find(*expected.logLine), std::string::npos)
        << what << ": no log line \"" << *expected.logLine << "\"";
  }
}

// What a short answer must give. A driver answer that ends before the fields
// read is a read without data: the code of a request refused with error 8 at
// that site, from the script's oracle or the common rules, except the listen
// record, whose short answer is the driver's fault (QELWLANERR_DATA). An
// answer that holds the fields read, and any answer whose length is its own,
// keeps the clean run's codes.
Expectation ShortAnswerExpectation(const Script& script, const Site& site, const Step& cleanStep) {
  const bool driver = site.kind == FaultKind::ShortDriverAnswer;
  const std::optional<std::uint32_t> needed = driver ? FieldsRead(site.step, site.label) : std::nullopt;
  const bool readFails = driver && (site.cut == 0 || (needed && site.cut < *needed));
  Expectation e;
  if (!readFails) {
    e.status = cleanStep.status;
    return e;
  }
  if (site.label == "cmdq:0e050113" && site.cut > 0) {
    e.status = QELWLANERR_DATA;
    return e;
  }
  Site refused = site;
  refused.kind = FaultKind::DriverRequest;
  refused.error = ERROR_NOT_ENOUGH_MEMORY;
  std::optional<Expectation> special = script.oracle ? script.oracle(refused) : std::nullopt;
  return special ? *special : CommonExpectation(refused);
}

// Nothing read from a short answer goes back to the driver: after a read
// that ended before its fields, the call that made it sends no write of the
// same record (unless a fresh read of it comes first). Later calls write
// only what their caller gives them; a restore blob begun on a short read
// has failed, and the scripts stop there as a caller would.
void CheckNoWriteAfterShortRead(const RunResult& run, const Site& site, const std::string& what) {
  std::vector<std::string> requests;
  std::vector<std::size_t> stepOf;
  for (std::size_t i = 0; i < run.costs.size(); ++i) {
    requests.insert(requests.end(), run.costs[i].requests.begin(), run.costs[i].requests.end());
    stepOf.insert(stepOf.end(), run.costs[i].requests.size(), i);
  }
  ASSERT_LE(site.ordinal, requests.size()) << what << ": the short answer's request was not sent";
  ASSERT_EQ(requests[site.ordinal - 1], site.label) << what;
  const std::string record = RecordOf(site.label);
  for (std::size_t n = site.ordinal; n < requests.size() && stepOf[n] == site.index; ++n) {
    if (RecordOf(requests[n]) != record) continue;
    EXPECT_FALSE(IsWrite(requests[n])) << what << ": " << requests[n] << " followed the short read";
    break;
  }
}

}  // namespace

const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Heap: return "heap allocation";
    case FaultKind::WlanAlloc: return "Native Wi-Fi allocation";
    case FaultKind::DriverRequest: return "driver request";
    case FaultKind::ServiceCall: return "service call";
    case FaultKind::IhvRequest: return "element list query";
    case FaultKind::ShortDriverAnswer: return "short driver answer";
    case FaultKind::ShortServiceAnswer: return "short service answer";
  }
  return "?";
}

std::optional<std::uint32_t> FieldsRead(const std::string& step, const std::string& label) {
  // Records read (and some written back) whole, and the fields read of
  // longer ones: the idle time of a station record, the count of the
  // authorized station list and of the vendor element list, the channel of
  // a chanspec and of the listen record.
  static const std::map<std::string, std::uint32_t> kRead = {
      {"get:wme_tx_params", 24}, {"get:ampdumac", 4},      {"get:event_msgs", 16},
      {"get:p2p_dev", 4},        {"get:qel_ndp2p", 4},     {"get:p2p_if", 4},
      {"get:chanspec", 1},       {"get:sta_info", 16},     {"get:scb_probe", 12},
      {"get:autho_sta_list", 4}, {"get:p2p_vndr_ie", 4},   {"get:ampdu_retry_limit_tid", 2},
      {"cmdq:ffe41437", 6},      {"cmdq:ffe4149f", 4},     {"cmdq:0e050113", 5},
  };
  // Handle information asks only whether "p2p_dev" answers; the listen
  // channel setter writes the whole record back.
  if (label == "get:p2p_dev" && step == "QelWlanHandleInfo") return 1;
  if (label == "cmdq:0e050113" && step.rfind("QelWlanSetWfdListenChannel", 0) == 0) return 6;
  const auto it = kRead.find(label);
  if (it == kRead.end()) return std::nullopt;
  return it->second;
}

QELWLAN_STATUS DecodedStatus(DWORD error) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return QELWLANERR_MEM;
    case ERROR_NOT_SUPPORTED: return QELWLANERR_UNSUPPORTED;
    default: return QELWLANERR_WL;  // -2 for 122 and 234, undecoded otherwise
  }
}

Expectation CommonExpectation(const Site& site) {
  Expectation e;
  switch (site.kind) {
    case FaultKind::ShortDriverAnswer:
    case FaultKind::ShortServiceAnswer:
      // Never asked: a short answer stands for the refused read that
      // ShortAnswerExpectation asks about, or keeps the clean run's codes.
      break;
    case FaultKind::Heap:
      e.status = QELWLANERR_MEM;
      break;
    case FaultKind::WlanAlloc:
    case FaultKind::DriverRequest:
    case FaultKind::IhvRequest:
      // Reading the "interface in use" flag only decides whether to refuse;
      // a failed read of "p2p_dev" by the handle information only leaves the
      // peer-to-peer bit clear.
      e.status = site.label == "get:qel_ndp2p" ||
                         (site.step == "QelWlanHandleInfo" && site.label == "get:p2p_dev")
                     ? QELWLANERR_OK
                     : DecodedStatus(site.error);
      if (e.status == QELWLANERR_WL) {
        e.logLine = RoomRefusal(site.error) && site.kind == FaultKind::DriverRequest
                        ? "undecoded wlerr -2 @ "
                        : "undecoded wlerr with winerr " + std::to_string(site.error) + " @ ";
      }
      break;
    case FaultKind::ServiceCall:
      if (site.label == "WlanRegisterNotification" && site.step == "QelWlanClose") {
        // QelWlanClose reports nothing; the interface stays registered.
        e.status = QELWLANERR_OK;
        e.strandsInterface = true;
      } else if (site.label == "GetAdaptersAddresses") {
        e.status = QELWLANERR_NORESOURCE;
      } else {
        e.status = QELWLANERR_DEVICE;  // WlanOpenHandle, the registration at open
      }
      break;
  }
  return e;
}

std::vector<Script>& Scripts() {
  static std::vector<Script> scripts;
  return scripts;
}

void Recorder::Record(const std::string& name, QELWLAN_STATUS status, std::string detail,
                      const std::function<void()>& body) {
  World& world = World::Instance();
  const std::uint64_t heap = qel::platform::heap::AllocationCount();
  const std::uint64_t wlan = world.WlanAllocationCount();
  const std::size_t traced = world.GetTrace().Records().size();
  body();
  // Events the step set off are delivered within it, so that what their
  // handlers allocate counts to the step whatever the threads' timing.
  world.Service().Flush();
  StepCost cost;
  cost.heap = qel::platform::heap::AllocationCount() - heap;
  cost.wlan = world.WlanAllocationCount() - wlan;
  const auto records = world.GetTrace().Records();
  for (std::size_t i = traced; i < records.size(); ++i) {
    const auto& r = records[i];
    cost.calls.push_back(r.call);
    if (r.call != "WlanIhvControl") continue;
    const bool driver = r.hasControlType && r.controlType == kDriverControl;
    const std::string label = driver ? RequestLabel(r.in) : kIhvLabel;
    cost.blocks.push_back(label);
    if (r.hasInterface && r.interfaceGuid == World::DefaultAdapterGuid()) {
      if (driver) {
        cost.requests.push_back(label);
        cost.answers.push_back(AnswerLength(r, true, label));
      } else {
        cost.ihvRequests += 1;
        cost.ihvAnswers.push_back(AnswerLength(r, false, label));
      }
    }
  }
  steps_.push_back(Step{name, status, std::move(detail)});
  costs_.push_back(std::move(cost));
}

QELWLAN_STATUS Recorder::Call(const std::string& name, const std::function<QELWLAN_STATUS()>& call) {
  QELWLAN_STATUS status = QELWLANERR_OK;
  Record(name, 0, "", [&] { status = call(); });
  steps_.back().status = status;
  return status;
}

void Recorder::Observe(const std::string& name,
                       const std::function<QELWLAN_STATUS(std::string&)>& observe) {
  QELWLAN_STATUS status = QELWLANERR_OK;
  std::string detail;
  Record(name, 0, "", [&] { status = observe(detail); });
  steps_.back().status = status;
  steps_.back().detail = std::move(detail);
}

void Recorder::Detail(std::string detail) {
  if (!steps_.empty()) steps_.back().detail = std::move(detail);
}

SweepSummary SweepScript(const Script& script) {
  qel::wlanapi::test::LogCapture log;
  SweepSummary summary;

  const RunResult clean = RunOnce(script, std::nullopt, log, false, script.name + " clean run");
  summary.runs += 1;
  summary.runsPerClass["clean"] += 1;
  summary.cleanRun = Describe(clean.steps);
  for (std::size_t i = 0; i < clean.steps.size(); ++i) {
    const Step& s = clean.steps[i];
    if (s.name.rfind("QelWlan", 0) == 0 || s.name.rfind("RegisterFor", 0) == 0) {
      EXPECT_EQ(s.status, QELWLANERR_OK) << script.name << ": the clean run fails at " << s.name
                                         << "\n" << Describe(clean.steps);
    }
    // The transport takes exactly one Native Wi-Fi block per request.
    EXPECT_EQ(clean.costs[i].wlan, clean.costs[i].blocks.size()) << script.name << ": " << s.name;
  }
  if (::testing::Test::HasFailure()) return summary;

  std::vector<Fault> kinds = {{FaultKind::Heap, 0, 0, ""}, {FaultKind::WlanAlloc, 0, 0, ""}};
  for (DWORD error : kSweptErrors) {
    kinds.push_back({FaultKind::DriverRequest, 0, error, ""});
    kinds.push_back({FaultKind::IhvRequest, 0, error, ""});
    for (const char* call : {"WlanOpenHandle", "WlanRegisterNotification", "GetAdaptersAddresses"}) {
      kinds.push_back({FaultKind::ServiceCall, 0, error, call});
    }
    for (const char* call : kSetupApiCalls) {
      const bool made = std::any_of(clean.costs.begin(), clean.costs.end(), [&](const StepCost& c) {
        return std::find(c.calls.begin(), c.calls.end(), call) != c.calls.end();
      });
      if (made) kinds.push_back({FaultKind::ServiceCall, 0, error, call});
    }
  }

  for (const Fault& kind : kinds) {
    const std::vector<Site> sites = SitesOf(clean.steps, clean.costs, kind.kind, kind.call, kind.error);
    for (long k = 1;; ++k) {
      Fault fault = kind;
      fault.k = k;
      const std::string what = script.name + ", " + Describe(fault);
      const std::string kindName = KindName(kind.kind);
      if (static_cast<std::size_t>(k) > sites.size()) {
        // Beyond the last one the script meets no failure and runs clean.
        const RunResult beyond = RunOnce(script, fault, log, false, what);
        summary.runs += 1;
        summary.runsPerClass[kindName] += 1;
        EXPECT_EQ(Describe(beyond.steps), Describe(clean.steps)) << what;
        break;
      }
      const Site& site = sites[static_cast<std::size_t>(k - 1)];
      std::optional<Expectation> special = script.oracle ? script.oracle(site) : std::nullopt;
      const Expectation expected = special ? *special : CommonExpectation(site);
      const std::string at = what + " (in " + site.step +
                             (site.label.empty() ? "" : ", " + site.label) + ")";
      const RunResult run = RunOnce(script, fault, log, expected.strandsInterface, at);
      summary.runs += 1;
      summary.faultsPerStep[site.step] += 1;
      summary.faultsPerClass[kindName] += 1;
      summary.runsPerClass[kindName] += 2;
      CheckFaultedRun(clean.steps, run, site, expected, at);

      // The failure left nothing behind: the next clean run is the clean run.
      const RunResult again = RunOnce(script, std::nullopt, log, false, at + ", clean run after");
      summary.runs += 1;
      EXPECT_EQ(Describe(again.steps), Describe(clean.steps)) << at << ", clean run after";
      if (::testing::Test::HasFatalFailure()) return summary;
    }
  }

  // Short answers: each answer of the clean run cut to each of its lengths.
  for (const FaultKind kind : {FaultKind::ShortDriverAnswer, FaultKind::ShortServiceAnswer}) {
    const std::string kindName = KindName(kind);
    for (const Site& site : SitesOf(clean.steps, clean.costs, kind, "", 0)) {
      Fault fault{kind, static_cast<long>(site.ordinal), 0, "", site.cut};
      const std::string at = script.name + ", " + Describe(fault) + " of " +
                             std::to_string(site.answerLength) + " (in " + site.step + ", " +
                             site.label + ")";
      const Expectation expected = ShortAnswerExpectation(script, site, clean.steps[site.index]);
      const RunResult run = RunOnce(script, fault, log, expected.strandsInterface, at);
      summary.runs += 1;
      summary.faultsPerStep[site.step] += 1;
      summary.faultsPerClass[kindName] += 1;
      summary.runsPerClass[kindName] += 2;
      CheckFaultedRun(clean.steps, run, site, expected, at);
      const std::optional<std::uint32_t> needed = FieldsRead(site.step, site.label);
      if (kind == FaultKind::ShortDriverAnswer && (site.cut == 0 || (needed && site.cut < *needed))) {
        CheckNoWriteAfterShortRead(run, site, at);
      }

      const RunResult again = RunOnce(script, std::nullopt, log, false, at + ", clean run after");
      summary.runs += 1;
      EXPECT_EQ(Describe(again.steps), Describe(clean.steps)) << at << ", clean run after";
      if (::testing::Test::HasFatalFailure()) return summary;
    }
  }
  return summary;
}

}  // namespace qel::sweep
