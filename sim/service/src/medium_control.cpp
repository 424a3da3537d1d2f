// The medium request: connects, disconnects, moves, status and map of the
// hosts' medium, answered by the world's medium.
#include "connection.h"
#include "sim/medium_control.h"
#include "sim/world.h"

namespace qel::sim::service {

protocol::MediumCall::Reply Connection::Handle(const protocol::MediumCall::Request& r) {
  protocol::MediumCall::Reply reply;
  reply.reply = HandleMediumRequest(World::Instance().GetMedium(), r.request);
  return reply;
}

}  // namespace qel::sim::service
