// The hosts of the world as `qelwlan sim status` lists them.
#include "sim/medium_control.h"
#include "sim/world.h"

namespace qel::sim {

std::string World::HostsStatusJson() const {
  return MediumSnapshotJson(medium_.Snapshot());
}

}  // namespace qel::sim
