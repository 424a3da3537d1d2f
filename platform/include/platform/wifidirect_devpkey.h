// The Wi-Fi Direct properties of a paired peer's device node: its P2P device
// address, the peer's interface address in the current connection, and the
// GUID of the local network interface that carries the connection. All three
// belong to the property set {1506935D-E3E7-450F-8637-82233EBE5F6E}.
// (The cross toolchain's system headers do not define them.)
#pragma once

inline constexpr DEVPROPKEY DEVPKEY_WiFiDirect_DeviceAddress = {
    {0x1506935D, 0xE3E7, 0x450F, {0x86, 0x37, 0x82, 0x23, 0x3E, 0xBE, 0x5F, 0x6E}}, 1};
inline constexpr DEVPROPKEY DEVPKEY_WiFiDirect_InterfaceAddress = {
    {0x1506935D, 0xE3E7, 0x450F, {0x86, 0x37, 0x82, 0x23, 0x3E, 0xBE, 0x5F, 0x6E}}, 2};
inline constexpr DEVPROPKEY DEVPKEY_WiFiDirect_InterfaceGuid = {
    {0x1506935D, 0xE3E7, 0x450F, {0x86, 0x37, 0x82, 0x23, 0x3E, 0xBE, 0x5F, 0x6E}}, 3};
