/*
 * Turns the library's status codes into text and into CommandError exceptions, which carry a
 * message and an exit code. One table, indexed by the status value, supplies name and meaning;
 * FailStatus joins them with the caller's operation, and Check calls it for anything but
 * QELWLANERR_OK. Codes outside the table get generic texts and the general failure code.
 */
#include "status.h"

namespace qelwlan {
namespace {

struct StatusText {
  const char* name;
  const char* meaning;
};

// The position in the table is the status value, so the rows must follow the order of the codes in
// qelwlanapi.h. The compiler refuses a surplus row but not a missing one, which would leave null
// pointers.
constexpr StatusText kStatus[QELWLANERR_COUNT] = {
    {"QELWLANERR_OK", "success"},
    {"QELWLANERR_WL", "the driver refused the request or gave an answer that could not be used"},
    {"QELWLANERR_PRIVILEGE", "not enough privileges for this operation"},
    {"QELWLANERR_DEVICE", "the wireless service or the adapter's driver is not available"},
    {"QELWLANERR_NULL", "a required value was missing"},
    {"QELWLANERR_MEM", "out of memory, or the driver answered without data"},
    {"QELWLANERR_ARG", "an argument was not accepted"},
    {"QELWLANERR_BUFTOOLONG", "the data is too long"},
    {"QELWLANERR_BUFOVERFLOW", "no more entries, or the answer does not fit"},
    {"QELWLANERR_NORESOURCE",
     "the interface is held by another program, or no adapter or peer device matches"},
    {"QELWLANERR_INIT", "the library is not initialised"},
    {"QELWLANERR_UNSUPPORTED", "the adapter's driver does not support this"},
    {"QELWLANERR_BADSTATE", "not possible in the current state (for example a discovery runs)"},
    {"QELWLANERR_TIMEOUT", "timed out"},
    {"QELWLANERR_ABORT", "cancelled"},
    {"QELWLANERR_FC", "the frame class must be 1 or 2"},
    {"QELWLANERR_FT", "no frame flag allowed for this frame class is set"},
    {"QELWLANERR_DATA", "the data is not valid"},
    {"QELWLANERR_INTERFACE_IN_USE",
     "the interface is in use and refuses peer-to-peer operations now"},
};

}  // namespace

std::string StatusName(QELWLAN_STATUS status) {
  return status < QELWLANERR_COUNT ? kStatus[status].name : "status " + std::to_string(status);
}

std::string StatusMeaning(QELWLAN_STATUS status) {
  return status < QELWLANERR_COUNT ? kStatus[status].meaning : "unknown status code";
}

void FailStatus(const std::string& operation, QELWLAN_STATUS status, const std::string& whatHappened) {
  // QELWLANERR_BADSTATE is entry 12 and gives exit code 22. Codes outside the table are not added
  // to the base: 120 would come out as 130, which means an interrupted discovery.
  const int code = status < QELWLANERR_COUNT ? kExitStatusBase + static_cast<int>(status)
                                             : kExitFailure;
  throw CommandError(code,
                     operation + ": " + StatusName(status) + " (" + std::to_string(status) +
                         "): " + (whatHappened.empty() ? StatusMeaning(status) : whatHappened),
                     status);
}

void Check(const std::string& operation, QELWLAN_STATUS status) {
  if (status != QELWLANERR_OK) FailStatus(operation, status);
}

// No status is passed here or in FailRuntime, so Status() stays empty and a handler can tell these
// from a library refusal.
void FailUsage(const std::string& message) { throw CommandError(kExitUsage, message); }

void FailRuntime(const std::string& message) { throw CommandError(kExitFailure, message); }

}  // namespace qelwlan
