// Configuration reads from the host's PCI bus through sysfs. The kernel
// serialises these with its own use of the configuration mechanism, and
// gives the first 64 bytes of each header to unprivileged readers, which
// covers the identifier and subsystem registers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config_backend.h"

namespace qel::vyr {

namespace {

class SysfsBackend final : public ConfigBackend {
 public:
  std::uint32_t ReadDword(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                          std::uint8_t reg) override {
    char path[64];
    std::snprintf(path, sizeof path, "/sys/bus/pci/devices/0000:%02x:%02x.%x/config",
                  static_cast<unsigned>(bus), static_cast<unsigned>(device),
                  static_cast<unsigned>(function));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kAllOnes;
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
};

}  // namespace

std::unique_ptr<ConfigBackend> MakeSysfsBackend() { return std::make_unique<SysfsBackend>(); }

}  // namespace qel::vyr
