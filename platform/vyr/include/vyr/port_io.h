// Port I/O: 32-bit accesses to the processor's I/O ports.
//
// Emulated here for the PCI configuration ports of mechanism #1 only:
//   0xCF8  address port: a write latches the address, a read returns it;
//   0xCFC  data port: a read returns the configuration dword of the latched
//          (bus, device, function, register) when bit 31 of the address is
//          set, else all ones; an absent function reads all ones. Writes are
//          dropped (configuration space is read-only here).
// Every other port reads all ones and ignores writes.
//
// Ports and values are passed as 32-bit integers. The I/O space has 16-bit
// port numbers: a larger number names no port, reads all ones and drops
// writes, and never aliases a port in the space.
//
// Environment (read once, on the first access):
//   QEL_PCI_BUS_FILE  simulated bus description; unset: the host's bus (sysfs)
//   QEL_PORT_TRACE    file to which every access is appended, one line each
#pragma once

#include "platform/win32.h"

//
// On Windows the library is vyr.dll; both operations use the C calling
// convention (__cdecl, VYR_CALL: the caller removes the arguments) and are
// exported under their plain names.
#if defined(_WIN32)
#if defined(VYR_BUILDING)
#define VYR_API extern "C" __declspec(dllexport)
#else
#define VYR_API extern "C" __declspec(dllimport)
#endif
#define VYR_CALL __cdecl
#else
#define VYR_API extern "C" __attribute__((visibility("default")))
#define VYR_CALL
#endif

VYR_API ULONG VYR_CALL tq_inpd(ULONG port);
VYR_API void VYR_CALL tq_outpd(ULONG port, ULONG value);
