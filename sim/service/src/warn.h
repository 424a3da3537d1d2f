// The service's warnings on standard error, written so that they can never
// stall the thread that writes them: a warning is written only when standard
// error takes it at once (a full pipe or a stopped terminal reader loses it,
// and the next warning that gets through says how many were lost).
#pragma once

namespace qel::sim::service {

// printf-style; one line, "qelsimd: " and a newline are added.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qel::sim::service
