// Interlocked arithmetic and shared sections of the program image.
#include "platform/posix/interlocked.h"
#include "platform/posix/user_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include "platform/settings.h"

// Offers an atomic increment that returns the new value, and memory shared between processes that
// run the same executable file. A section name is checked and turned into a file path, then the
// file is opened, locked and mapped. Two locks order this: an exclusive lock on a guard file lets
// one process join at a time, and a shared lock on the section file marks a live user. When a step
// fails, the caller gets a heap copy of the image instead.
LONG InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

namespace qel::platform {

namespace {

std::string RuntimeFolder() {
  if (const auto xdg = SettingIfSet("XDG_RUNTIME_DIR"); xdg && xdg->front() == '/') {
    const std::string& folder = *xdg;
    if (folder.size() < 1024 && IsPrivateFolder(folder, true)) return folder;
  }
  return PrivateTempFolder();
}

// The name becomes the tail of a file name, so a slash, which would start a new path component,
// must not pass.
bool ValidSectionName(const char* name) {
  if (name == nullptr || *name == '\0' || std::strlen(name) > 64) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.' || c == '-')) {
      return false;
    }
  }
  return name[0] != '.';
}

int OpenPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // Checking the open descriptor rather than the path means the file examined is the very one that
  // will be used.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Flock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Joins the section; returns the mapping or null. On success the section
// file's descriptor stays open (and locked shared) for the process's life.
void* JoinSection(const std::string& path, const void* image, std::size_t size) {
  const int guard = OpenPrivateFile(path + ".guard");
  if (guard < 0) return nullptr;
  void* mapping = nullptr;
  const int section = Flock(guard, LOCK_EX) == 0 ? OpenPrivateFile(path) : -1;
  if (section >= 0) {
    bool ok = true;
    // The lock belongs to the open file, so a shared lock held by another process, or by an
    // earlier mapping in this one, makes this fail and the live contents stay.
    if (Flock(section, LOCK_EX | LOCK_NB) == 0) {
      // No other copy is alive: start from the image value.
      ok = ::ftruncate(section, static_cast<off_t>(size)) == 0 && WriteAll(section, image, size);
    }
    struct stat st {};
    // Changing the lock from exclusive to shared is not atomic; the guard, still held, keeps other
    // joiners out of the gap. The size must match, since touching pages past the end of the file
    // would raise SIGBUS.
    ok = ok && Flock(section, LOCK_SH) == 0 && ::fstat(section, &st) == 0 &&
         static_cast<std::size_t>(st.st_size) == size;
    if (ok) {
      mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, section, 0);
      if (mapping == MAP_FAILED) mapping = nullptr;
    }
    if (mapping == nullptr) ::close(section);
  }
  ::close(guard);  // also releases the guard lock
  return mapping;
}

std::string SectionPathFor(const char* name) {
  if (!ValidSectionName(name)) return {};
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) != 0) return {};
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  // Device 2049, inode 77 and name "count" give "qel-section-2049-77-count", so a different
  // executable file gets its own section.
  return folder + "/qel-section-" + std::to_string(static_cast<unsigned long long>(exe.st_dev)) +
         "-" + std::to_string(static_cast<unsigned long long>(exe.st_ino)) + "-" + name;
}

}  // namespace

std::string SharedSectionPath(const char* name) { return SectionPathFor(name); }

void* MapSharedSection(const char* name, const void* image, std::size_t size) {
  const std::string path = SectionPathFor(name);
  void* mapping = path.empty() || size == 0 ? nullptr : JoinSection(path, image, size);
  if (mapping != nullptr) return mapping;
  std::fprintf(stderr, "warning: shared section %s is private to this process\n",
               name != nullptr ? name : "(null)");
  void* own = ::operator new(size == 0 ? 1 : size);
  std::memcpy(own, image, size);
  return own;
}

}  // namespace qel::platform
