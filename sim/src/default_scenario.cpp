// The scenario the world starts from when QEL_SCENARIO names none: one
// adapter whose driver supports peer-to-peer operation.
#include "sim/world.h"

namespace qel::sim {

std::string_view World::DefaultScenarioText() {
  static constexpr std::string_view kText = R"json({
  "adapters": [
    {
      "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
      "mac": "02:10:18:aa:bb:01",
      "variables": {
        "ver": { "type": "text", "value": "7.35.180.11 (r1) QV-DRV", "readonly": true },
        "qel_ndp2p": { "type": "u32", "value": 0 },
        "p2p_dev": { "type": "u32", "value": 1, "readonly": true },
        "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 }
      }
    }
  ]
})json";
  return kText;
}

const GUID& World::DefaultAdapterGuid() {
  static const GUID kGuid = {0x5B3A6F10, 0x2C4D, 0x4E8F, {0x9A, 0x1B, 0x0C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B}};
  return kGuid;
}

}  // namespace qel::sim
