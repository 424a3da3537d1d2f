// The scenario the world starts from when QEL_SCENARIO names none: one
// adapter whose driver supports peer-to-peer operation, with a second
// interface on bsscfg 1 and three peers around it (a display that announces
// Wi-Fi Display, a printer, a phone). Its MAC aggregates in hardware, so
// retry limits are set per access category.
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
      },
      "interfaces": [ { "mac": "02:10:18:aa:bb:02", "bsscfg": 1 } ],
      "link_params": { "ampdumac": 3 },
      "peers": [
        { "address": "02:2a:11:00:00:01", "rssi": -42,
          "elements": { "ssid": "DIRECT-xy", "rates": "8c 12 98 24 b0 48 60 6c", "channel": 6,
                        "p2p": { "device_name": "Living Room TV",
                                 "primary_device_type": "0007 0050f204 0001" },
                        "wfd": { "device_info": "0x0011", "control_port": 7236,
                                 "max_throughput": 300 } } },
        { "address": "02:2a:11:00:00:02", "rssi": -58,
          "elements": { "ssid": "DIRECT-a1", "rates": "8c 12 98 24 b0 48 60 6c", "channel": 1,
                        "p2p": { "device_name": "Office Printer",
                                 "primary_device_type": "0003 0050f204 0001",
                                 "secondary_device_types": [ "0003 0050f204 0002",
                                                             "0003 0050f204 0004" ] } } },
        { "address": "02:2a:11:00:00:03", "rssi": -71,
          "elements": { "ssid": "DIRECT-k9", "rates": "8c 12 98 24 b0 48 60 6c", "channel": 11,
                        "p2p": { "device_name": "Zo\u00eb\u2019s Pocket Phone",
                                 "primary_device_type": "000a 0050f204 0005",
                                 "interface": { "interface_addresses": [ "02:2a:11:00:00:03" ] } } } }
      ]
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
