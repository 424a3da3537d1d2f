// Counts every heap allocation of the process: the benchmark executable
// defines malloc, calloc, realloc, free and the aligned forms in front of the
// C library's, so that operator new (which allocates through malloc), the
// platform layer, the simulator and the library are all counted.
#pragma once

#include <cstdint>

namespace qel::bench {

// malloc, calloc, realloc (with a new block) and the aligned allocations
// since the process started, all threads.
std::uint64_t Allocations();

}  // namespace qel::bench
