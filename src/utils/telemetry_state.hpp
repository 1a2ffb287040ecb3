// Process-wide telemetry switches and counters that other subsystems update:
// the memory last allotted to the game (reported by the start-up record),
// the user's crash-report consent, the live document's event switch, the
// once-per-process start-up latch and the sender's failure count and pause.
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
// Unix seconds: no record is sent before this time.
inline std::atomic<std::uint64_t> SUPPRESSED_UNTIL{0};
// Failed posts since the last successful one (at most 255).
inline std::atomic<std::uint8_t> CONSECUTIVE_FAILURES{0};
// The live document's switch for text events, handed down by the tuning
// each time a snapshot is installed; on until a document says otherwise.
inline std::atomic<bool> EVENTS_ENABLED{true};

}  // namespace brevanto::utils::crash_log_handler
