/*
 * qelwlanapi: a flat, handle-based C interface for Wi-Fi Direct and Wi-Fi
 * Display work on the adapter. Every export returns a QELWLAN_STATUS and never
 * throws. The header compiles as C (C11) and as C++.
 */
#ifndef QELWLANAPI_H
#define QELWLANAPI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t QELWLAN_WCHAR;
#elif defined(__cplusplus)
typedef char16_t QELWLAN_WCHAR;
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__APPLE__)
#include <uchar.h>
typedef char16_t QELWLAN_WCHAR;
#else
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

/* A read-only list of discovered peer devices. */
typedef struct QELWLAN_DISCOVERED_DEVICE_LIST__* QELWLAN_DISCOVERED_DEVICE_LIST;

/* Handed to a discovery callback; lives only while the callback runs. */
typedef struct QELWLAN_DISCOVERY_RESULT {
  QELWLAN_DISCOVERED_DEVICE_LIST DeviceList; /* null when the result held no devices */
  QELWLAN_STATUS Status;                     /* QELWLANERR_OK or QELWLANERR_ABORT */
} QELWLAN_DISCOVERY_RESULT;

typedef void(QELWLAN_CALL* QELWLAN_DISCOVERY_CALLBACK)(void* Context,
                                                       QELWLAN_DISCOVERY_RESULT* Result);

/* Handed to a frame callback; it and everything it points to live only while
 * the callback runs. */
typedef struct QELWLAN_FRAME_RX_INFO {
  const uint8_t* Address; /* 6-byte address the frame concerns */
  uint32_t FrameClass;
  uint32_t FrameFlags;
  const uint8_t* Frame; /* null when the event carried no frame bytes */
  uint32_t FrameLength;
} QELWLAN_FRAME_RX_INFO;

typedef void(QELWLAN_CALL* QELWLAN_FRAME_RX_CALLBACK)(void* Context, QELWLAN_FRAME_RX_INFO* Info);

/* Life cycle (ordinals 1 to 4). */
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanInitialize(uint32_t Version,
                                                          uint32_t* NegotiatedVersion);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDeinitialize(void);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanOpen(const QELWLAN_WCHAR* InterfaceGuidText,
                                                    QELWLAN_HANDLE* Handle);
QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanClose(QELWLAN_HANDLE Handle);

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
#endif

#endif /* QELWLANAPI_H */
