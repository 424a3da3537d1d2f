// Configuration reads from the host's PCI bus through sysfs. The kernel
// serialises these with its own use of the configuration mechanism, and
// gives the first 64 bytes of each header to unprivileged readers, which
// covers the identifier and subsystem registers.
//
// A scan asks about every function number of every device of many buses, of
// which only a handful exist. The functions present are listed once, when
// the backend is made, so that an absent function reads all ones without a
// file system call; only present functions open their config file.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <string>

#include "config_backend.h"

namespace qel::vyr {

namespace {

constexpr std::size_t kBuses = 256;
constexpr std::size_t kDevices = 32;
constexpr std::size_t kFunctions = 8;

std::size_t FunctionKey(unsigned bus, unsigned device, unsigned function) {
  return (bus * kDevices + device) * kFunctions + function;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseSysfsFunctionName(const char* name, unsigned& bus, unsigned& device, unsigned& function) {
  static constexpr char kPattern[] = "0000:hh:hh.h";
  unsigned digits[5] = {};
  std::size_t next = 0;
  for (std::size_t i = 0; i + 1 < sizeof kPattern; ++i) {
    const char c = name[i];
    if (kPattern[i] == 'h') {
      const int d = HexDigit(c);
      if (d < 0) return false;
      digits[next++] = static_cast<unsigned>(d);
    } else if (c != kPattern[i]) {
      return false;
    }
  }
  if (name[sizeof kPattern - 1] != '\0') return false;
  bus = digits[0] << 4 | digits[1];
  device = digits[2] << 4 | digits[3];
  function = digits[4];
  return device < kDevices && function < kFunctions;
}

namespace {

class SysfsBackend final : public ConfigBackend {
 public:
  explicit SysfsBackend(std::string devicesDir) : dir_(std::move(devicesDir)) { IndexFunctions(); }

  std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                          std::uint8_t reg) override {
    if (device >= kDevices || function >= kFunctions ||
        !present_.test(FunctionKey(bus, device, function))) {
      return kAllOnes;
    }
    char name[16];
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", static_cast<unsigned>(bus),
                  static_cast<unsigned>(device), static_cast<unsigned>(function));
    const std::string path = dir_ + "/" + name + "/config";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kAllOnes;  // removed since it was listed
    unsigned char bytes[4];
    ssize_t n;
    do {
      n = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(reg));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof bytes)) return kAllOnes;
    // Configuration space is little-endian.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

 private:
  // An unreadable folder lists nothing: every function then reads as absent,
  // as each of its config files would have failed to open.
  void IndexFunctions() {
    DIR* folder = ::opendir(dir_.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
      unsigned bus = 0, device = 0, function = 0;
      if (ParseSysfsFunctionName(entry->d_name, bus, device, function)) {
        present_.set(FunctionKey(bus, device, function));
      }
    }
    ::closedir(folder);
  }

  std::string dir_;
  std::bitset<kBuses * kDevices * kFunctions> present_;
};

}  // namespace

std::unique_ptr<ConfigBackend> MakeSysfsBackend(const std::string& devicesDir) {
  return std::make_unique<SysfsBackend>(devicesDir);
}

}  // namespace qel::vyr
