// The trace record of one call, from its declaration (sim/protocol/calls.h):
// the call's name and its note's declared fields. Every call of the embedded
// backend is traced through here.
#pragma once

#include <cstdint>
#include <utility>

#include "sim/protocol/calls.h"
#include "sim/trace.h"
#include "sim/world.h"

namespace qel::sim::nativewifi {

// Names a record as one of call C, with its handle, result and note; the
// record's other fields (a driver request's buffers) are the caller's.
template <class C>
void Stamp(TraceRecord& rec, std::uint64_t handle, DWORD result, const typename C::Note& note) {
  rec.call = C::kName;
  rec.handle = handle;
  rec.result = result;
  rec.note = protocol::FormatNote(note);
}

template <class C>
TraceRecord RecordOf(std::uint64_t handle, DWORD result, const typename C::Note& note) {
  TraceRecord rec;
  Stamp<C>(rec, handle, result, note);
  return rec;
}

template <class C>
void TraceCall(World& world, std::uint64_t handle, DWORD result,
               const typename C::Note& note = {}) {
  world.GetTrace().Record(RecordOf<C>(handle, result, note));
}

inline std::uint64_t HandleValue(const void* h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

}  // namespace qel::sim::nativewifi
