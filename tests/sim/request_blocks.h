// Request blocks in the four framings, built byte by byte the way a client of
// the driver lays them out, and a small client that sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/wlanapi.h"
#include "sim/bytes.h"
#include "sim/world.h"

namespace qel::sim::testing {

using Bytes = std::vector<std::uint8_t>;

// name, NUL, params, zero fill up to `size` (0: no fill).
inline Bytes VariableBuffer(const std::string& name, const Bytes& params = {}, std::size_t size = 256) {
  Bytes b;
  AppendText(b, name);
  b.push_back(0);
  AppendBytes(b, params);
  if (b.size() < size) b.resize(size, 0);
  return b;
}

// "bsscfg:", name, NUL, index, params, zero fill up to `size` (0: no fill).
inline Bytes BsscfgBuffer(const std::string& name, std::uint32_t index, const Bytes& params = {},
                          std::size_t size = 256) {
  Bytes b;
  AppendText(b, "bsscfg:" + name);
  b.push_back(0);
  AppendLe32(b, index);
  AppendBytes(b, params);
  if (b.size() < size) b.resize(size, 0);
  return b;
}

inline Bytes QueryBlock(const Bytes& payload) {
  Bytes b;
  AppendLe32(b, 0xFFFEDA3F);
  AppendLe32(b, 0xFFE41526);
  AppendLe32(b, static_cast<std::uint32_t>(16 + payload.size()));
  AppendLe32(b, 0xABADCEDE);
  AppendBytes(b, payload);
  return b;
}

inline Bytes SetBlock(const Bytes& payload) {
  Bytes b;
  AppendLe32(b, 0xFFFEDA3E);
  AppendLe32(b, 0xABADCEDE);
  AppendLe32(b, 0xFFE41527);
  AppendBytes(b, payload);
  return b;
}

inline Bytes CommandBlock(bool query, std::uint32_t code, std::uint32_t value, const Bytes& payload) {
  Bytes b;
  AppendLe32(b, query ? 0xFFFEDA3F : 0xFFFEDA3E);
  AppendLe32(b, 0);
  AppendLe32(b, 0xABADCEDE);
  AppendLe32(b, 24);
  AppendLe32(b, code);
  AppendLe32(b, value);
  AppendLe32(b, 0);
  AppendBytes(b, payload);
  return b;
}

inline Bytes U32Bytes(std::uint32_t v) {
  Bytes b;
  AppendLe32(b, v);
  return b;
}

struct Reply {
  DWORD error = 0;
  DWORD returned = 0;
  Bytes block;  // the block after the call (in and out are the same block)
};

// Opens a client handle on the world's service; closes it at the end.
class Client {
 public:
  Client() {
    DWORD negotiated = 0;
    opened_ = WlanOpenHandle(2, nullptr, &negotiated, &handle_);
  }
  ~Client() {
    if (opened_ == ERROR_SUCCESS) WlanCloseHandle(handle_, nullptr);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  DWORD opened() const { return opened_; }
  HANDLE handle() const { return handle_; }

  // Sends `block` as both input and output buffer, as the library does.
  Reply Send(Bytes block, const GUID& guid = World::DefaultAdapterGuid()) const {
    Reply r;
    r.returned = 0xDEADBEEF;
    r.error = WlanIhvControl(handle_, &guid, wlan_ihv_control_type_driver,
                             static_cast<DWORD>(block.size()), block.data(),
                             static_cast<DWORD>(block.size()), block.data(), &r.returned);
    r.block = std::move(block);
    return r;
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD opened_ = ERROR_INVALID_FUNCTION;
};

}  // namespace qel::sim::testing
