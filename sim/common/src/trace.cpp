#include "sim/trace.h"

#include <fcntl.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/bytes.h"
#include "sim/file_kind.h"
#include "sim/guid_text.h"

namespace qel::sim {

std::string NoteHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string EscapeField(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && byte != '%') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0f];
    }
  }
  return out;
}

namespace {

// What a record holds in memory beyond its fixed part.
std::size_t RecordBytes(const TraceRecord& r) {
  return sizeof r + r.in.capacity() + r.out.capacity() + r.call.capacity() + r.note.capacity();
}

#if defined(_WIN32)
// The Windows stand-in: Windows thread ids; a binary file that programs
// started by the caller do not inherit.
std::uint64_t CurrentThreadId() { return GetCurrentThreadId(); }
std::uint64_t CurrentProcessId() { return GetCurrentProcessId(); }
constexpr int kTraceOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_BINARY | O_NOINHERIT;
#else
// The thread's id, asked of the system once per thread (a call per trace
// record was a system call per request of the shared service); a forked
// child asks again.
std::atomic<std::uint64_t> forkGeneration{0};
std::uint64_t CurrentThreadId() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
    return true;
  }();
  static_cast<void>(registered);
  thread_local std::uint64_t id = 0;
  thread_local std::uint64_t generation = 0;
  const std::uint64_t now = forkGeneration.load(std::memory_order_relaxed);
  if (id == 0 || generation != now) {
    id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    generation = now;
  }
  return id;
}
std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }
// Owner-only, append, and never through a symbolic link.
constexpr int kTraceOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
#endif

// Writes of at most this many bytes fit every host's count type.
constexpr std::size_t kMaxWrite = std::size_t{1} << 30;

void WriteAll(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const auto n = ::write(fd, p, static_cast<unsigned>(std::min(left, kMaxWrite)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a trace file that cannot be written does not stop the service
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

thread_local std::uint64_t callerProcess = 0;
thread_local std::string callerHost;

}  // namespace

Trace::Trace() = default;

void Trace::SetCallerProcess(std::uint64_t pid) { callerProcess = pid; }
void Trace::SetCallerHost(std::string host) { callerHost = std::move(host); }

void Trace::SetDefaultHost(std::string host) {
  std::lock_guard lock(mu_);
  defaultHost_ = std::move(host);
}

Trace::~Trace() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Trace::FormatLine(const TraceRecord& r, double secondsSinceEpoch) {
  char head[160];
  std::snprintf(head, sizeof head, "%llu %.6f tid=%llu pid=%llu ",
                static_cast<unsigned long long>(r.seq), secondsSinceEpoch,
                static_cast<unsigned long long>(r.threadId),
                static_cast<unsigned long long>(r.processId));
  std::string line = head;
  line += EscapeField(r.call);
  line += " handle=";
  if (r.handle != 0) {
    char h[32];
    std::snprintf(h, sizeof h, "0x%llx", static_cast<unsigned long long>(r.handle));
    line += h;
  } else {
    line += '-';
  }
  line += " if=";
  line += r.hasInterface ? FormatGuid(r.interfaceGuid) : "-";
  line += " type=";
  if (!r.hasControlType) {
    line += '-';
  } else if (r.controlType == 1) {
    line += "driver";
  } else if (r.controlType == 0) {
    line += "service";
  } else {
    line += std::to_string(r.controlType);
  }
  line += " in=";
  line += r.in.empty() ? "-" : ToHex(r.in);
  line += " ret=" + std::to_string(r.result);
  line += " returned=" + std::to_string(r.bytesReturned);
  line += " out=";
  line += r.out.empty() ? "-" : ToHex(r.out);
  line += " note=";
  line += r.note.empty() ? "-" : EscapeField(r.note);
  // Only a world of named hosts names them (docs/trace.md).
  if (!r.host.empty()) line += " host=" + EscapeField(r.host);
  return line;
}

void Trace::Record(TraceRecord record) {
  record.threadId = CurrentThreadId();
  record.processId = callerProcess != 0 ? callerProcess : CurrentProcessId();
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mu_);
  if (record.host.empty()) record.host = callerHost.empty() ? defaultHost_ : callerHost;
  record.seq = nextSeq_++;
  if (fd_ >= 0) WriteAll(fd_, FormatLine(record, now) + "\n");
  record.in.shrink_to_fit();
  record.out.shrink_to_fit();
  heldBytes_ += RecordBytes(record);
  records_.push_back(std::move(record));
  TrimLocked();
}

void Trace::TrimLocked() {
  while (records_.size() > capacity_ ||
         (records_.size() > 1 && heldBytes_ > byteCapacity_)) {
    heldBytes_ -= RecordBytes(records_.front());
    records_.pop_front();
  }
}

std::size_t Trace::HeldBytes() const {
  std::lock_guard lock(mu_);
  return heldBytes_;
}

void Trace::SetByteCapacity(std::size_t bytes) {
  std::lock_guard lock(mu_);
  byteCapacity_ = bytes;
  TrimLocked();
}

std::vector<TraceRecord> Trace::Records() const {
  std::lock_guard lock(mu_);
  return {records_.begin(), records_.end()};
}

void Trace::Clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  heldBytes_ = 0;
}

void Trace::SetCapacity(std::size_t capacity) {
  std::lock_guard lock(mu_);
  capacity_ = capacity == 0 ? 1 : capacity;
  TrimLocked();
}

namespace {

// Opens the trace file for appending: a regular file only, created
// owner-only when missing. Looks before opening, so that a device is never
// opened, and opens without blocking, so that a FIFO put there meanwhile
// cannot hold the world up. -1 with *error set when it cannot be used.
int OpenTraceFile(const std::string& path, std::string* error) {
#if defined(_WIN32)
  const int fd = ::open(path.c_str(), kTraceOpenFlags, 0600);
  if (fd < 0) *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
  return fd;
#else
  struct stat before {};
  if (::lstat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    *error = std::string("not a regular file (it is ") + qel::sim::FileKindText(before.st_mode) + ")";
    return -1;
  }
  const int fd = ::open(path.c_str(), kTraceOpenFlags | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) {
      *error = "cannot be created (its folder does not exist)";
    } else if (e == ELOOP) {
      *error = "not a regular file (it is a symbolic link (links are not followed))";
    } else if (e == EISDIR) {
      *error = "not a regular file (it is a folder)";
    } else {
      *error = std::string("cannot be opened (") + std::strerror(e) + ")";
    }
    return -1;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    *error = "not a regular file (it changed while it was opened)";
    return -1;
  }
  // Writes wait for the disk as usual from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
#endif
}

}  // namespace

bool Trace::OpenFile(const std::string& path, std::string* error) {
  int fd = -1;
  if (!path.empty()) {
    std::string why;
    fd = OpenTraceFile(path, &why);
    if (fd < 0) {
      if (error != nullptr) *error = why;
      return false;
    }
  }
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

bool Trace::CanOpenFile(const std::string& path, std::string* error) {
  std::string why;
  const int fd = OpenTraceFile(path, &why);
  if (fd < 0) {
    if (error != nullptr) *error = why;
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace qel::sim
