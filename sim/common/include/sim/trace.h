// The record of every call into the simulated service: kept in memory (the
// newest records, bounded) and, when QEL_TRACE names a file, appended to it as
// one text line per call (format in docs/trace.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/wintypes.h"

namespace qel::sim {

struct TraceRecord {
  std::uint64_t seq = 0;
  std::string call;
  std::uint64_t handle = 0;  // the client handle's value, 0 when none
  GUID interfaceGuid{};
  bool hasInterface = false;
  DWORD controlType = 0;
  bool hasControlType = false;
  std::vector<std::uint8_t> in;   // input buffer as sent
  std::vector<std::uint8_t> out;  // first bytesReturned bytes of the output buffer
  DWORD bytesReturned = 0;
  DWORD result = 0;
  std::string note;  // call-specific details, "key=value" words without spaces
  std::uint64_t threadId = 0;
  std::uint64_t processId = 0;  // the calling program's process id
  std::string host;  // the calling program's host; empty in a world without named hosts
};

// A number as the notes of trace records write it: "0x" and lower-case hex.
std::string NoteHex(std::uint32_t value);

class Trace {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  Trace();
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Stamps the record (sequence number, thread, process) and stores it.
  void Record(TraceRecord record);

  // The program that the calling thread works for: the service sets it on
  // the thread serving a connection, so that records name the client's
  // process; 0 (the default) names this process.
  static void SetCallerProcess(std::uint64_t pid);
  // The host that the calling thread's calls are made on ("": this trace's
  // default host), and the default host of the records of this trace.
  static void SetCallerHost(std::string host);
  void SetDefaultHost(std::string host);

  std::vector<TraceRecord> Records() const;
  void Clear();
  void SetCapacity(std::size_t capacity);

  // Appends to `path` from now on (empty: stop writing a file). Returns false
  // when the file cannot be opened.
  bool OpenFile(const std::string& path);

  // The text line of one record, without the newline.
  static std::string FormatLine(const TraceRecord& record, double secondsSinceEpoch);

 private:
  mutable std::mutex mu_;
  std::deque<TraceRecord> records_;
  std::size_t capacity_ = kDefaultCapacity;
  std::uint64_t nextSeq_ = 1;
  int fd_ = -1;
  std::string defaultHost_;
};

}  // namespace qel::sim
