// The scenario the world starts from when QEL_SCENARIO names none: one
// adapter whose driver supports peer-to-peer operation, with a second
// interface on bsscfg 1 and three peers around it (a display that announces
// Wi-Fi Display, a printer, a phone). All three are connected, one of each
// kind: the display as a station of the group on bsscfg 1 under its device
// address, the printer as a station there under an interface address of its
// own, and the phone as the owner of the group that bsscfg 2 joined as a
// client. Each has its Wi-Fi Direct device node, naming the virtual network
// adapter of the local interface it is connected to.
// Its MAC aggregates in hardware, so retry limits are set per access category.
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
        "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 },
        "scb_probe": { "type": "hex", "value": "3c000000 0a000000 05000000", "size": 12 }
      },
      "interfaces": [ { "mac": "02:10:18:aa:bb:02", "bsscfg": 1 },
                      { "mac": "02:10:18:aa:bb:03", "bsscfg": 2 } ],
      "link_params": { "ampdumac": 3 },
      "stations": [
        { "bsscfg": 1, "address": "02:2a:11:00:00:01", "idle": 2, "rssi": -42,
          "elements": { "p2p": { "device_name": "Living Room TV",
                                 "primary_device_type": "0007 0050f204 0001" } } },
        { "bsscfg": 1, "address": "02:2a:11:00:80:02", "idle": 4, "rssi": -58,
          "elements": { "p2p": { "device_address": "02:2a:11:00:00:02",
                                 "device_name": "Office Printer",
                                 "primary_device_type": "0003 0050f204 0001" } } }
      ],
      "joined_bss": [ { "bsscfg": 2, "bssid": "02:2a:11:00:00:03", "rssi": -71 } ],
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
  ],
  "network_adapters": [
    { "wireless_adapter": 0 },
    { "name": "{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "address": "02:10:18:aa:bb:02",
      "description": "QV Wi-Fi Direct Virtual Adapter", "friendly_name": "Wi-Fi Direct 1",
      "if_type": 71 },
    { "name": "{5B3A6F12-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "address": "02:10:18:aa:bb:03",
      "description": "QV Wi-Fi Direct Virtual Adapter", "friendly_name": "Wi-Fi Direct 2",
      "if_type": 71 }
  ],
  "device_nodes": [
    { "device_address": "02:2a:11:00:00:01", "interface_address": "02:2a:11:00:00:01",
      "interface_guid": "{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}" },
    { "device_address": "02:2a:11:00:00:02", "interface_address": "02:2a:11:00:80:02",
      "interface_guid": "{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}" },
    { "device_address": "02:2a:11:00:00:03", "interface_address": "02:2a:11:00:00:03",
      "interface_guid": "{5B3A6F12-2C4D-4E8F-9A1B-0C2D3E4F5A6B}" }
  ]
})json";
  return kText;
}

const GUID& World::DefaultAdapterGuid() {
  static const GUID kGuid = {0x5B3A6F10, 0x2C4D, 0x4E8F, {0x9A, 0x1B, 0x0C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B}};
  return kGuid;
}

}  // namespace qel::sim
