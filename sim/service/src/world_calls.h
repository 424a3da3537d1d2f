// What a connection leaves in the world when its program ends, closed by the
// world's own calls (dispatch.cpp): apart from the platform's declarations,
// which the socket code cannot include beside the system's.
#pragma once

#include <cstdint>

namespace qel::sim::service {

// Closes a handle the program left open (traced with the note program_ended),
// whatever the fault rules say; returns once no callback of it runs.
void DropEndedHandle(std::uint64_t handle);
// Destroys a device information set the program left open.
void DestroyEndedSet(std::uint64_t set);

}  // namespace qel::sim::service
