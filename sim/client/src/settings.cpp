#include "sim/client/settings.h"

#include <cstdlib>
#include <stdexcept>

namespace qel::sim::client {

namespace {

const SettingInfo& Find(std::string_view name) {
  for (const SettingInfo& s : kSettings) {
    if (s.name == name) return s;
  }
  throw std::logic_error("setting not in the table: " + std::string(name));
}

}  // namespace

std::optional<std::string> SettingIfSet(std::string_view name) {
  const SettingInfo& s = Find(name);
  const std::string key(s.name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string Setting(std::string_view name) {
  if (auto value = SettingIfSet(name)) return *value;
  return std::string(Find(name).defaultValue);
}

}  // namespace qel::sim::client
