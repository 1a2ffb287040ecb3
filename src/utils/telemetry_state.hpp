// Process-wide telemetry switches and counters that other subsystems update:
// the memory last allotted to the game (reported by the start-up record),
// the user's crash-report consent and the once-per-process start-up latch.
#pragma once
#include <atomic>
#include <cstdint>

namespace brevanto::utils::crash_log_handler {

// MiB; stored by the settings writer and the launch pipeline when the
// settings' figure is 3584 or more.
inline std::atomic<std::uint32_t> ALLOCATED_RAM_MB{5120};
// The user's consent to crash reports (`send_crash_reports`).
inline std::atomic<bool> CRASH_REPORTS_ENABLED{true};
// Set by the first setup, which then starts the start-up report.
inline std::atomic<bool> REPORTER_INITIALIZED{false};

}  // namespace brevanto::utils::crash_log_handler
