// The fault sweep: scripted uses of the library's exports, run again and
// again with one failure injected per run, the k-th of its kind, for k = 1
// until the script no longer meets it.
//
// A script is a function that calls exports through a Recorder, in the order
// a caller would, and stops at the first failure as a caller would (its
// clean-up steps always run). A first clean run records, step by step, what
// each step did: its heap and Native Wi-Fi allocations, its driver requests
// (as labels such as "get:p2p_dev" or "cmdq:0e050106") and its service calls.
// Since every run is the clean run up to the failure, that record names the
// step and the request in which the k-th failure lands; the script's oracle
// says which status code that step must then return.
//
// Short answers are a class of their own: every answer of the driver or the
// IHV service that the clean run received is cut, in turn, to 0 bytes, 1 byte,
// half its length and one byte less than its length.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "qelwlanapi.h"

namespace qel::sweep {

enum class FaultKind {
  Heap,           // the k-th HeapAlloc of the process heap fails
  WlanAlloc,      // the k-th WlanAllocateMemory fails
  DriverRequest,  // the driver refuses its k-th request with `error`
  ServiceCall,    // the service refuses its k-th call named `call` with `error`
  IhvRequest,     // the IHV service refuses its k-th element list query with `error`
  ShortDriverAnswer,   // the driver answers its k-th request with only `length` bytes
  ShortServiceAnswer,  // the IHV service answers its k-th query with only `length` bytes
};

const char* KindName(FaultKind kind);

struct Fault {
  FaultKind kind = FaultKind::Heap;
  long k = 1;
  DWORD error = 0;
  std::string call;  // ServiceCall only
  std::uint32_t length = 0;  // short answers: the bytes left of the answer
};

// Where a fault landed, taken from the clean run.
struct Site {
  std::size_t index = 0;  // of the step in the script's run
  std::string step;   // the export (or callback) during which it happens
  std::string label;  // request label or service call name; "" for heap allocations
  std::size_t occurrence = 0;  // earlier requests of the same label in the step
  std::size_t occurrences = 0;  // requests of the same label in the step, in all
  FaultKind kind = FaultKind::Heap;
  DWORD error = 0;    // for allocations: 8, as the transport reports them
  // Short answers: the request's number among the script's requests of its
  // kind (from 1), the clean answer's length and the length it is cut to.
  std::size_t ordinal = 0;
  std::uint32_t answerLength = 0;
  std::uint32_t cut = 0;
};

// What the step at the fault's site must show.
struct Expectation {
  QELWLAN_STATUS status = QELWLANERR_OK;
  std::optional<std::string> detail;  // the step's detail, when the fault changes it
  // A line the log must hold besides the step's failure line (the result
  // decoder's line for an error it does not classify).
  std::optional<std::string> logLine;
  // Steps after the site whose status differs from the clean run's, by name.
  std::map<std::string, QELWLAN_STATUS> later;
  // The interface stays registered after its close (the unregistration was
  // refused): its entry and handle context are left for the next open of the
  // GUID to tear down, as designed.
  bool strandsInterface = false;
};

struct Step {
  std::string name;
  QELWLAN_STATUS status = QELWLANERR_OK;
  std::string detail;  // what the step produced, compared with the clean run
};

// What one step made, from the clean run.
struct StepCost {
  std::uint64_t heap = 0;
  std::uint64_t wlan = 0;
  std::vector<std::string> requests;  // driver requests to the default adapter, in order
  std::vector<std::uint32_t> answers;  // the answer bytes of each of them (0: none)
  std::vector<std::string> blocks;    // every request that took a Native Wi-Fi block
  std::size_t ihvRequests = 0;        // requests of control type service, default adapter
  std::vector<std::uint32_t> ihvAnswers;  // the answer bytes of each of them (0: none)
  std::vector<std::string> calls;     // service call names, in order
};

// Given to a script: runs and records its steps.
class Recorder {
 public:
  // Runs one export call and records its status; returns it.
  QELWLAN_STATUS Call(const std::string& name, const std::function<QELWLAN_STATUS()>& call);
  // Records a step that is not an export (a callback seen, a wait), with the
  // status it observed and a detail.
  void Observe(const std::string& name, const std::function<QELWLAN_STATUS(std::string&)>& observe);
  // Sets the detail of the last step (what an export call produced).
  void Detail(std::string detail);

  // Counts a callback that arrived after its handle was closed.
  void LateCallback() { late_.fetch_add(1); }

  const std::vector<Step>& Steps() const { return steps_; }
  const std::vector<StepCost>& Costs() const { return costs_; }
  int LateCallbacks() const { return late_.load(); }

 private:
  void Record(const std::string& name, QELWLAN_STATUS status, std::string detail,
              const std::function<void()>& body);
  std::vector<Step> steps_;
  std::vector<StepCost> costs_;
  std::atomic<int> late_{0};
};

struct Script {
  std::string name;
  // Prepares the simulated world after it was reset (peers, timings).
  std::function<void()> arrange;
  std::function<void(Recorder&)> run;
  // The script's own rules; nullopt leaves the site to the common rules.
  std::function<std::optional<Expectation>(const Site&)> oracle;
};

// The expectation of the common rules: heap failures give QELWLANERR_MEM;
// a failed Native Wi-Fi allocation or a refused driver request gives what
// the result decoder makes of the Windows error; a request that reads the
// "interface in use" flag is tolerated; refused service calls give the codes
// of the life cycle.
Expectation CommonExpectation(const Site& site);
// The status the result decoder gives for a Windows error of a request.
QELWLAN_STATUS DecodedStatus(DWORD error);

// Scripts register themselves at static initialisation.
std::vector<Script>& Scripts();
struct ScriptRegistrar {
  explicit ScriptRegistrar(Script script) { Scripts().push_back(std::move(script)); }
};

// The bytes of an answer that the library reads in `step`: an answer cut
// shorter fails as a read without data (or as the family's own choice for a
// short record); a longer one keeps the clean run's codes. nullopt for an
// answer whose length is its own (lists, text): any cut keeps the codes.
std::optional<std::uint32_t> FieldsRead(const std::string& step, const std::string& label);

// Per script: how many runs, and faults injected per step name and per class.
struct SweepSummary {
  std::string cleanRun;  // the clean run's steps, one per line
  std::size_t runs = 0;
  std::map<std::string, std::size_t> faultsPerStep;
  std::map<std::string, std::size_t> faultsPerClass;  // by KindName
  std::map<std::string, std::size_t> runsPerClass;
};

// Sweeps one script; every failed check is a GoogleTest failure.
SweepSummary SweepScript(const Script& script);

// Device information set calls, swept only in scripts that make them.
inline constexpr const char* kSetupApiCalls[] = {"SetupDiGetClassDevsW", "SetupDiEnumDeviceInfo",
                                                 "SetupDiGetDevicePropertyW"};

// The Windows errors a refused request or call is given in turn.
inline constexpr DWORD kSweptErrors[] = {ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_SUPPORTED,
                                         ERROR_INSUFFICIENT_BUFFER, ERROR_MORE_DATA,
                                         ERROR_GEN_FAILURE};

}  // namespace qel::sweep
