/* Received frames as an application takes them, using only the public
 * header: open the default interface, register a frame callback, print each
 * frame's class, flags, length and address as it arrives (copied inside the
 * callback), remove the registration after the third frame and check that
 * no frame reaches the program afterwards, although the driver goes on
 * reporting them (the scenario schedules more). Exits 0 when exactly three
 * frames arrived before the removal and none after it. */
#include "qelwlanapi.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>

#define MAX_FRAMES 16
#define EXPECTED_FRAMES 3

static const QELWLAN_WCHAR kInterface[] = u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";

typedef struct Frame {
  uint8_t address[6];
  uint32_t frameClass;
  uint32_t frameFlags;
  uint32_t frameLength;
  uint8_t head[24]; /* the 802.11 header, when the frame has one */
} Frame;

typedef struct Frames {
  Frame frames[MAX_FRAMES];
  atomic_uint count; /* bumped last, after the frame is written */
} Frames;

/* Runs on the library's notification thread; the record lives only until it
 * returns. */
static void QELWLAN_CALL OnFrame(void* context, QELWLAN_FRAME_RX_INFO* info) {
  Frames* f = (Frames*)context;
  const unsigned n = atomic_load_explicit(&f->count, memory_order_relaxed);
  Frame* frame;
  if (n >= MAX_FRAMES) return;
  frame = &f->frames[n];
  memcpy(frame->address, info->Address, 6);
  frame->frameClass = info->FrameClass;
  frame->frameFlags = info->FrameFlags;
  frame->frameLength = info->FrameLength;
  if (info->Frame != NULL && info->FrameLength >= sizeof(frame->head)) {
    memcpy(frame->head, info->Frame, sizeof(frame->head));
  }
  atomic_store_explicit(&f->count, n + 1, memory_order_release);
}

static const char* Kind(const Frame* f) {
  if (f->frameLength < sizeof(f->head)) return "(no 802.11 header)";
  if (f->head[0] == 0x40) return "probe request";
  if (f->head[0] == 0xd0) return "action";
  return "management frame";
}

static void Print(unsigned index, const Frame* f) {
  const uint8_t* a = f->address;
  printf("frame %u: FrameClass %u FrameFlags %u FrameLength %u address "
         "%02x:%02x:%02x:%02x:%02x:%02x  %s\n",
         index, (unsigned)f->frameClass, (unsigned)f->frameFlags, (unsigned)f->frameLength, a[0],
         a[1], a[2], a[3], a[4], a[5], Kind(f));
}

static int Check(const char* what, QELWLAN_STATUS status) {
  printf("%-40s -> %u\n", what, (unsigned)status);
  return status == QELWLANERR_OK;
}

static void Sleep10ms(void) {
  const struct timespec tick = {0, 10 * 1000 * 1000};
  thrd_sleep(&tick, NULL);
}

int main(void) {
  static Frames frames;
  QELWLAN_HANDLE handle = NULL;
  unsigned before;
  unsigned i;
  int waited;
  int ok = 1;

  if (!Check("QelWlanInitialize", QelWlanInitialize(QELWLAN_VERSION_1, NULL)) ||
      !Check("QelWlanOpen", QelWlanOpen(kInterface, &handle))) {
    return 1;
  }
  ok &= Check("RegisterForFrameRxNotifications",
              RegisterForFrameRxNotifications(handle, OnFrame, &frames));
  for (waited = 0; waited < 1000 && atomic_load_explicit(&frames.count, memory_order_acquire) <
                                        EXPECTED_FRAMES;
       ++waited) {
    Sleep10ms();
  }
  /* Removed at once, before the driver's next report is due. */
  ok &= Check("RegisterForFrameRxNotifications (remove)",
              RegisterForFrameRxNotifications(handle, NULL, NULL));
  before = atomic_load_explicit(&frames.count, memory_order_acquire);
  for (i = 0; i < before; ++i) Print(i, &frames.frames[i]);

  /* The scenario's driver reports further frames from 1.5 s on, every
   * 100 ms; none may reach the program now. */
  for (waited = 0; waited < 200; ++waited) Sleep10ms();
  printf("frames after the removal: %u\n",
         atomic_load_explicit(&frames.count, memory_order_acquire) - before);
  if (before != EXPECTED_FRAMES || atomic_load_explicit(&frames.count, memory_order_acquire) != before) {
    ok = 0;
  }
  for (i = 0; i < before; ++i) {
    if (frames.frames[i].frameClass != 1 || frames.frames[i].frameFlags != 16) ok = 0;
  }

  ok &= Check("QelWlanClose", QelWlanClose(handle));
  ok &= Check("QelWlanDeinitialize", QelWlanDeinitialize());
  printf("%s\n", ok ? "frames demo: OK" : "frames demo: FAILED");
  return ok ? 0 : 1;
}
