#include "wlan_interfaces.h"

#include "platform/win32.h"
#include "status.h"

namespace qelwlan {
namespace {

std::string StateName(WLAN_INTERFACE_STATE state) {
  switch (state) {
    case wlan_interface_state_not_ready: return "not ready";
    case wlan_interface_state_connected: return "connected";
    case wlan_interface_state_ad_hoc_network_formed: return "ad hoc network formed";
    case wlan_interface_state_disconnecting: return "disconnecting";
    case wlan_interface_state_disconnected: return "disconnected";
    case wlan_interface_state_associating: return "associating";
    case wlan_interface_state_discovering: return "discovering";
    case wlan_interface_state_authenticating: return "authenticating";
    default: return "unknown";
  }
}

std::string Narrow(const WCHAR* text, int length) {
  if (length <= 0) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  const int n = StringFromGUID2(guid, text, 40);
  return n > 1 ? Narrow(text, n - 1) : "";
}

// Closes the client handle when the enumeration is done.
class ClientHandle {
 public:
  ClientHandle() {
    DWORD negotiated = 0;
    const DWORD error = WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle_);
    if (error != ERROR_SUCCESS) {
      FailRuntime("the wireless service cannot be reached (WlanOpenHandle: Windows error " +
                  std::to_string(error) + ")");
    }
  }
  ~ClientHandle() { WlanCloseHandle(handle_, nullptr); }
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

std::vector<WlanInterface> EnumerateWlanInterfaces() {
  ClientHandle client;
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  const DWORD error = WlanEnumInterfaces(client.Get(), nullptr, &list);
  if (error != ERROR_SUCCESS) {
    FailRuntime("the wireless interfaces cannot be listed (WlanEnumInterfaces: Windows error " +
                std::to_string(error) + ")");
  }
  std::vector<WlanInterface> out;
  for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
    int length = 0;
    while (length < WLAN_MAX_NAME_LENGTH && info.strInterfaceDescription[length] != 0) ++length;
    out.push_back({GuidText(info.InterfaceGuid), Narrow(info.strInterfaceDescription, length),
                   StateName(info.isState)});
  }
  WlanFreeMemory(list);
  return out;
}

}  // namespace qelwlan
