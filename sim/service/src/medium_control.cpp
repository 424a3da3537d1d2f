// The medium request: connects, disconnects, moves, status and map of the
// hosts' medium, answered by the world's medium.
#include "connection.h"
#include "sim/medium_control.h"
#include "sim/world.h"

namespace qel::sim::service {

protocol::Message Connection::MediumControl(const protocol::Message& request) {
  const std::string text = protocol::Text(request, "request", protocol::kMaxText);
  const std::string answer = HandleMediumRequest(World::Instance().GetMedium(), text);
  protocol::Message reply = {{"ret", 0u}, {"reply", answer}};
  return reply;
}

}  // namespace qel::sim::service
