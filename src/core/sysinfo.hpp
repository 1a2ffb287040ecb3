// Figures about the machine read from /proc: the installed memory and the
// bound on process ids.
#pragma once
#include <cstdint>
#include <optional>

namespace brevanto::sysinfo {

// MemTotal of /proc/meminfo in bytes; 0 when it cannot be read.
std::uint64_t total_memory_bytes();
// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
std::uint64_t available_memory_bytes();

// The kernel's hard ceiling for process ids (PID_MAX_LIMIT on 64-bit): no
// process carries a larger id, whatever the system's own setting.
constexpr std::uint32_t kPidCeiling = 4194304;

// The system's setting, /proc/sys/kernel/pid_max, when it can be read.
std::optional<std::uint64_t> pid_max();

}  // namespace brevanto::sysinfo
