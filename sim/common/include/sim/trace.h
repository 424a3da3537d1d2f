// The record of every call into the simulated service: kept in memory (the
// newest records, bounded in count and in bytes) and, when QEL_TRACE names a file, appended to it as
// one text line per call (format in docs/trace.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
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

// A text field of a trace line as written: every byte outside the printable
// ASCII range without space (0x21 to 0x7e), and '%' itself, as "%XX" in
// upper-case hex. Text made only of such bytes is written unchanged.
std::string EscapeField(std::string_view text);

class Trace {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  // The records kept in memory hold at most this many bytes of buffers and
  // texts together (a driver request carries up to 96 KiB each way, so a
  // count alone would let the ring grow to hundreds of megabytes). The
  // oldest records go first; the newest is always kept.
  static constexpr std::size_t kDefaultByteCapacity = 8 * 1024 * 1024;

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
  void SetByteCapacity(std::size_t bytes);
  // What the records in memory hold now, in bytes (buffers and texts).
  std::size_t HeldBytes() const;

  // Appends to `path` from now on (empty: stop writing a file). Only a
  // regular file is used, created owner-only when missing; a FIFO, device,
  // folder or symbolic link is refused without being opened for writing.
  // Returns false, with why in *error ("not a regular file (it is a FIFO)"),
  // when the file cannot be used; the trace is then as it was.
  bool OpenFile(const std::string& path, std::string* error = nullptr);
  // Whether OpenFile would take `path` (creating the file when missing), so
  // that a program can refuse a bad trace file before the world starts.
  static bool CanOpenFile(const std::string& path, std::string* error = nullptr);

  // The text line of one record, without the newline. The call name and
  // the note are written escaped (EscapeField): no byte of a program's can
  // end the line or split a field.
  static std::string FormatLine(const TraceRecord& record, double secondsSinceEpoch);

 private:
  mutable std::mutex mu_;
  void TrimLocked();

  std::deque<TraceRecord> records_;
  std::size_t capacity_ = kDefaultCapacity;
  std::size_t byteCapacity_ = kDefaultByteCapacity;
  std::size_t heldBytes_ = 0;
  std::uint64_t nextSeq_ = 1;
  int fd_ = -1;
  std::string defaultHost_;
};

}  // namespace qel::sim
