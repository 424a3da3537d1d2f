/*
 * Looks settings up in the environment and falls back on the defaults in kSettings. Each lookup
 * passes through Find, so a name must stand in that table before the environment is asked.
 * SettingIfSet reports only what was set, Setting adds the default text, and MillisecondsSetting
 * turns the text into a checked number.
 */
#include "sim/client/settings.h"

#include <cerrno>
#include <cstdio>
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
  // A variable set to nothing counts as unset, so a returned string is never empty.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string Setting(std::string_view name) {
  if (auto value = SettingIfSet(name)) return *value;
  return std::string(Find(name).defaultValue);
}

}  // namespace qel::sim::client

namespace qel::sim::client {

const char* ProgramName() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#else
  return "qelsim";
#endif
}

int MillisecondsSetting(std::string_view name, int min, int max) {
  const SettingInfo& s = Find(name);
  const int fallback = std::atoi(std::string(s.defaultValue).c_str());
  const auto value = SettingIfSet(name);
  if (!value) return fallback;
  char* end = nullptr;
  // strtol reports overflow through errno but leaves it alone on success, so an old value would
  // look like a failure.
  errno = 0;
  const long parsed = std::strtol(value->c_str(), &end, 10);
  // "abc" fails because nothing was read, "50ms" because reading stopped at the "m".
  if (errno != 0 || end == value->c_str() || *end != '\0' || parsed < min || parsed > max) {
    std::fprintf(stderr, "%s: %s=%s is not a number of milliseconds from %d to %d; using %d\n",
                 ProgramName(), std::string(name).c_str(), value->c_str(), min, max, fallback);
    return fallback;
  }
  return static_cast<int>(parsed);
}

}  // namespace qel::sim::client
