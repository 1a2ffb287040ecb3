#include "core/sysinfo.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace brevanto::sysinfo {

namespace {

std::uint64_t meminfo_bytes(std::string_view name) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  // Not every line has a unit, so the rest of each line goes as a whole.
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key.size() == name.size() + 1 && key.starts_with(name) && key.back() == ':') {
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace

std::uint64_t total_memory_bytes() {
  return meminfo_bytes("MemTotal");
}

std::uint64_t available_memory_bytes() {
  return meminfo_bytes("MemAvailable");
}

std::optional<std::uint64_t> pid_max() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::uint64_t v = 0;
  if (in >> v) return v;
  return std::nullopt;
}

}  // namespace brevanto::sysinfo
