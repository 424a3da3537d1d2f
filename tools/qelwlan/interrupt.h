// Ctrl-C while a command waits: the first one is noted (the command cancels
// its work through the library and ends cleanly); a second one ends the
// process at once, as usual.
#pragma once

namespace qelwlan {

void WatchForInterrupt();
bool Interrupted();

// Whether standard error is a terminal (progress is shown only there).
bool StderrIsTerminal();

}  // namespace qelwlan
