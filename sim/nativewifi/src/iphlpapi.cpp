// IP Helper's GetAdaptersAddresses over the world's network adapters, with
// Windows' buffer protocol: every record and its strings lie inside the
// caller's buffer.
#include "platform/posix/iphlpapi.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "adapter_layout.h"
#include "sim/call_backend.h"
#include "sim/protocol/calls.h"
#include "sim/world.h"
#include "trace_call.h"

namespace qel::sim {

using protocol::CallName;
using protocol::Op;

namespace {

// Both the caller's buffer and the start of each record and string in it keep to this alignment.
constexpr std::size_t kAlign = alignof(IP_ADAPTER_ADDRESSES);

// Rounds up to a multiple of kAlign: if that is 8, 13 gives 20 / 8 * 8 = 16, while 16 stays 16.
std::size_t AlignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

std::size_t WideBytes(const std::u16string& s) { return (s.size() + 1) * sizeof(char16_t); }

// Must count the same pieces, terminators and rounding as LayOut writes; a piece missing here
// would make LayOut run past the size the caller was told.
std::size_t RecordBytes(const NetworkAdapter& a) {
  return AlignUp(sizeof(IP_ADAPTER_ADDRESSES)) + AlignUp(a.name.size() + 1) +
         AlignUp(WideBytes(a.dnsSuffix)) + AlignUp(WideBytes(a.description)) +
         AlignUp(WideBytes(a.friendlyName));
}

// Copies `bytes` bytes to `at` and moves `at` past them, aligned.
template <typename T>
T* Place(BYTE*& at, const void* from, std::size_t bytes) {
  std::memcpy(at, from, bytes);
  T* placed = reinterpret_cast<T*>(at);
  // The step is the rounded size, so the next piece starts aligned even after a string of odd
  // length.
  at += AlignUp(bytes);
  return placed;
}

}  // namespace

namespace nativewifi {

std::size_t LayoutBytes(const std::vector<NetworkAdapter>& adapters) {
  std::size_t needed = 0;
  for (const NetworkAdapter& a : adapters) needed += RecordBytes(a);
  return needed;
}

void LayOut(const std::vector<NetworkAdapter>& adapters, PIP_ADAPTER_ADDRESSES buffer) {
  // Clears the padding between pieces too, so none of the buffer's earlier bytes remain there.
  std::memset(buffer, 0, LayoutBytes(adapters));
  BYTE* at = reinterpret_cast<BYTE*>(buffer);
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const NetworkAdapter& a : adapters) {
    auto* rec = new (at) IP_ADAPTER_ADDRESSES{};
    at += AlignUp(sizeof(IP_ADAPTER_ADDRESSES));
    rec->Length = static_cast<ULONG>(sizeof(IP_ADAPTER_ADDRESSES));
    rec->IfIndex = a.ifIndex;
    rec->AdapterName = Place<char>(at, a.name.c_str(), a.name.size() + 1);
    rec->DnsSuffix = Place<WCHAR>(at, a.dnsSuffix.c_str(), WideBytes(a.dnsSuffix));
    rec->Description = Place<WCHAR>(at, a.description.c_str(), WideBytes(a.description));
    rec->FriendlyName = Place<WCHAR>(at, a.friendlyName.c_str(), WideBytes(a.friendlyName));
    if (!a.address.empty()) std::memcpy(rec->PhysicalAddress, a.address.data(), a.address.size());
    rec->PhysicalAddressLength = static_cast<ULONG>(a.address.size());
    rec->Mtu = a.mtu;
    rec->IfType = a.ifType;
    rec->OperStatus = static_cast<IF_OPER_STATUS>(a.operStatus);
    // A record is linked only once its successor exists, so the last one keeps the null Next that
    // ends the list.
    if (previous != nullptr) previous->Next = rec;
    previous = rec;
  }
}

}  // namespace nativewifi

namespace {

ULONG Query(World& world, ULONG family, PVOID reserved, PIP_ADAPTER_ADDRESSES buffer,
            PULONG sizePointer, std::size_t* count) {
  if (sizePointer == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return ERROR_INVALID_PARAMETER;
  if (buffer != nullptr && reinterpret_cast<std::uintptr_t>(buffer) % kAlign != 0)
    return ERROR_INVALID_PARAMETER;
  // Comes after the parameter checks, so a call they refuse takes no fault. A fault returns before
  // the size, the buffer or the count is touched.
  if (const DWORD fault = world.Service().TakeFault(CallName(Op::GetAdaptersAddresses)); fault != ERROR_SUCCESS)
    return fault;
  const std::vector<NetworkAdapter> adapters = world.NetworkAdaptersForQuery();
  *count = adapters.size();
  if (adapters.empty()) return ERROR_NO_DATA;

  const std::size_t needed = nativewifi::LayoutBytes(adapters);
  // The size is reported as a ULONG, and a larger one would be cut short by the cast below.
  if (needed > std::numeric_limits<ULONG>::max()) return ERROR_NOT_ENOUGH_MEMORY;
  // A null buffer asks for the size, whatever *sizePointer holds. If 800 bytes are needed and 500
  // offered, *sizePointer becomes 800 and nothing is written to the buffer. The adapters are
  // fetched anew on each call, so a retry can overflow again if they have grown.
  if (buffer == nullptr || *sizePointer < needed) {
    *sizePointer = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }

  nativewifi::LayOut(adapters, buffer);
  return ERROR_SUCCESS;
}

}  // namespace

ULONG EmbeddedBackend::GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                            PIP_ADAPTER_ADDRESSES AdapterAddresses,
                                            PULONG SizePointer) {
  std::size_t count = 0;
  // Read before Query, which may overwrite it with the needed size; the trace shows both values.
  const ULONG sizeIn = SizePointer != nullptr ? *SizePointer : 0;
  const ULONG result = Query(world_, Family, Reserved, AdapterAddresses, SizePointer, &count);
  protocol::GetAdaptersAddressesCall::Note note;
  note.family = Family;
  note.flags = Flags;
  note.sizeIn = sizeIn;
  if (SizePointer != nullptr) note.size = *SizePointer;
  note.adapters = count;
  // Refused and failed calls are traced as well; those that return before the adapters are fetched
  // show a count of 0.
  nativewifi::TraceCall<protocol::GetAdaptersAddressesCall>(world_, 0, result, note);
  return result;
}

}  // namespace qel::sim
