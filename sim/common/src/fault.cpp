/*
 * Picks which calls of a counted sequence fire.
 */
#include "sim/fault.h"

namespace qel::sim {

bool FaultFires(long& seen, long skip, long times) {
  const long index = seen++;
  if (index < skip) return false;
  // Skip 2, times 3: indices 2 to 4 fire.
  return times < 0 || index - skip < times;
}

}  // namespace qel::sim
