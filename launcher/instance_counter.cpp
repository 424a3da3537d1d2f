#include "instance_counter.h"

#if defined(_WIN32)
// A data section named "Shared" that every process of this image shares
// (readable, writable, shared). GCC ignores the data_seg pragma, so the
// section and its shared flag are given as attributes of the variable.
__attribute__((section("Shared"), shared)) LONG g_instanceCounter = -1;

LONG volatile* InstanceCounter() { return &g_instanceCounter; }
#else
namespace {
SharedSection<LONG> g_instanceCounter("Shared", -1);
}  // namespace

LONG volatile* InstanceCounter() { return g_instanceCounter.Get(); }
#endif
