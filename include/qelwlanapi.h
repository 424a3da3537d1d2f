/*
 * qelwlanapi: a flat, handle-based C interface for Wi-Fi Direct and Wi-Fi
 * Display work on the adapter. Every export returns a QELWLAN_STATUS and never
 * throws. The header compiles as C (C11) and as C++.
 */
#ifndef QELWLANAPI_H
#define QELWLANAPI_H

#include <stddef.h>
#include <stdint.h>

/* Wide text (the interface GUID text of QelWlanOpen) is UTF-16 on every
 * platform: QELWLAN_WCHAR is wchar_t on Windows, char16_t elsewhere.
 * QELWLAN_TEXT("...") makes a literal of that type where the language has
 * one (a plain L"..." is UTF-16 on Windows only):
 *   QelWlanOpen(QELWLAN_TEXT("{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"), &handle);
 * It exists on Windows with any C or C++ compiler, and elsewhere in C++11
 * and later and in C11 and later (u"..." literals, <uchar.h>). C99 has no
 * UTF-16 literals: there QELWLAN_TEXT is not defined, QELWLAN_WCHAR is
 * uint_least16_t, and the client builds the text from ASCII, one unit per
 * character (a GUID is ASCII):
 *   static const char guid[] = "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
 *   QELWLAN_WCHAR text[sizeof guid];
 *   size_t i;
 *   for (i = 0; i < sizeof guid; ++i) text[i] = (QELWLAN_WCHAR)(unsigned char)guid[i];
 *   QelWlanOpen(text, &handle); */
#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t QELWLAN_WCHAR;
#define QELWLAN_TEXT(text) L##text
#elif defined(__cplusplus)
typedef char16_t QELWLAN_WCHAR;
#define QELWLAN_TEXT(text) u##text
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__APPLE__)
#include <uchar.h>
typedef char16_t QELWLAN_WCHAR;
#define QELWLAN_TEXT(text) u##text
#else
/* Without char16_t the caller builds the UTF-16 text as an array of units. */
typedef uint_least16_t QELWLAN_WCHAR;
#endif

#if defined(_WIN32)
/* Exports come from the module definition file with their fixed ordinals. */
#define QELWLAN_API
#define QELWLAN_CALL __stdcall
#else
#define QELWLAN_API __attribute__((visibility("default")))
#define QELWLAN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: every export returns one of these 19 values. */
typedef uint32_t QELWLAN_STATUS;

#define QELWLANERR_OK 0u
#define QELWLANERR_WL 1u
#define QELWLANERR_PRIVILEGE 2u
#define QELWLANERR_DEVICE 3u
#define QELWLANERR_NULL 4u
#define QELWLANERR_MEM 5u
#define QELWLANERR_ARG 6u
#define QELWLANERR_BUFTOOLONG 7u
#define QELWLANERR_BUFOVERFLOW 8u
#define QELWLANERR_NORESOURCE 9u
#define QELWLANERR_INIT 10u
#define QELWLANERR_UNSUPPORTED 11u
#define QELWLANERR_BADSTATE 12u
#define QELWLANERR_TIMEOUT 13u
#define QELWLANERR_ABORT 14u
#define QELWLANERR_FC 15u
#define QELWLANERR_FT 16u
#define QELWLANERR_DATA 17u
#define QELWLANERR_INTERFACE_IN_USE 18u
#define QELWLANERR_COUNT 19u

/* The interface version this header describes. */
#define QELWLAN_VERSION_1 1u

/* A handle on one wireless interface, from QelWlanOpen to QelWlanClose. */
typedef struct QELWLAN_HANDLE__* QELWLAN_HANDLE;

/* A read-only list of discovered peer devices. A list from
 * QelWlanCreateDiscoveredDeviceList is the caller's until it passes it to
 * QelWlanDestroyDiscoveredDeviceList; the list in a discovery result is the
 * library's (see QELWLAN_DISCOVERY_RESULT). A list keeps an enumeration cursor,
 * so one thread at a time uses it. */
typedef struct QELWLAN_DISCOVERED_DEVICE_LIST__* QELWLAN_DISCOVERED_DEVICE_LIST;

/* Handed to a discovery callback. The record and DeviceList belong to the
 * library and live only while the callback runs: copy what you need (addresses,
 * element bytes) inside the callback, and never destroy DeviceList yourself. */
typedef struct QELWLAN_DISCOVERY_RESULT {
  /* The devices found; null when the driver reported none, reported a failed
   * discovery, or no memory could be had for the list. */
  QELWLAN_DISCOVERED_DEVICE_LIST DeviceList;
  /* QELWLANERR_ABORT when the discovery was cancelled, else QELWLANERR_OK. */
  QELWLAN_STATUS Status;
} QELWLAN_DISCOVERY_RESULT;

/* Discovery and frame callbacks run on the thread that delivers the driver's
 * events (never a thread of the caller), with the library's API lock held:
 * other threads that start or cancel a discovery or register for frames wait
 * until the callback returns. The lock is re-entrant, so a callback may call
 * the library, including QelWlanDiscoverDevicesCancel and QelWlanClose of its
 * own handle. Such a close returns QELWLANERR_OK at once and no callback of
 * the handle follows it; what the callback was handed stays valid until it
 * returns. The handle itself goes after that: the library ends the interface's
 * event registration and Native Wi-Fi client on a thread of its own (those
 * calls wait for the callback, so they cannot be made inside it), and the
 * interface may be opened again right away. QelWlanDeinitialize waits for
 * such tear-downs, except when it is itself called inside a callback: call it
 * once more from outside the callbacks before unloading the library.
 * A discovery started from inside its own completion callback gets
 * QELWLANERR_BADSTATE: the handle is idle only after it returns. Return
 * values of callbacks are ignored. */
typedef void(QELWLAN_CALL* QELWLAN_DISCOVERY_CALLBACK)(void* Context,
                                                       QELWLAN_DISCOVERY_RESULT* Result);

/* What QelWlanHandleInfo reports. The caller sets Size to at least
 * sizeof(QELWLAN_HANDLE_INFO) (264): 0 gives QELWLANERR_ARG, 1 to 263
 * QELWLANERR_UNSUPPORTED, and a larger Size is accepted (only the first 264
 * bytes are written). */
#define QELWLAN_DI_P2P 0x00000001u /* the adapter supports peer-to-peer operation */
typedef struct QELWLAN_HANDLE_INFO {
  uint32_t Size;
  uint32_t Flags;     /* QELWLAN_DI_P2P or 0 */
  char Version[256];  /* driver version text; not terminated when it fills all 256 bytes */
} QELWLAN_HANDLE_INFO;

/* One device of a discovered-device list. The caller sets Size to exactly
 * sizeof(QELWLAN_DISCOVERED_DEVICE) (64; anything else gives QELWLANERR_ARG);
 * the library fills the rest. The pointers point into the list and stay valid
 * until the list is destroyed (for the list of a discovery callback: until the
 * callback returns). */
typedef struct QELWLAN_DISCOVERED_DEVICE {
  uint32_t Size;
  const uint8_t* Entry;   /* the driver's whole device entry */
  const uint8_t* Address; /* 6 bytes */
  int32_t Rssi;
  const uint8_t* BeaconIes;
  uint32_t BeaconIesLength;
  const uint8_t* ProbeResponseIes;
  uint32_t ProbeResponseIesLength;
} QELWLAN_DISCOVERED_DEVICE;

/* A discovery request. Size must be exactly sizeof(QELWLAN_DISCOVER_PARAMS)
 * (40); Callback must not be null. TargetDevice is read during the call only.
 * TimeoutMs goes to the driver unchanged (0 is not refused). Callback runs
 * once, when the driver reports the discovery's end (see
 * QELWLAN_DISCOVERY_CALLBACK for its thread and lock), with Context. */
typedef struct QELWLAN_DISCOVER_PARAMS {
  uint32_t Size;
  const uint8_t* TargetDevice; /* 6-byte P2P device address, or null */
  QELWLAN_DISCOVERY_CALLBACK Callback;
  void* Context;
  uint32_t TimeoutMs;
} QELWLAN_DISCOVER_PARAMS;

/* Handed to a frame callback (thread and lock as for
 * QELWLAN_DISCOVERY_CALLBACK); it and everything it points to live only while
 * the callback runs: copy what is needed later. */
typedef struct QELWLAN_FRAME_RX_INFO {
  const uint8_t* Address; /* 6-byte address the driver reported the frame with */
  uint32_t FrameClass;    /* 1 */
  uint32_t FrameFlags;    /* 16: a frame the driver reports as received */
  const uint8_t* Frame;   /* the frame's bytes; null when the driver sent none */
  uint32_t FrameLength;   /* bytes at Frame; 0 when Frame is null */
} QELWLAN_FRAME_RX_INFO;

typedef void(QELWLAN_CALL* QELWLAN_FRAME_RX_CALLBACK)(void* Context, QELWLAN_FRAME_RX_INFO* Info);

/* Frame classes and flags name kinds of frames. Class 1: 0x01 beacon, 0x02
 * probe response, 0x20 association request of a station connected to the
 * adapter, further flags up to the mask 0x37. Class 2: nine further flags
 * (mask 0x1FF). */

/* A list of the information elements one peer sent, from
 * QelWlanCreateIeInfoList until QelWlanDestroyIeInfoList. */
typedef struct QELWLAN_IE_INFO_LIST__* QELWLAN_IE_INFO_LIST;

/* Which element sets a list hands out: the frames of class FrameClass whose
 * flags are in FrameMask. Each flag yields at most one element set per
 * enumeration pass (the first one found). */
typedef struct QELWLAN_IE_FILTER {
  uint32_t FrameClass;
  uint32_t FrameMask;
} QELWLAN_IE_FILTER;

/* The request of QelWlanCreateIeInfoList. Size must be
 * sizeof(QELWLAN_IE_INFO_LIST_PARAMS) (40). Filters (FilterCount entries, of
 * which only the first 16 are used; may be null when FilterCount is 0) and
 * PeerAddress (6 bytes) are read during the call only. DeviceList, when not
 * null, is a discovered-device list to take the peer's beacon and
 * probe-response elements from first; it is enumerated (its cursor moves), and
 * element sets taken from it point into it. */
typedef struct QELWLAN_IE_INFO_LIST_PARAMS {
  uint32_t Size;
  const QELWLAN_IE_FILTER* Filters;
  uint32_t FilterCount;
  const uint8_t* PeerAddress;
  QELWLAN_DISCOVERED_DEVICE_LIST DeviceList;
} QELWLAN_IE_INFO_LIST_PARAMS;

/* One element set: a run of 802.11 elements (id, length, body) that one kind
 * of frame carried. The caller sets Size to sizeof(QELWLAN_IE_INFO) (32); the
 * library fills the rest. Data points into the list (or into the device list
 * it came from) and stays valid until that list is destroyed. */
typedef struct QELWLAN_IE_INFO {
  uint32_t Size;
  uint32_t FrameClass;
  uint32_t FrameFlags; /* all flags of the frame kind the elements came with */
  const uint8_t* Data;
  uint32_t Length;
} QELWLAN_IE_INFO;
/* Retry limits of one access category, for QelWlanApiGetFrameRetryInfo and
 * QelWlanApiSetFrameRetryInfo. The caller sets Size. Depending on the
 * adapter, the two limits are the category's short and long retry limits, or
 * the limits of the category's first and second traffic identifier; a limit
 * that could not be read is -1. */
typedef struct QELWLAN_FRAME_RETRY_INFO {
  uint32_t Size; /* sizeof(QELWLAN_FRAME_RETRY_INFO), 12 */
  int32_t FirstRetryLimit;
  int32_t SecondRetryLimit;
} QELWLAN_FRAME_RETRY_INFO;

/* One vendor-specific element (ID 221) that the adapter adds to the frames it
 * sends as a peer-to-peer device: the frames are FrameClass 1 or 2 with
 * FrameFlags (at least one flag of the class's mask: 0x37 for class 1, 0x1FF
 * for class 2; other bits are dropped). The element's body is Oui followed by
 * Length bytes at Data (Length at most 252; Data null exactly when Length is
 * 0). Arrays of it have a stride of sizeof(QELWLAN_VNDR_IE) (40). */
typedef struct QELWLAN_VNDR_IE {
  uint32_t FrameClass;
  uint32_t FrameFlags;
  uint8_t Reserved[6]; /* not read */
  uint8_t Oui[3];
  const uint8_t* Data;
  uint32_t Length;
} QELWLAN_VNDR_IE;

/* Life cycle (ordinals 1 to 4).
 * QelWlanInitialize takes Version QELWLAN_VERSION_1 (anything else gives
 * QELWLANERR_UNSUPPORTED) and stores the version the library speaks in
 * *NegotiatedVersion when that is not null; a second call without
 * QelWlanDeinitialize gives QELWLANERR_INIT. QelWlanOpen takes the interface
 * GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as UTF-16
 * text (QELWLAN_TEXT), and writes *Handle only on success; one handle at a
 * time per interface (a second open gives QELWLANERR_NORESOURCE). Close and
 * Deinitialize always return QELWLANERR_OK; a handle closed after
 * QelWlanDeinitialize keeps its interface until the next initialise, whose
 * first open of that interface gives QELWLANERR_NORESOURCE and frees it.
 * QelWlanDeinitialize also waits until the handles closed from callbacks are
 * torn down (see QELWLAN_DISCOVERY_CALLBACK); once a deinitialise made outside
 * the callbacks has returned, no thread of the library runs any more.
 * These four calls take no lock: do not run them at the same time as each
 * other, nor close a handle that another thread still uses. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanInitialize(uint32_t Version,
                                                          uint32_t* NegotiatedVersion);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDeinitialize(void);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanOpen(const QELWLAN_WCHAR* InterfaceGuidText,
                                                    QELWLAN_HANDLE* Handle);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanClose(QELWLAN_HANDLE Handle);

/* Handle information and adapter identification (ordinals 5 and 27).
 * QelWlanHandleInfo fills Version with the driver's version text and sets
 * QELWLAN_DI_P2P in Flags when the driver supports peer-to-peer operation;
 * QELWLANERR_INTERFACE_IN_USE when another component holds the interface.
 * QelWlanGetBsscfgIdxFromGuid takes narrow GUID text in any of the forms
 * "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", "{XXXXXXXX-...}" or a longer text
 * (such as a device path) in which the braced GUID stands; it sets
 * *BsscfgIndex to 0xFFFFFFFF first and to the interface's bsscfg index on
 * success. Text that holds no GUID gives QELWLANERR_ARG, an interface the
 * system does not list QELWLANERR_NORESOURCE. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanHandleInfo(QELWLAN_HANDLE Handle,
                                                          QELWLAN_HANDLE_INFO* Info);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetBsscfgIdxFromGuid(QELWLAN_HANDLE Handle,
                                                                    const char* GuidText,
                                                                    uint32_t* BsscfgIndex);

/* Discovered-device lists (ordinals 6 to 8).
 * QelWlanCreateDiscoveredDeviceList fetches the driver's latest discovery
 * result into a new list in *List (written only on success); Reserved is
 * ignored (pass null). QelWlanDiscoveredDeviceListEnum fills *Device with
 * the device at Index, counted from 0: rising indices continue from the
 * list's cursor, a lower one starts over from the first device, and an index
 * past the last device gives QELWLANERR_BUFOVERFLOW, the ordinary end of a
 * list (a failed call leaves *Device untouched). */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanCreateDiscoveredDeviceList(
    QELWLAN_HANDLE Handle, void* Reserved, QELWLAN_DISCOVERED_DEVICE_LIST* List);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDiscoveredDeviceListEnum(
    QELWLAN_DISCOVERED_DEVICE_LIST List, QELWLAN_DISCOVERED_DEVICE* Device, uint32_t Index);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL
QelWlanDestroyDiscoveredDeviceList(QELWLAN_DISCOVERED_DEVICE_LIST List);

/* Peer discovery (ordinals 9 and 10). One discovery per handle at a time:
 * QelWlanDiscoverDevices returns once the driver has accepted the request
 * (QELWLANERR_BADSTATE while one runs or awaits its result); on
 * QELWLANERR_OK the callback follows exactly once, when the driver reports
 * the end of the discovery, and on any other code never. The library keeps
 * no timer of its own: if the adapter is removed or the Native Wi-Fi service
 * stops before the driver reports the end, no callback comes and the handle
 * stays busy. A program that learns that its adapter or the service went
 * away must not wait for the callback: it cancels (QelWlanDiscoverDevicesCancel,
 * which then returns the failure of the request it could not send) and
 * closes the handle; no callback follows QelWlanClose.
 * QelWlanDiscoverDevicesCancel asks the driver to stop early; the callback
 * still comes, with QELWLANERR_ABORT (QELWLANERR_BADSTATE when none runs). */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDiscoverDevices(QELWLAN_HANDLE Handle,
                                                               QELWLAN_DISCOVER_PARAMS* Params);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDiscoverDevicesCancel(QELWLAN_HANDLE Handle);

/* Information element lists (ordinals 12 to 14). No lock is taken: a list is
 * used by one thread at a time (its enumeration cursor lives in it).
 *
 * QelWlanCreateIeInfoList fetches the elements that the adapter's service
 * keeps for Params->PeerAddress and writes a new list to *List (only on
 * QELWLANERR_OK). QELWLANERR_BADSTATE: the service holds no elements for the
 * peer. QelWlanGetIeInfoListEnum fills *Info (Info->Size 32) with the element
 * set numbered Index (from 0) among those the filters want, device-list sets
 * first; QELWLANERR_BUFOVERFLOW is the end of the list. Rising indices go on
 * from where the last call stopped; a lower index walks again from the start.
 * QelWlanDestroyIeInfoList frees the list (QELWLANERR_ARG for null). */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanCreateIeInfoList(
    QELWLAN_HANDLE Handle, const QELWLAN_IE_INFO_LIST_PARAMS* Params, QELWLAN_IE_INFO_LIST* List);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetIeInfoListEnum(QELWLAN_IE_INFO_LIST List,
                                                                 QELWLAN_IE_INFO* Info,
                                                                 uint32_t Index);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDestroyIeInfoList(QELWLAN_IE_INFO_LIST List);
/* Received frames (ordinal 16). Registers Callback to receive, with Context,
 * every frame that the adapter's driver reports on the handle's interface
 * from now on; a second registration replaces the first. The call switches
 * frame reports on in the driver, which stay on for the interface.
 * A null Callback removes the registration (the driver may still report
 * frames; they are dropped). The callback runs on Native Wi-Fi's notification
 * thread, never on the caller's, one frame at a time; while it runs the
 * library's API lock is held, so it may call the library again, but other
 * threads that call RegisterForFrameRxNotifications or the discovery
 * operations wait until it returns.
 * Returns QELWLANERR_OK; QELWLANERR_NULL for a null Handle;
 * QELWLANERR_INTERFACE_IN_USE while the interface is in use elsewhere
 * (registration and removal alike); QELWLANERR_DEVICE when the driver could
 * not switch frame reports on. On a failure the earlier registration stays. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL RegisterForFrameRxNotifications(
    QELWLAN_HANDLE Handle, QELWLAN_FRAME_RX_CALLBACK Callback, void* Context);
/* Frame retry limits (ordinals 17 to 20) of one access category: 0 best
 * effort, 1 background, 2 video, 3 voice (another index gives
 * QELWLANERR_UNSUPPORTED). All four refuse with QELWLANERR_INTERFACE_IN_USE
 * while the interface is in use. They run on the caller's thread.
 *
 * The restore blob is opaque and belongs to the caller: get it before changing
 * the limits, keep it, and hand it back for the same category to put the
 * earlier limits back. Its size depends on the adapter: call
 * QelWlanApiGetFrameRetryRestoreBlob with a null Blob to learn it. Once the
 * handle and size pointer are valid and the interface is not in use,
 * *BlobSize receives that size, whatever the result; a smaller buffer gives
 * QELWLANERR_BUFOVERFLOW and is not written. A blob of the wrong kind (or a
 * size below the needed one) gives QELWLANERR_ARG, one made for another
 * category QELWLANERR_DATA where the adapter can tell; neither changes
 * anything.
 *
 * QelWlanApiSetFrameRetryInfo applies one limit: FirstRetryLimit and
 * SecondRetryLimit must be equal and within 0 to 255 (else QELWLANERR_ARG,
 * before the adapter is asked). A set that fails midway may have changed some
 * limits already: nothing is rolled back. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiGetFrameRetryRestoreBlob(QELWLAN_HANDLE Handle,
                                                                           int32_t AccessCategory,
                                                                           void* Blob,
                                                                           uint32_t* BlobSize);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiSetFrameRetryRestoreBlob(QELWLAN_HANDLE Handle,
                                                                           int32_t AccessCategory,
                                                                           const void* Blob,
                                                                           uint32_t BlobSize);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiGetFrameRetryInfo(QELWLAN_HANDLE Handle,
                                                                    int32_t AccessCategory,
                                                                    QELWLAN_FRAME_RETRY_INFO* Info);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanApiSetFrameRetryInfo(
    QELWLAN_HANDLE Handle, int32_t AccessCategory, const QELWLAN_FRAME_RETRY_INFO* Info);

/* Wi-Fi Display channels (ordinals 22, 23, 25, 26) of one bsscfg of the
 * adapter (0 to 3, as QelWlanGetBsscfgIdxFromGuid reports it; 4 or more gives
 * QELWLANERR_ARG). Channel numbers are 1 to 255 (else QELWLANERR_ARG); the
 * operating channel is set at 20 MHz, in the 2.4 GHz band for channels up to
 * 14 and in the 5 GHz band above. A setter asks for the current channel
 * first and changes nothing when it is already the one requested. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetWfdListenChannel(QELWLAN_HANDLE Handle,
                                                                   uint32_t BsscfgIdx,
                                                                   uint32_t* Channel);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanSetWfdListenChannel(QELWLAN_HANDLE Handle,
                                                                   uint32_t BsscfgIdx,
                                                                   uint32_t Channel);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetWfdOperatingChannel(QELWLAN_HANDLE Handle,
                                                                      uint32_t BsscfgIdx,
                                                                      uint32_t* Channel);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanSetWfdOperatingChannel(QELWLAN_HANDLE Handle,
                                                                      uint32_t BsscfgIdx,
                                                                      uint32_t Channel);

/* Vendor elements (ordinals 11 and 24). No lock is taken.
 *
 * QelWlanUpdateVndrIes removes the DeleteCount elements of DeleteList, then
 * adds the AddCount elements of AddList, in one driver request (either list
 * may be null when its count is 0; both counts 0 still sends an empty
 * request). Every element is checked first, the delete list before the add
 * list, and the first bad one decides: QELWLANERR_FC (class not 1 or 2),
 * QELWLANERR_FT (no flag of the class), QELWLANERR_BUFTOOLONG (Length above
 * 252), QELWLANERR_ARG (Data and Length disagree, or a null list with a
 * count); nothing is sent then. All elements together may take at most 500
 * bytes (9 bytes per element plus its Length, 8 per non-empty list); more
 * gives QELWLANERR_WL with nothing sent.
 *
 * QelWlanGetVndrIEs reads the elements the driver adds into Buffer
 * (BufferLength bytes, at least 17): on success its first 32-bit word is
 * their count and the rest is the driver's list. The buffer is zeroed first;
 * a buffer too small for the list gives QELWLANERR_WL. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanUpdateVndrIes(QELWLAN_HANDLE Handle,
                                                             const QELWLAN_VNDR_IE* DeleteList,
                                                             uint32_t DeleteCount,
                                                             const QELWLAN_VNDR_IE* AddList,
                                                             uint32_t AddCount);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetVndrIEs(QELWLAN_HANDLE Handle, uint8_t* Buffer,
                                                          uint32_t BufferLength);

/* Peer link state (ordinals 21 and 15). Both take no lock and may run on
 * any thread, also at the same time.
 *
 * QelWlanIsPeerConnected: whether the Wi-Fi Direct peer with the 6-byte
 * address PeerAddress (normally its P2P device address) is still connected
 * to the adapter: as a station of one of the adapter's groups, under that
 * address or under an interface address of its own, or as the owner of a
 * group that the adapter joined. *Connected receives 1 or 0. A station idle
 * for twice the station idle timeout or longer counts as disconnected; the
 * timeout is the registry value "StaInfoIdleTimeout" (seconds, at least 5;
 * 10 without it), read and given to the driver by the first calls of the
 * process until that succeeds once. Returns QELWLANERR_OK whenever the check
 * ran, whatever the driver refused; QELWLANERR_NULL for a null argument
 * (with only Handle null, *Connected is set to 0).
 *
 * QelWlanGetRssi: the signal strength of a connected Wi-Fi Direct peer, named
 * by its 6-byte P2P device address. The peer must have a present Wi-Fi Direct
 * device node in the system (it was paired and is connected): the node names
 * the local interface of the connection and the peer's interface address.
 * On success *Rssi receives the value the driver measures (its unit and scale
 * are the driver's); on failure it is left untouched. QELWLANERR_NORESOURCE
 * when no such node is present or its local interface is unknown. */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanIsPeerConnected(QELWLAN_HANDLE Handle,
                                                               const uint8_t* PeerAddress,
                                                               uint8_t* Connected);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanGetRssi(QELWLAN_HANDLE Handle,
                                                       const uint8_t* PeerAddress, int32_t* Rssi);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts are fixed on the 64-bit build: callers rely on these sizes
 * and offsets. */
#if (defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)) && !defined(QELWLAN_NO_LAYOUT_CHECKS)
#ifdef __cplusplus
#define QELWLAN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QELWLAN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_STATUS) == 4, "status code is 32-bit");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_DISCOVERY_RESULT) == 16, "QELWLAN_DISCOVERY_RESULT size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERY_RESULT, Status) == 8,
                      "QELWLAN_DISCOVERY_RESULT.Status offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_FRAME_RX_INFO) == 32, "QELWLAN_FRAME_RX_INFO size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_FRAME_RX_INFO, FrameClass) == 8,
                      "QELWLAN_FRAME_RX_INFO.FrameClass offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_FRAME_RX_INFO, FrameFlags) == 12,
                      "QELWLAN_FRAME_RX_INFO.FrameFlags offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_FRAME_RX_INFO, Frame) == 16,
                      "QELWLAN_FRAME_RX_INFO.Frame offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_FRAME_RX_INFO, FrameLength) == 24,
                      "QELWLAN_FRAME_RX_INFO.FrameLength offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_HANDLE_INFO) == 264, "QELWLAN_HANDLE_INFO size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_HANDLE_INFO, Flags) == 4, "QELWLAN_HANDLE_INFO.Flags offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_HANDLE_INFO, Version) == 8,
                      "QELWLAN_HANDLE_INFO.Version offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_DISCOVERED_DEVICE) == 64, "QELWLAN_DISCOVERED_DEVICE size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, Entry) == 8,
                      "QELWLAN_DISCOVERED_DEVICE.Entry offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, Address) == 16,
                      "QELWLAN_DISCOVERED_DEVICE.Address offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, Rssi) == 24,
                      "QELWLAN_DISCOVERED_DEVICE.Rssi offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, BeaconIes) == 32,
                      "QELWLAN_DISCOVERED_DEVICE.BeaconIes offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, BeaconIesLength) == 40,
                      "QELWLAN_DISCOVERED_DEVICE.BeaconIesLength offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, ProbeResponseIes) == 48,
                      "QELWLAN_DISCOVERED_DEVICE.ProbeResponseIes offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVERED_DEVICE, ProbeResponseIesLength) == 56,
                      "QELWLAN_DISCOVERED_DEVICE.ProbeResponseIesLength offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_VNDR_IE) == 40, "QELWLAN_VNDR_IE size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_VNDR_IE, Reserved) == 8, "QELWLAN_VNDR_IE.Reserved offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_VNDR_IE, Oui) == 14, "QELWLAN_VNDR_IE.Oui offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_VNDR_IE, Data) == 24, "QELWLAN_VNDR_IE.Data offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_VNDR_IE, Length) == 32, "QELWLAN_VNDR_IE.Length offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_IE_FILTER) == 8, "QELWLAN_IE_FILTER size");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_IE_INFO_LIST_PARAMS) == 40, "QELWLAN_IE_INFO_LIST_PARAMS size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO_LIST_PARAMS, Filters) == 8,
                      "QELWLAN_IE_INFO_LIST_PARAMS.Filters offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO_LIST_PARAMS, FilterCount) == 16,
                      "QELWLAN_IE_INFO_LIST_PARAMS.FilterCount offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO_LIST_PARAMS, PeerAddress) == 24,
                      "QELWLAN_IE_INFO_LIST_PARAMS.PeerAddress offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO_LIST_PARAMS, DeviceList) == 32,
                      "QELWLAN_IE_INFO_LIST_PARAMS.DeviceList offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_IE_INFO) == 32, "QELWLAN_IE_INFO size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO, FrameClass) == 4, "QELWLAN_IE_INFO.FrameClass offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO, FrameFlags) == 8, "QELWLAN_IE_INFO.FrameFlags offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO, Data) == 16, "QELWLAN_IE_INFO.Data offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_IE_INFO, Length) == 24, "QELWLAN_IE_INFO.Length offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_FRAME_RETRY_INFO) == 12, "QELWLAN_FRAME_RETRY_INFO size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_FRAME_RETRY_INFO, FirstRetryLimit) == 4,
                      "QELWLAN_FRAME_RETRY_INFO.FirstRetryLimit offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_FRAME_RETRY_INFO, SecondRetryLimit) == 8,
                      "QELWLAN_FRAME_RETRY_INFO.SecondRetryLimit offset");
QELWLAN_STATIC_ASSERT(sizeof(QELWLAN_DISCOVER_PARAMS) == 40, "QELWLAN_DISCOVER_PARAMS size");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVER_PARAMS, TargetDevice) == 8,
                      "QELWLAN_DISCOVER_PARAMS.TargetDevice offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVER_PARAMS, Callback) == 16,
                      "QELWLAN_DISCOVER_PARAMS.Callback offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVER_PARAMS, Context) == 24,
                      "QELWLAN_DISCOVER_PARAMS.Context offset");
QELWLAN_STATIC_ASSERT(offsetof(QELWLAN_DISCOVER_PARAMS, TimeoutMs) == 32,
                      "QELWLAN_DISCOVER_PARAMS.TimeoutMs offset");
#endif

#endif /* QELWLANAPI_H */
