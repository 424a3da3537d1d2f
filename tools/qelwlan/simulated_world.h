// The simulated world that stands in for the adapter on this platform: which
// scenario it runs. Only the POSIX build has it; on Windows the client talks
// to the real adapter and has no --scenario option.
#pragma once

#include <string>

namespace qelwlan {

// Makes the world run the scenario in `path` (empty: the one QEL_SCENARIO
// names, or the embedded default). Call before anything reaches the world.
// Throws CommandError (exit 2) when the scenario cannot be read or has a
// mistake: nothing has been sent then.
void PrepareSimulatedWorld(const std::string& path);

#ifndef _WIN32
// The host this command runs on came from --host (main calls this when the
// option is given), not from QEL_SIM_HOST.
void NoteHostOption();
// The host as the user named it, for messages: `--host "tv"` or
// `QEL_SIM_HOST "tv"`.
std::string HostOrigin(const std::string& host);
// "--host \"sofa\": unknown host (hosts: laptop, tv)": `why` is what the
// world or the service said of the host ("unknown host \"sofa\" (hosts: ...)").
std::string HostProblem(const std::string& host, const std::string& why);
#endif

// When this command's calls go to the shared simulated service and that
// service has ended or stopped answering: what to tell the user (streams end
// with it, exit 1, instead of reporting what a dead service cannot). Empty
// otherwise, and always on Windows.
#ifdef _WIN32
inline std::string LostServiceText() { return {}; }
#else
std::string LostServiceText();
#endif

}  // namespace qelwlan
