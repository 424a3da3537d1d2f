/*
 * Lists the wireless interfaces through the WLAN API and, as a separate step, looks up their MAC
 * addresses through IP Helper. Enumeration opens a client handle for the length of the call,
 * copies each entry into UTF-8 strings and leaves the MAC empty. The second step works on that
 * result and joins the two lists by GUID text, compared in upper case. A failure of the WLAN calls
 * ends in FailRuntime, while a failure to read the adapters only leaves the MACs unfilled.
 */
#include "wlan_interfaces.h"

#include <cstdio>
#include <utility>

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
  // The first call only measures the UTF-8 size. With an explicit length no terminator is counted
  // or written, so n is exactly the size of the string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  const int n = StringFromGUID2(guid, text, 40);
  // The returned count includes the terminating null, which is dropped here: 39 becomes the 38
  // characters of the braced GUID. Zero means the buffer was too small.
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

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The MAC address of each network adapter by its name (a GUID text,
// upper-case), as IP Helper lists them; empty when the list cannot be read.
std::vector<std::pair<std::string, std::string>> AdapterMacs() {
  std::vector<std::pair<std::string, std::string>> out;
  ULONG size = 16384;
  // The list may grow between the size and the read: a few tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Elements of eight bytes give the alignment the structures need; the count is rounded up, so
    // a size of 16385 gives 2049 elements.
    std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG error = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                                                            GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                             nullptr, list, &size);
    // The call has stored the size it needs in size, so the next pass allocates a larger buffer.
    // After a third overflow the result is empty.
    if (error == ERROR_BUFFER_OVERFLOW) continue;
    if (error != ERROR_SUCCESS) return out;
    for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
      // The text below has room for exactly six bytes: 17 characters and the null.
      if (a->AdapterName == nullptr || a->PhysicalAddressLength != 6) continue;
      char mac[18];
      std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", a->PhysicalAddress[0],
                    a->PhysicalAddress[1], a->PhysicalAddress[2], a->PhysicalAddress[3], a->PhysicalAddress[4],
                    a->PhysicalAddress[5]);
      out.emplace_back(Upper(a->AdapterName), mac);
    }
    return out;
  }
  return out;
}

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
    // The scan is bounded by the array size, so a description that fills the array without a null
    // is still read correctly.
    int length = 0;
    while (length < WLAN_MAX_NAME_LENGTH && info.strInterfaceDescription[length] != 0) ++length;
    out.push_back({GuidText(info.InterfaceGuid), Narrow(info.strInterfaceDescription, length),
                   StateName(info.isState), std::string()});
  }
  WlanFreeMemory(list);
  return out;
}

void AddMacAddresses(std::vector<WlanInterface>& interfaces) {
  const auto macs = AdapterMacs();
  for (WlanInterface& i : interfaces) {
    for (const auto& [name, mac] : macs) {
      // An interface without a matching adapter keeps the mac it had.
      if (name == Upper(i.guid)) i.mac = mac;
    }
  }
}

}  // namespace qelwlan
