// The world's warnings on standard error ("qelsim: ..."), never blocking:
// a line goes out only when standard error has room at once, else it is
// counted, and the count is written before the next line that goes out. A
// full pipe (a reader that stopped) can so never stall the world's loop or
// keep the process from ending.
#pragma once

#include <cstdint>

namespace qel::sim {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Warning(const char* format, ...);

// Lines not written so far because standard error was full.
std::uint64_t LostWarnings();

}  // namespace qel::sim
