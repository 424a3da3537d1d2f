// A fixed sequence of Native Wi-Fi, IP Helper and SetupAPI calls through the
// platform's stand-ins, with good and bad parameters, printing every result,
// last error and value the calls give back: run once with the embedded
// world and once through the shared service, its output (and the trace of
// its calls) must be the same. (A handle or set that is no longer the
// program's is left out: the service refuses it before the world sees it,
// without a trace line; docs/sim-service.md.)
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"

namespace {

// Gives the registration a callback to accept. It prints nothing, so the moment a notification
// arrives cannot change the output that is compared.
void WINAPI Ignore(PWLAN_NOTIFICATION_DATA, PVOID) {}

// Makes a DWORD match %lu whatever integer type the platform header gives it.
unsigned long U(DWORD v) { return static_cast<unsigned long>(v); }

// Each byte becomes two lower-case digits, so 0x0A gives "0a"; the third element of the buffer
// holds the terminator. A length of 0 gives an empty string.
std::string Hex(const void* data, std::size_t n) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(data)[i]);
    out += two;
  }
  return out;
}

// Keeps the output plain ASCII: each unit from 0x80 up becomes one '?', and a null pointer gives
// an empty string.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// Stores the lowest byte first, so 0x00000102 becomes 02 01 00 00. The vector must already reach
// at + 4 bytes, since nothing grows it here.
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A driver query of the variable `name` with `params` bytes of parameters.
std::vector<std::uint8_t> Query(const char* name, std::size_t params) {
  // Includes the terminator, which travels with the name: "chanspec" takes 9 bytes, so with 4
  // parameter bytes the request is 16 + 9 + 4 = 29 bytes long.
  const std::size_t nameLength = std::strlen(name) + 1;
  std::vector<std::uint8_t> b(16 + nameLength + params, 0);
  PutLe32(b, 0, 0xFFFEDA3F);
  PutLe32(b, 4, 0xFFE41526);
  // The third header word carries the length of the whole request, header included, so it has to
  // follow the sizing of the vector.
  PutLe32(b, 8, static_cast<std::uint32_t>(b.size()));
  PutLe32(b, 12, 0xABADCEDE);
  std::memcpy(b.data() + 16, name, nameLength);
  return b;
}

// Makes one driver control call and prints its result, count and output bytes. The input is taken
// by value, because in shared mode the answer is written over it and must not reach the caller's
// data.
void Control(const char* what, HANDLE h, const GUID* guid, WLAN_IHV_CONTROL_TYPE type,
             std::vector<std::uint8_t> in, DWORD room, bool shared, bool withReturned) {
  // The fill shows which bytes the call wrote: after a failure the whole room is printed, and
  // untouched bytes read "ee".
  std::vector<std::uint8_t> out(room, 0xEE);
  // A preset value, so that a call which stores no count can be recognised in the output.
  DWORD returned = 77;
  // One buffer must hold both request and answer, so it grows to the room offered. A 29-byte query
  // then goes out with an input size of 64, the rest being zeros.
  if (shared && in.size() < room) in.resize(room);
  const DWORD r = WlanIhvControl(h, guid, type, static_cast<DWORD>(in.size()), in.data(),
                                 room, shared ? in.data() : out.data(),
                                 withReturned ? &returned : nullptr);
  const std::uint8_t* answer = shared ? in.data() : out.data();
  std::printf("control %s %lu returned=%lu out=%s\n", what, U(r), U(returned),
              Hex(answer, r == ERROR_SUCCESS ? returned : room).c_str());
}

}  // namespace

int main() {
  DWORD negotiated = 0;
  HANDLE h = nullptr;
  // The two refused opens come first; the handle used from here on is the one the third call
  // stores.
  std::printf("open v9 %lu\n", U(WlanOpenHandle(9, nullptr, &negotiated, &h)));
  std::printf("open no out %lu\n", U(WlanOpenHandle(2, nullptr, nullptr, &h)));
  DWORD r = WlanOpenHandle(2, nullptr, &negotiated, &h);
  std::printf("open %lu negotiated=%lu handle=0x%" PRIxPTR "\n", U(r), U(negotiated),
              reinterpret_cast<std::uintptr_t>(h));
  // Everything below needs a client handle. This is the one result that ends the program early;
  // other failures are just printed.
  if (r != ERROR_SUCCESS) return 1;

  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  std::printf("enum no list %lu\n", U(WlanEnumInterfaces(h, nullptr, nullptr)));
  r = WlanEnumInterfaces(h, nullptr, &list);
  std::printf("enum %lu\n", U(r));
  // Stays all zero if the enumeration fails or finds nothing; the control calls below are made and
  // printed even then.
  GUID guid{};
  if (r == ERROR_SUCCESS) {
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
      const WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
      std::printf("  interface %s state=%d %s\n", Hex(&info.InterfaceGuid, sizeof(GUID)).c_str(),
                  static_cast<int>(info.isState), Narrow(info.strInterfaceDescription).c_str());
    }
    // Copied out before the list is freed, because the control calls need it later.
    if (list->dwNumberOfItems > 0) guid = list->InterfaceInfo[0].InterfaceGuid;
    WlanFreeMemory(list);
  }

  // Starts at a value that shows whether the call stored anything. It is not reset before the
  // second registration, so if that call leaves it alone, the first one's value is printed again.
  DWORD previous = 99;
  r = WlanRegisterNotification(h, WLAN_NOTIFICATION_SOURCE_IHV, FALSE, Ignore, nullptr, nullptr,
                               &previous);
  std::printf("register %lu previous=%lu\n", U(r), U(previous));
  r = WlanRegisterNotification(h, WLAN_NOTIFICATION_SOURCE_ALL, TRUE, nullptr, nullptr, nullptr,
                               &previous);
  std::printf("register null %lu previous=%lu\n", U(r), U(previous));

  Control("query", h, &guid, wlan_ihv_control_type_driver, Query("chanspec", 4), 64, false, true);
  // The same request as before with room for only 8 bytes, so the two output lines differ only
  // through the output size.
  Control("short room", h, &guid, wlan_ihv_control_type_driver, Query("chanspec", 4), 8, false, true);
  Control("shared", h, &guid, wlan_ihv_control_type_driver, Query("chanspec", 4), 64, true, true);
  Control("unknown variable", h, &guid, wlan_ihv_control_type_driver, Query("no_such_thing", 4), 64,
          false, true);
  // These 12 bytes are fewer than the 16-byte header that Query builds.
  Control("broken framing", h, &guid, wlan_ihv_control_type_driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
          64, false, true);
  Control("service", h, &guid, wlan_ihv_control_type_service, {0, 0, 0, 0}, 64, false, true);
  Control("no returned", h, &guid, wlan_ihv_control_type_driver, Query("chanspec", 4), 64, false, false);
  const GUID unknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  Control("unknown interface", h, &unknown, wlan_ihv_control_type_driver, Query("chanspec", 4), 64,
          false, true);
  Control("no interface", h, nullptr, wlan_ihv_control_type_driver, Query("chanspec", 4), 64, false,
          true);

  ULONG size = 0;
  // Without a buffer the call can only report the size it needs, which the allocation below relies
  // on.
  r = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size);
  std::printf("adapters size %lu size=%lu\n", U(r), static_cast<unsigned long>(size));
  // Elements of max_align_t give the storage the alignment that the structures need. The division
  // rounds down, so one more element covers the remainder: with 16-byte elements, 100 bytes give 6
  // + 1 = 7 elements, or 112 bytes. It also keeps the vector from being empty when the size is 0.
  std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 1);
  auto* addresses = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(storage.data());
  r = GetAdaptersAddresses(AF_UNSPEC, 0x10, nullptr, addresses, &size);
  std::printf("adapters %lu\n", U(r));
  // Starts from null after a failure, so storage that was not filled in is never walked as a list.
  for (const IP_ADAPTER_ADDRESSES* a = r == ERROR_SUCCESS ? addresses : nullptr; a != nullptr; a = a->Next) {
    std::printf("  adapter %s if=%lu type=%lu mtu=%lu status=%d mac=%s %s / %s\n", a->AdapterName,
                static_cast<unsigned long>(a->IfIndex), static_cast<unsigned long>(a->IfType),
                static_cast<unsigned long>(a->Mtu), static_cast<int>(a->OperStatus),
                Hex(a->PhysicalAddress, a->PhysicalAddressLength).c_str(),
                Narrow(a->Description).c_str(), Narrow(a->FriendlyName).c_str());
  }
  std::printf("adapters bad family %lu\n", U(GetAdaptersAddresses(12345, 0, nullptr, addresses, &size)));

  // Neither a class nor the all-classes flag is given, so the request names nothing to list; the
  // next call adds the flag.
  HDEVINFO bad = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT);
  std::printf("class devs no class %d error=%lu\n", bad == INVALID_HANDLE_VALUE, U(GetLastError()));
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::printf("class devs %d set=0x%" PRIxPTR "\n", set != INVALID_HANDLE_VALUE,
              reinterpret_cast<std::uintptr_t>(set));
  // There is no count to loop up to: the enumeration ends when the call fails, and that last error
  // is printed as well.
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA data{};
    // The record's size must be set before the call, which uses it to check the structure it is
    // given.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(set, i, &data)) {
      std::printf("enum device %lu error=%lu\n", U(i), U(GetLastError()));
      break;
    }
    std::printf("enum device %lu devinst=%lu class=%s\n", U(i), U(data.DevInst),
                Hex(&data.ClassGuid, sizeof(GUID)).c_str());
    // The device's hardware identifiers, first asking for the size.
    DEVPROPKEY key{};
    key.fmtid = GUID{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
    key.pid = 3;
    DEVPROPTYPE type = 0;
    DWORD required = 0;
    // With no buffer and size 0 the call should fail but store the size needed in required, which
    // sizes the vector below.
    BOOL ok = SetupDiGetDevicePropertyW(set, &data, &key, &type, nullptr, 0, &required, 0);
    std::printf("  property size %d error=%lu type=%lu required=%lu\n", ok, U(GetLastError()),
                U(type), U(required));
    // Two spare zero bytes keep the vector non-empty even if required is 0. The whole vector is
    // printed, so a write past the value would show at the end.
    std::vector<BYTE> value(required + 2, 0);
    ok = SetupDiGetDevicePropertyW(set, &data, &key, &type, value.data(),
                                   static_cast<DWORD>(value.size()), &required, 0);
    std::printf("  property %d type=%lu value=%s\n", ok, U(type), Hex(value.data(), value.size()).c_str());
    // The same set, device and buffer with only the property number changed, so the key alone
    // decides this result.
    key.pid = 999;
    ok = SetupDiGetDevicePropertyW(set, &data, &key, &type, value.data(),
                                   static_cast<DWORD>(value.size()), &required, 0);
    std::printf("  property unknown %d error=%lu\n", ok, U(GetLastError()));
    // Bounds the output: the loop ends after index 9, so at most ten devices are printed.
    if (i > 8) break;
  }
  // Its cbSize stays 0, unlike the records in the loop, to get the answer for a structure of the
  // wrong size.
  SP_DEVINFO_DATA wrong{};
  std::printf("enum device small record %d error=%lu\n", SetupDiEnumDeviceInfo(set, 0, &wrong),
              U(GetLastError()));
  std::printf("destroy %d\n", SetupDiDestroyDeviceInfoList(set));

  // Registering for no source is how this API ends a registration, so no callback is passed.
  std::printf("unregister %lu\n", U(WlanRegisterNotification(h, WLAN_NOTIFICATION_SOURCE_NONE, FALSE,
                                                             nullptr, nullptr, nullptr, nullptr)));
  std::printf("close %lu\n", U(WlanCloseHandle(h, nullptr)));
  // Refused calls do not change the exit code; whoever runs the program has to compare what it
  // printed.
  return 0;
}
