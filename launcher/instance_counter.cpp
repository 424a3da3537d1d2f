#include "instance_counter.h"

#if defined(_WIN32)
// A data section that every process of this image shares.
#pragma data_seg("Shared")
LONG g_instanceCounter = -1;
#pragma data_seg()
#pragma comment(linker, "/SECTION:Shared,RWS")

LONG volatile* InstanceCounter() { return &g_instanceCounter; }
#else
namespace {
SharedSection<LONG> g_instanceCounter("Shared", -1);
}  // namespace

LONG volatile* InstanceCounter() { return g_instanceCounter.Get(); }
#endif
