// SetupAPI's device information set calls over the world's device tree. A set
// is a snapshot taken when it is opened; every call is traced.
#include "platform/posix/setupapi.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/posix/errors.h"
#include "sim/call_backend.h"
#include "sim/protocol/calls.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "trace_call.h"

namespace qel::sim {

using protocol::CallName;
using protocol::Op;

namespace {

// Flag bits that OpenSet recognises. A bit outside this mask gives ERROR_INVALID_FLAGS.
constexpr DWORD kKnownFlags =
    DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
// Recognised bits that are still refused, with ERROR_NOT_SUPPORTED, which leaves DIGCF_PRESENT and
// DIGCF_ALLCLASSES as the usable ones. DIGCF_PRESENT | DIGCF_PROFILE, for example, passes the
// first mask and fails on this one.
constexpr DWORD kUnmodelledFlags = DIGCF_DEFAULT | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;

// An HDEVINFO here is the device tree's set number cast to a pointer; this undoes the cast made in
// SetupDiGetClassDevsW. It must never be dereferenced.
std::uint64_t SetValue(HDEVINFO set) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(set));
}

// A set's handle in its trace record: 0 for none.
std::uint64_t TraceHandle(HDEVINFO set) { return set == INVALID_HANDLE_VALUE ? 0 : SetValue(set); }

// The result as the caller sees it: TRUE, or FALSE with the last error set.
BOOL Finish(DWORD error) {
  // Success leaves the thread's last error as it was. Callers trace first and call Finish last, so
  // nothing done while tracing can replace the error the program will read.
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

// An enumerator names the first part of device instance identifiers, which
// hold printable ASCII only; anything else names no enumerator.
std::optional<std::string> EnumeratorText(PCWSTR enumerator) {
  std::string text;
  for (PCWSTR c = enumerator; *c != 0; ++c) {
    // Space (0x20) and everything below it, and 0x7F and above, are refused, which also makes the
    // narrowing cast lossless. The length is tested before the push, so 200 characters are
    // accepted and a 201st is not.
    if (*c <= 0x20 || *c >= 0x7F || text.size() >= 200) return std::nullopt;
    text.push_back(static_cast<char>(*c));
  }
  // An empty string is an error for the caller, not a missing filter; only a null enumerator
  // pointer means "no filter".
  if (text.empty()) return std::nullopt;
  return text;
}

DWORD OpenSet(World& world, const GUID* classGuid, PCWSTR enumerator, DWORD flags,
              std::uint64_t* set, std::size_t* members) {
  // Unknown bits are tested before unsupported ones, so a call with both kinds reports
  // ERROR_INVALID_FLAGS.
  if ((flags & ~kKnownFlags) != 0) return ERROR_INVALID_FLAGS;
  if ((flags & kUnmodelledFlags) != 0) return ERROR_NOT_SUPPORTED;
  if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) return ERROR_INVALID_PARAMETER;
  std::optional<std::string> enumeratorText;
  if (enumerator != nullptr) {
    enumeratorText = EnumeratorText(enumerator);
    if (!enumeratorText) return ERROR_INVALID_DATA;
  }
  // Taken only after the parameters have passed, so a malformed call gets its own error and does
  // not reach TakeFault.
  if (const DWORD fault = world.Service().TakeFault(CallName(Op::SetupDiGetClassDevsW)); fault != ERROR_SUCCESS)
    return fault;
  std::optional<GUID> cls;
  // With DIGCF_ALLCLASSES the class stays empty even if a GUID was given. Without it the pointer
  // is known to be non-null from the check above.
  if ((flags & DIGCF_ALLCLASSES) == 0) cls = *classGuid;
  DeviceTree& tree = world.Devices();
  *set = tree.OpenSet(cls, (flags & DIGCF_PRESENT) != 0, enumeratorText);
  *members = 0;
  // Counts the members for the trace record by asking for index 0, 1, 2 and so on until there is
  // none. A set of three answers for 0 to 2, stops at 3 and leaves *members at 3.
  while (true) {
    const auto m = tree.SetMember(*set, static_cast<std::uint32_t>(*members));
    if (!m || !*m) break;
    ++*members;
  }
  return ERROR_SUCCESS;
}

// The member that a record names: Reserved holds its index + 1 and DevInst
// must agree with it.
DWORD FindMember(World& world, HDEVINFO set, const SP_DEVINFO_DATA* data,
                 DeviceTree::Member* member) {
  // Both values that can stand for "no set" are caught before the handle is turned into a set
  // number.
  if (set == nullptr || set == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return ERROR_INVALID_USER_BUFFER;
  // A Reserved value that cannot be an index + 1 is looked up as 0xFFFFFFFF, so that the lookup
  // can still tell an unknown set from a bad record. Without the upper bound, a 64-bit Reserved of
  // 0x100000001 would be cut down to index 0 and name the first member; a genuine 1 gives index 0.
  const auto found = data->Reserved == 0 || data->Reserved > 0xFFFFFFFFu
                         ? world.Devices().SetMember(SetValue(set), 0xFFFFFFFFu)
                         : world.Devices().SetMember(SetValue(set),
                                                     static_cast<std::uint32_t>(data->Reserved - 1));
  // The outer optional is empty when the set is unknown, the inner one when the set has no such
  // member.
  if (!found) return ERROR_INVALID_HANDLE;
  if (!*found || (*found)->devInst != data->DevInst) return ERROR_INVALID_PARAMETER;
  *member = **found;
  return ERROR_SUCCESS;
}

}  // namespace

HDEVINFO EmbeddedBackend::SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator,
                                               DWORD Flags) {
  std::uint64_t set = 0;
  std::size_t members = 0;
  const DWORD error = OpenSet(world_, ClassGuid, Enumerator, Flags, &set, &members);
  HDEVINFO result = INVALID_HANDLE_VALUE;
  // On failure the result stays INVALID_HANDLE_VALUE, which TraceHandle records as 0.
  if (error == ERROR_SUCCESS) result = reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(set));
  nativewifi::TraceCall<protocol::SetupDiGetClassDevsWCall>(
      world_, TraceHandle(result), error,
      {.flags = Flags, .cls = ClassGuid != nullptr, .enumerator = Enumerator != nullptr,
       .members = members});
  // Called only for the last error; its BOOL is dropped because this call reports failure through
  // the handle.
  Finish(error);
  return result;
}

BOOL EmbeddedBackend::SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                            PSP_DEVINFO_DATA DeviceInfoData) {
  World& world = world_;
  DWORD error = ERROR_SUCCESS;
  // Outer level: is the set known. Inner level: does it have a member at this index. The two lead
  // to different errors below.
  std::optional<std::optional<DeviceTree::Member>> found;
  if (DeviceInfoSet == nullptr || DeviceInfoSet == INVALID_HANDLE_VALUE) {
    error = ERROR_INVALID_HANDLE;
  } else if (DeviceInfoData == nullptr) {
    error = ERROR_INVALID_PARAMETER;
  } else if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    error = ERROR_INVALID_USER_BUFFER;
  } else if (error = world.Service().TakeFault(CallName(Op::SetupDiEnumDeviceInfo)); error == ERROR_SUCCESS) {
    found = world.Devices().SetMember(SetValue(DeviceInfoSet), MemberIndex);
    if (!found) {
      error = ERROR_INVALID_HANDLE;
    } else if (!*found) {
      // The normal end of an enumeration: a caller counting up from 0 stops on this code.
      error = ERROR_NO_MORE_ITEMS;
    } else {
      DeviceInfoData->ClassGuid = (*found)->node.classGuid;
      DeviceInfoData->DevInst = (*found)->devInst;
      // Stored as index + 1 so that a zeroed record names no member; index 2 is kept as 3, and
      // FindMember subtracts the 1 again. DevInst is set with it because FindMember requires the
      // two to agree.
      DeviceInfoData->Reserved = static_cast<ULONG_PTR>(MemberIndex) + 1;
    }
  }
  protocol::SetupDiEnumDeviceInfoCall::Note note;
  note.index = MemberIndex;
  // Success is possible only through the branch that found a member, so both optionals hold a
  // value here.
  if (error == ERROR_SUCCESS) note.devInst = (*found)->devInst;
  nativewifi::TraceCall<protocol::SetupDiEnumDeviceInfoCall>(world, TraceHandle(DeviceInfoSet), error,
                                                             note);
  return Finish(error);
}

BOOL EmbeddedBackend::SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet,
                                                PSP_DEVINFO_DATA DeviceInfoData,
                                                const DEVPROPKEY* PropertyKey,
                                                DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                DWORD PropertyBufferSize, PDWORD RequiredSize,
                                                DWORD Flags) {
  World& world = world_;
  DeviceTree::Member member;
  // The member is filled only on success; the branches below that read it run only in that case.
  DWORD error = FindMember(world, DeviceInfoSet, DeviceInfoData, &member);
  std::size_t valueSize = 0;
  if (error != ERROR_SUCCESS) {
    // The record or the set is not usable.
  } else if (PropertyKey == nullptr) {
    error = ERROR_INVALID_PARAMETER;
  } else if (PropertyType == nullptr || (PropertyBuffer == nullptr && PropertyBufferSize > 0)) {
    error = ERROR_INVALID_USER_BUFFER;
  } else if (Flags != 0) {
    error = ERROR_INVALID_FLAGS;
  } else if (error = world.Service().TakeFault(CallName(Op::SetupDiGetDevicePropertyW));
             error == ERROR_SUCCESS) {
    const DeviceProperty* property =
        member.node.Find(sim::PropertyKey{PropertyKey->fmtid, PropertyKey->pid});
    if (property == nullptr) {
      error = ERROR_NOT_FOUND;
    } else {
      // Type and size are given out before the buffer is judged, so a caller can ask first and
      // allocate afterwards. With a 40-byte value and a buffer size of 0, RequiredSize becomes 40,
      // the error is ERROR_INSUFFICIENT_BUFFER and nothing is copied.
      valueSize = property->value.size();
      *PropertyType = property->type;
      if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(valueSize);
      if (valueSize > PropertyBufferSize) {
        error = ERROR_INSUFFICIENT_BUFFER;
      } else if (valueSize > 0) {
        // Skipped for an empty value, where the buffer may legally be null.
        std::memcpy(PropertyBuffer, property->value.data(), valueSize);
      }
    }
  }
  protocol::SetupDiGetDevicePropertyWCall::Note note;
  note.pid = PropertyKey != nullptr ? PropertyKey->pid : 0;
  note.size = PropertyBufferSize;
  // These are the two outcomes in which the property was found, so its real size is traced even
  // when it did not fit.
  if (error == ERROR_SUCCESS || error == ERROR_INSUFFICIENT_BUFFER) note.valueSize = valueSize;
  nativewifi::TraceCall<protocol::SetupDiGetDevicePropertyWCall>(world, TraceHandle(DeviceInfoSet),
                                                                 error, note);
  return Finish(error);
}

BOOL EmbeddedBackend::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  World& world = world_;
  // The handle tests come first, so CloseSet is asked only about a value that could be a set; its
  // false answer becomes ERROR_INVALID_HANDLE as well.
  const DWORD error = DeviceInfoSet != nullptr && DeviceInfoSet != INVALID_HANDLE_VALUE &&
                              world.Devices().CloseSet(SetValue(DeviceInfoSet))
                          ? ERROR_SUCCESS
                          : ERROR_INVALID_HANDLE;
  nativewifi::TraceCall<protocol::SetupDiDestroyDeviceInfoListCall>(
      world, TraceHandle(DeviceInfoSet), error);
  return Finish(error);
}

}  // namespace qel::sim
