// The tear-down of an interface released from inside an event delivery: a
// caller's callback closing its handle (or, from there, an open that fails or
// the close of another handle). The release cannot remove the event
// registration or close the Native Wi-Fi client on that thread: both calls
// wait until the client's callbacks in progress have returned, the running
// one included, so made from inside a callback they never return. The release
// detaches the entry instead (unlinked, its events dropped) and hands it
// here; a thread of the library's own makes the two calls once every delivery
// on the releasing thread has returned, and then frees the entry and its
// HandleContext.
#pragma once

#include "platform/win32.h"

#include "core/Library.h"

struct ReleaseHandOver;

// Step one, before anything is detached: the record and its thread (created
// suspended). Null when no memory or no thread could be had; nothing changed
// then. Also frees the records of hand-overs that have finished.
ReleaseHandOver* PrepareHandOver();

// Step two: the hand-over takes `entry` (unlinked, Dispatcher cleared, its
// client handle still open) and `context`, the HandleContext that its
// registration delivered to (null: none); `unregister` says that the
// registration is still to be removed. It starts when the outermost event
// delivery on this thread returns (StartHandOversOfThisThread).
void CommitHandOver(ReleaseHandOver* handOver, InterfaceEntry* entry, HandleContext* context,
                    bool unregister);

// Called by the event delivery as the outermost delivery on this thread
// returns: nothing on this thread uses the handed-over entries and contexts
// any more, so their tear-downs may begin.
void StartHandOversOfThisThread();

// Waits until every hand-over made so far has finished and its thread has
// ended, and frees their records. Hand-overs that have not started wait for
// their delivery to return, so this must not be called from inside one.
void JoinHandOvers();
