// Peer discovery: starting and cancelling a discovery, the handler of the
// driver's discovery result event, and the discovered-device lists that
// carry the peers found.
#include "DiscoverDevices.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "HandleInfo.h"
#include "core/Bytes.h"
#include "core/DriverEvents.h"
#include "core/HeapObjects.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"

using qel::wlanapi::HeapDelete;
using qel::wlanapi::HeapNew;
using qel::wlanapi::ReadLe32;
using qel::wlanapi::WriteLe32;
using namespace qel::wlanapi::discovery;

namespace {

// Runs one peer discovery at a time per handle and presents the devices found as lists. A start
// goes under the API lock through DiscoverDevices to DiscoveryScanStart, which enables the result
// event and sends the driver command. The result reaches OnDiscoveryResult, which wraps the event
// data in a temporary list, hands it to the stored callback and returns the handle to idle; a
// cancel asks the driver to abort and leaves the ending to that handler. CreateList instead
// fetches a list from the driver into a buffer the list owns. EnumerateList walks both kinds, and
// QelWlanDestroyDiscoveredDeviceList releases both.
constexpr char kSource[] = "DiscoverDevices";
// Call-site numbers the log shows: fixed numbers, never __LINE__.
constexpr int kSiteScanStart = 243;
constexpr int kSiteAbortCommand = 275;
constexpr int kSiteCancel = 282;
constexpr int kSiteListSizeProbe = 536;
constexpr int kSiteListFetch = 563;
constexpr int kSiteListBsscfg = 618;
constexpr DWORD kDiscoverParamsSize = sizeof(QELWLAN_DISCOVER_PARAMS);
constexpr DWORD kDeviceRecordSize = sizeof(QELWLAN_DISCOVERED_DEVICE);
constexpr DWORD kEventMaskLength = 16;
// Events are numbered from the low bit of byte 0: event 94 is byte 94 / 8 = 11, bit 94 % 8 = 6,
// which gives the bit value 0x40.
constexpr DWORD kDiscoveryEventByte = kEventDiscovery / 8;
constexpr BYTE kDiscoveryEventBit = static_cast<BYTE>(1u << (kEventDiscovery % 8));
constexpr DWORD kMacLength = 6;

// Parameter block of the discovery start command.
constexpr DWORD kScanWord = 0x00240180u;
constexpr DWORD kScanMode = 3;
constexpr DWORD kTargetEntryOffset = 36;
// Directly behind the target's six address bytes, which fill 36 to 41.
constexpr DWORD kTargetFlagOffset = 42;

// Driver device entry.
constexpr DWORD kEntryAddressOffset = 16;
constexpr DWORD kEntryRssiOffset = 36;
// Both element offsets count from the start of the entry, not from the end of its fixed part.
constexpr DWORD kEntryBeaconOffset = 76;
constexpr DWORD kEntryBeaconLength = 80;
constexpr DWORD kEntryProbeOffset = 84;
constexpr DWORD kEntryProbeLength = 88;

// Header of the discovery result and of the device list fetch.
constexpr DWORD kResultStatusOffset = 4;
constexpr DWORD kResultCountOffset = 8;
// Counts from the start of the event data, so the header itself is included.
constexpr DWORD kResultFirstEntryOffset = 16;
constexpr DWORD kResultTotalOffset = 20;
constexpr DWORD kListTotalOffset = 4;

// True when [offset, offset + length) lies inside an entry of entryLength.
bool InsideEntry(std::uint64_t offset, std::uint64_t length, std::uint64_t entryLength) {
  // The offset is compared first so that the subtraction cannot go below zero; adding offset and
  // length is avoided for the same reason.
  return offset <= entryLength && length <= entryLength - offset;
}

// The length of the entry at `entry`, when it is well formed and lies within
// `remaining` bytes; 0 otherwise. Computed in 64 bits: two element lengths
// near 2^32 must not wrap into a small entry length.
std::uint64_t CheckedEntryLength(const BYTE* entry, ULONG remaining) {
  // The length fields sit inside the fixed part, so they may be read only once 96 bytes are known
  // to be there.
  if (remaining < kEntryFixedLength) return 0;
  const std::uint64_t beaconLength = ReadLe32(entry + kEntryBeaconLength);
  const std::uint64_t probeLength = ReadLe32(entry + kEntryProbeLength);
  // Beacon elements of 100 bytes and probe elements of 50 give 96 + 100 + 50 = 246; with 200 bytes
  // remaining the entry is refused. A valid length is at least 96, which leaves 0 free to mean
  // malformed.
  const std::uint64_t length = kEntryFixedLength + beaconLength + probeLength;
  if (length > remaining) return 0;
  if (!InsideEntry(ReadLe32(entry + kEntryBeaconOffset), beaconLength, length) ||
      !InsideEntry(ReadLe32(entry + kEntryProbeOffset), probeLength, length)) {
    return 0;
  }
  return length;
}

// Copies no element data: the pointers lead into the list's bytes and last only as long as those
// do. The offsets are used unchecked, so CheckedEntryLength must have accepted the entry first.
// Size is left alone, which lets a caller reuse one record for several calls.
void FillDevice(const BYTE* entry, QELWLAN_DISCOVERED_DEVICE* device) {
  device->Entry = entry;
  device->Address = entry + kEntryAddressOffset;
  device->Rssi = static_cast<int32_t>(ReadLe32(entry + kEntryRssiOffset));
  device->BeaconIes = entry + ReadLe32(entry + kEntryBeaconOffset);
  device->BeaconIesLength = ReadLe32(entry + kEntryBeaconLength);
  device->ProbeResponseIes = entry + ReadLe32(entry + kEntryProbeOffset);
  device->ProbeResponseIesLength = ReadLe32(entry + kEntryProbeLength);
}

// Entries vary in length, so an index is reached by walking. The cursor stays behind the last
// entry read, which makes ascending calls cost one step each. After index 2 the cursor stands at
// 3: asking for 3 goes straight on, while asking for 1 or for 2 again restarts at the first entry.
// BUFOVERFLOW is the normal end of the list.
QELWLAN_STATUS EnumerateList(DeviceListContext* list, QELWLAN_DISCOVERED_DEVICE* device,
                             ULONG index) {
  // A list made from an answer shorter than its header has no first entry.
  if (list->Cursor == nullptr) return QELWLANERR_BUFOVERFLOW;
  if (index < list->CursorIndex) {
    list->Cursor = list->FirstEntry;
    list->RemainingLength = list->TotalLength;
    list->CursorIndex = 0;
  }
  while (list->RemainingLength >= kEntryFixedLength) {
    // A malformed entry ends the list, as a too long one does.
    const std::uint64_t length = CheckedEntryLength(list->Cursor, list->RemainingLength);
    if (length == 0) return QELWLANERR_BUFOVERFLOW;
    const bool found = list->CursorIndex == index;
    if (found) FillDevice(list->Cursor, device);
    // The cast loses nothing, since an accepted length is no greater than RemainingLength. The
    // three cursor fields must move together, also for the entry just found, or the next call
    // would start from a wrong position.
    list->RemainingLength -= static_cast<ULONG>(length);
    list->CursorIndex += 1;
    list->Cursor += length;
    if (found) return QELWLANERR_OK;
  }
  return QELWLANERR_BUFOVERFLOW;
}

// Asks the driver twice, first for the size and then for the data, both with the bsscfg index read
// from "p2p_dev". On success the caller owns the list and its buffer; the failure paths after the
// allocation free the buffer before returning.
QELWLAN_STATUS CreateList(QELWLAN_HANDLE handle, QELWLAN_DISCOVERED_DEVICE_LIST* out) {
  if (handle == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  if (out == nullptr) return QELWLANERR_NULL;
  InterfaceEntry* entry = ToHandleContext(handle)->Entry;

  BYTE bsscfg[4] = {};
  LONG result = IovarGet(entry, "p2p_dev", bsscfg, sizeof(bsscfg));
  if (result != kTransportOk) return DecodeDriverResult(kSource, kSiteListBsscfg, result);
  const DWORD bsscfgIndex = ReadLe32(bsscfg);

  // Size probe: the driver refuses for lack of room and names what it needs.
  DWORD needed = 0;
  result = IhvCommandQuery(entry, kListFetchCommand, bsscfgIndex, nullptr, &needed);
  if (result != kTransportNoRoom) return DecodeDriverResult(kSource, kSiteListSizeProbe, result);
  if (needed == 0) return QELWLANERR_BADSTATE;

  auto* answer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
  if (answer == nullptr) return QELWLANERR_MEM;
  DWORD received = needed;
  result = IhvCommandQuery(entry, kListFetchCommand, bsscfgIndex, answer, &received);
  if (result != kTransportOk) {
    // Decoded first: the decoder reads the last error that the free may change.
    const QELWLAN_STATUS status = DecodeDriverResult(kSource, kSiteListFetch, result);
    HeapFree(GetProcessHeap(), 0, answer);
    return status;
  }

  DeviceListContext* list = HeapNew<DeviceListContext>();
  if (list == nullptr) {
    HeapFree(GetProcessHeap(), 0, answer);
    return QELWLANERR_MEM;
  }
  list->OwnedBuffer = answer;
  // Keeps the length arithmetic below within the allocated bytes, whatever length the driver
  // reports.
  if (received > needed) received = needed;
  // A shorter answer still yields a list, but one whose fields stay zero, so its enumeration ends
  // at once.
  if (received >= kListHeaderLength) {
    // The header's total is the driver's claim; the entries end where the
    // received bytes end.
    const DWORD available = received - kListHeaderLength;
    const DWORD total = ReadLe32(answer + kListTotalOffset);
    list->FirstEntry = answer + kListHeaderLength;
    list->Cursor = list->FirstEntry;
    // With 212 bytes received, 200 are available: a claimed total of 500 is cut to 200, while a
    // claim of 150 is kept.
    list->TotalLength = total < available ? total : available;
    list->RemainingLength = list->TotalLength;
  }
  *out = ToPublicList(list);
  return QELWLANERR_OK;
}

// Must run under the API lock. The callback is stored only after the driver accepted the command,
// and the result handler runs under the same lock, so it cannot see the handle before these fields
// are set. A failed start leaves the handle idle and its callback fields unchanged.
QELWLAN_STATUS DiscoverDevices(QELWLAN_HANDLE handle, const QELWLAN_DISCOVER_PARAMS* params) {
  if (handle == nullptr || params == nullptr) return QELWLANERR_NULL;
  if (IsNdp2pActive(handle)) return QELWLANERR_INTERFACE_IN_USE;
  if (params->Size != kDiscoverParamsSize) return QELWLANERR_ARG;
  if (params->Callback == nullptr) return QELWLANERR_NULL;
  HandleContext* context = ToHandleContext(handle);
  if (context->DiscoveryState != DiscoveryIdle) return QELWLANERR_BADSTATE;
  const QELWLAN_STATUS status =
      DiscoveryScanStart(context->Entry, params->TargetDevice, params->TimeoutMs);
  if (status == QELWLANERR_OK) {
    context->DiscoveryCallback = params->Callback;
    context->DiscoveryContext = params->Context;
    context->DiscoveryState = DiscoveryRunning;
  }
  return status;
}

// Does not end the discovery itself: the handle stays busy until the result event arrives, and
// only then is the callback told of the abort. The returned status is that of the "p2p_dev" read,
// so a refused abort command is logged but not returned.
QELWLAN_STATUS CancelDiscovery(QELWLAN_HANDLE handle) {
  if (handle == nullptr) return QELWLANERR_ARG;
  HandleContext* context = ToHandleContext(handle);
  if (context->DiscoveryState == DiscoveryIdle) return QELWLANERR_BADSTATE;
  BYTE bsscfg[4] = {};
  LONG result = IovarGet(context->Entry, "p2p_dev", bsscfg, sizeof(bsscfg));
  if (result == kTransportOk) {
    const LONG abort = IhvCommand(context->Entry, kAbortCommand, ReadLe32(bsscfg), nullptr, 0);
    if (abort == kTransportOk) {
      // OnDiscoveryResult turns this state into the ABORT status. After a refused abort the state
      // stays as it was, and the result is reported as an ordinary one.
      context->DiscoveryState = DiscoveryAbortRequested;
    } else {
      // The discovery still ends by itself and reports its devices.
      LogMessage(TEXT("Discovery abort request failed (non-fatal) with %d!\n"), abort);
      static_cast<void>(DecodeDriverResult(kSource, kSiteAbortCommand, abort));
    }
  }
  return DecodeDriverResult(kSource, kSiteCancel, result);
}

// The list over a result event's data, or null when the result carries no
// devices or its entries would lie outside the data.
DeviceListContext* WrapResult(const DriverEvent& event) {
  if (event.Data == nullptr || event.DataLength < kResultHeaderLength) return nullptr;
  const BYTE* header = event.Data;
  // The count serves only as a test for zero; enumeration is bounded by bytes, not by this number.
  if (ReadLe32(header + kResultStatusOffset) != 0 || ReadLe32(header + kResultCountOffset) == 0) {
    return nullptr;
  }
  const ULONG first = ReadLe32(header + kResultFirstEntryOffset);
  const ULONG total = ReadLe32(header + kResultTotalOffset);
  // With 300 bytes of data and entries from 24, a total of 276 fits and 277 is refused. Testing
  // first on its own keeps the subtraction from wrapping.
  if (first > event.DataLength || total > event.DataLength - first) return nullptr;
  // OwnedBuffer stays null because the bytes belong to the event; destroying the list then frees
  // the context alone.
  DeviceListContext* list = HeapNew<DeviceListContext>();
  if (list == nullptr) return nullptr;
  list->FirstEntry = header + first;
  list->Cursor = list->FirstEntry;
  list->TotalLength = total;
  list->RemainingLength = total;
  return list;
}

}  // namespace

// Each step runs only if the one before succeeded, and the single decode at the end reports
// whichever failed. The event is enabled before the start command so that the result is not
// missed.
QELWLAN_STATUS DiscoveryScanStart(InterfaceEntry* entry, const BYTE* targetDevice,
                                  DWORD timeoutMs) {
  BYTE bsscfg[4] = {};
  LONG result = IovarGet(entry, "p2p_dev", bsscfg, sizeof(bsscfg));
  if (result == kTransportOk) {
    BYTE mask[kEventMaskLength] = {};
    result = IovarGet(entry, "event_msgs", mask, sizeof(mask));
    if (result == kTransportOk) {
      // The mask is read, changed and written back whole, so events enabled for other uses stay
      // enabled.
      mask[kDiscoveryEventByte] = static_cast<BYTE>(mask[kDiscoveryEventByte] | kDiscoveryEventBit);
      BYTE work[kIovarSetBufferLength];
      result = IovarSet(entry, "event_msgs", mask, sizeof(mask), work);
    }
  }
  if (result == kTransportOk) {
    LogMessage(TEXT("_DiscoveryScanStart timeout_millis=%d"), timeoutMs);
    BYTE block[kParamBlockLength] = {};
    WriteLe32(block + 0, kScanWord);
    WriteLe32(block + 4, kScanMode);
    WriteLe32(block + 8, kScanMode);
    WriteLe32(block + 12, timeoutMs);
    // Without a target the block stays zero from byte 16 on.
    if (targetDevice != nullptr) {
      LogMessage(TEXT("_DiscoveryScanStart for target_device - %02x:%02x:%02x:%02x:%02x:%02x"),
                 targetDevice[0], targetDevice[1], targetDevice[2], targetDevice[3],
                 targetDevice[4], targetDevice[5]);
      WriteLe32(block + 16, kTargetEntryOffset);
      WriteLe32(block + 20, 1);
      std::memcpy(block + kTargetEntryOffset, targetDevice, kMacLength);
      block[kTargetFlagOffset] = 1;
    }
    result = IhvCommand(entry, kStartCommand, ReadLe32(bsscfg), block, sizeof(block));
  }
  return DecodeDriverResult(kSource, kSiteScanStart, result);
}

// Index 0 is fetched before the loop to tell an empty list apart; each pass then logs a record and
// fetches the next. The last fetch fails by design, so a dump ends with a logged enumeration
// failure. It leaves the cursor at the end, and a later request for index 0 rewinds it.
void DumpDiscoveredDevices(QELWLAN_DISCOVERED_DEVICE_LIST list) {
  LogMessage(TEXT("Dumping discovered devices..."));
  QELWLAN_DISCOVERED_DEVICE device{};
  device.Size = kDeviceRecordSize;
  if (list == nullptr || QelWlanDiscoveredDeviceListEnum(list, &device, 0) != QELWLANERR_OK) {
    LogMessage(TEXT("No devices discovered\n"));
    return;
  }
  for (uint32_t index = 1;; ++index) {
    const BYTE* a = device.Address;
    LogMessage(TEXT("%02x:%02x:%02x:%02x:%02x:%02x bcn:%d prb:%d (bytes) rssi:%ld\n"), a[0], a[1],
               a[2], a[3], a[4], a[5], device.BeaconIesLength, device.ProbeResponseIesLength,
               device.Rssi);
    if (QelWlanDiscoveredDeviceListEnum(list, &device, index) != QELWLANERR_OK) return;
  }
}

void OnDiscoveryResult(HandleContext* context, DriverEvent* event) {
  if (context == nullptr || event == nullptr) return;
  if (context->DiscoveryState == DiscoveryIdle || event->Type != kResultSubtype) return;

  // Null when there is nothing to enumerate; the callback is still called, with a null DeviceList,
  // and the status does not depend on it.
  DeviceListContext* list = WrapResult(*event);
  QELWLAN_DISCOVERY_RESULT result{};
  result.DeviceList = ToPublicList(list);
  result.Status =
      context->DiscoveryState == DiscoveryAbortRequested ? QELWLANERR_ABORT : QELWLANERR_OK;
  DumpDiscoveredDevices(result.DeviceList);
  if (context->DiscoveryCallback != nullptr) {
    // The list lives only for this call: the callback must copy what it wants to keep and must not
    // destroy the list. The state is not yet idle here, so a new start is refused until the
    // handler has finished.
    context->DiscoveryCallback(context->DiscoveryContext, &result);
  }
  if (list != nullptr) QelWlanDestroyDiscoveredDeviceList(ToPublicList(list));
  context->DiscoveryCallback = nullptr;
  context->DiscoveryContext = nullptr;
  context->DiscoveryState = DiscoveryIdle;
}

namespace {
constexpr DriverEventHandler kDiscoveryEventRows[] = {{kEventDiscovery, true, OnDiscoveryResult}};
}  // namespace

// DriverEventHandlers.cpp puts this table in the dispatcher's list. The extern declaration in the
// header gives the const object the external linkage that needs.
const DriverEventHandlerTable DiscoveryEventHandlers = {kDiscoveryEventRows,
                                                        std::size(kDiscoveryEventRows)};

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanCreateDiscoveredDeviceList(
    QELWLAN_HANDLE Handle, void* Reserved, QELWLAN_DISCOVERED_DEVICE_LIST* List) {
  static_cast<void>(Reserved);
  LogMessage(TEXT("QelWlanCreateDiscoveredDeviceList\n"));
  const QELWLAN_STATUS status = CreateList(Handle, List);
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanCreateDiscoveredDeviceList failed, error=%s\n"), StatusName(status));
  }
  return status;
}

// Device->Size must be set before the call. On failure the record is not written.
extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDiscoveredDeviceListEnum(
    QELWLAN_DISCOVERED_DEVICE_LIST List, QELWLAN_DISCOVERED_DEVICE* Device, uint32_t Index) {
  LogMessage(TEXT("QelWlanDiscoveredDeviceListEnum\n"));
  QELWLAN_STATUS status = QELWLANERR_OK;
  if (List == nullptr || Device == nullptr) {
    status = QELWLANERR_NULL;
  } else if (Device->Size != kDeviceRecordSize) {
    status = QELWLANERR_ARG;
  } else {
    status = EnumerateList(ToDeviceListContext(List), Device, Index);
  }
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanDiscoveredDeviceListEnum failed, error=%s\n"), StatusName(status));
  }
  return status;
}

// Ends the life of the pointers that enumeration placed in device records, since they lead into
// the buffer freed here.
extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanDestroyDiscoveredDeviceList(QELWLAN_DISCOVERED_DEVICE_LIST List) {
  LogMessage(TEXT("QelWlanDestroyDiscoveredDeviceList\n"));
  if (List == nullptr) {
    LogMessage(TEXT("QelWlanDestroyDiscoveredDeviceList failed, error=%s\n"),
               StatusName(QELWLANERR_NULL));
    return QELWLANERR_NULL;
  }
  DeviceListContext* list = ToDeviceListContext(List);
  if (list->OwnedBuffer != nullptr) HeapFree(GetProcessHeap(), 0, list->OwnedBuffer);
  HeapDelete(list);
  return QELWLANERR_OK;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanDiscoverDevices(QELWLAN_HANDLE Handle, QELWLAN_DISCOVER_PARAMS* Params) {
  LogMessage(TEXT("QelWlanDiscoverDevices\n"));
  QELWLAN_STATUS status = QELWLANERR_OK;
  {
    // Covers the state check and the state change together, so two starts cannot both find the
    // handle idle.
    ApiLockGuard lock;
    status = DiscoverDevices(Handle, Params);
  }
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanDiscoverDevices failed, error=%s\n"), StatusName(status));
  }
  return status;
}

extern "C" QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDiscoverDevicesCancel(QELWLAN_HANDLE Handle) {
  LogMessage(TEXT("QelWlanDiscoverDevicesCancel\n"));
  QELWLAN_STATUS status = QELWLANERR_OK;
  {
    ApiLockGuard lock;
    status = CancelDiscovery(Handle);
  }
  if (status != QELWLANERR_OK) {
    LogMessage(TEXT("QelWlanDiscoverDevicesCancel failed, error=%s\n"), StatusName(status));
  }
  return status;
}
