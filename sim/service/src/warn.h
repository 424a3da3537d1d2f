// The service's warnings: on standard error and in the service's log file,
// written so that they can never stall the thread that writes them. A
// warning reaches standard error only when it takes it at once (a full pipe
// or a stopped terminal reader loses it, and the next warning that gets
// through says how many were lost); the log file is a regular file of the
// service's own, which takes every line.
//
// The log is `qelsimd.log` in the socket's folder (owner-only, the service's
// lock held on it): a new one at each start, the previous run's kept as
// `qelsimd.log.1`. It grows to at most kMaxLogBytes; the next line then starts
// a new one, the full one becoming `qelsimd.log.1`: both together hold at
// most twice that. Lines warned before the log is open (while the scenario
// loads) wait in memory and begin it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel::sim::service {

inline constexpr std::size_t kMaxLogBytes = 1024 * 1024;
// Lines kept for the start-up report (the ready descriptor) and for the log
// until it is open; more are counted, and the count is said instead.
inline constexpr std::size_t kMaxEarlyWarnings = 32;

// printf-style; one line, "qelsimd: " and a newline are added.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts the log at `path` (sim::client::ServiceLogPath of the socket) (the last one becomes path.1) and writes the lines
// warned so far. False with `error` when it cannot be written; warnings then
// go to standard error only.
bool OpenLog(const std::string& path, std::string* error);

// The open log's path ("" before OpenLog or after it failed).
std::string LogPath();

// Warnings given since the process started.
unsigned long WarningCount();

// The lines warned before the first call, each with its newline, at most
// kMaxEarlyWarnings (then a line that says how many more are in the log).
// Later warnings are no longer kept.
std::vector<std::string> TakeEarlyWarnings();

}  // namespace qel::sim::service
