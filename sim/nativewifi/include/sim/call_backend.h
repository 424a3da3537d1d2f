// The seam between a program's Native Wi-Fi, IP Helper and SetupAPI calls
// and what answers them: one interface with one implementation per way of
// answering, picked once per process (the shape of a table of access
// methods). The platform's stand-ins (sim/nativewifi/src/standins.cpp) do
// nothing but call the backend of their process:
//
//   EmbeddedBackend  the world of this process answers, and traces every call
//                    (also what the shared service calls for its programs);
//   RemoteBackend    the shared service answers over its socket
//                    (sim/client's channel and calls); it traces there.
//
// Every method has the parameters, result and last error of the call it
// is named after (docs/sim-api.md).
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"

namespace qel::sim {

class World;

class CallBackend {
 public:
  virtual ~CallBackend() = default;

  virtual DWORD WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion,
                               PHANDLE clientHandle) = 0;
  virtual DWORD WlanCloseHandle(HANDLE clientHandle, PVOID reserved) = 0;
  virtual DWORD WlanRegisterNotification(HANDLE clientHandle, DWORD source, BOOL ignoreDuplicate,
                                         WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                                         PVOID reserved, PDWORD previousSource) = 0;
  virtual DWORD WlanIhvControl(HANDLE clientHandle, const GUID* interfaceGuid,
                               WLAN_IHV_CONTROL_TYPE type, DWORD inSize, PVOID in,
                               DWORD outSize, PVOID out, PDWORD bytesReturned) = 0;
  virtual DWORD WlanEnumInterfaces(HANDLE clientHandle, PVOID reserved,
                                   PWLAN_INTERFACE_INFO_LIST* list) = 0;
  virtual PVOID WlanAllocateMemory(DWORD size) = 0;
  virtual void WlanFreeMemory(PVOID block) = 0;

  virtual ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved,
                                     PIP_ADAPTER_ADDRESSES buffer, PULONG size) = 0;

  virtual HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator,
                                        DWORD flags) = 0;
  virtual BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) = 0;
  virtual BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA data,
                                         const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                         DWORD bufferSize, PDWORD requiredSize, DWORD flags) = 0;
  virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
};

// The backend of this process, picked on its first call and kept: the
// shared service's when sim/client's choice found one (docs/sim-service.md
// says in which order it looks), else the embedded world's. On Windows the
// world is always embedded.
CallBackend& ProcessBackend();

// The world's own answers to the calls, each traced, with the world's fault
// rules; what a program with an embedded world reaches through the
// stand-ins, and what the shared service calls directly for its programs.
class EmbeddedBackend final : public CallBackend {
 public:
  explicit EmbeddedBackend(World& world) : world_(world) {}

  DWORD WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiatedVersion,
                       PHANDLE clientHandle) override;
  DWORD WlanCloseHandle(HANDLE clientHandle, PVOID reserved) override;
  DWORD WlanRegisterNotification(HANDLE clientHandle, DWORD source, BOOL ignoreDuplicate,
                                 WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                                 PVOID reserved, PDWORD previousSource) override;
  DWORD WlanIhvControl(HANDLE clientHandle, const GUID* interfaceGuid, WLAN_IHV_CONTROL_TYPE type,
                       DWORD inSize, PVOID in, DWORD outSize, PVOID out,
                       PDWORD bytesReturned) override;
  DWORD WlanEnumInterfaces(HANDLE clientHandle, PVOID reserved,
                           PWLAN_INTERFACE_INFO_LIST* list) override;
  PVOID WlanAllocateMemory(DWORD size) override;
  void WlanFreeMemory(PVOID block) override;
  ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved,
                             PIP_ADAPTER_ADDRESSES buffer, PULONG size) override;
  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, DWORD flags) override;
  BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) override;
  BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, const DEVPROPKEY* key,
                                 DEVPROPTYPE* type, PBYTE buffer, DWORD bufferSize,
                                 PDWORD requiredSize, DWORD flags) override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;

  // A close or an unregistration made from inside a notification callback
  // (`note`: that call's own trace note): traced with ERROR_POSSIBLE_DEADLOCK
  // and the note inside_callback=never_returns, as Windows never returns
  // from it. The caller then stops its program.
  void TraceNeverReturns(const char* call, std::uint64_t handle, const std::string& note);
  // The close of a handle whose program ended without closing it: whatever
  // the fault rules say, traced with the note program_ended. Returns once no
  // callback of the handle runs; false when the handle was not open.
  bool DropEndedClient(HANDLE clientHandle);

  World& GetWorld() { return world_; }

 private:
  World& world_;
};

// The embedded backend of this process's world (World::Instance()).
EmbeddedBackend& WorldBackend();

// The trace note of WlanRegisterNotification, also written by a program
// whose unregistration from inside a callback never returns.
std::string RegistrationNote(DWORD source, BOOL ignoreDuplicate,
                             WLAN_NOTIFICATION_CALLBACK callback);

}  // namespace qel::sim
