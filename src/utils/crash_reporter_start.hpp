// The start-up report of a run: once per process, a few seconds after the
// window is up, the start-up usage record (e1, with the machine's facts)
// goes out under the same switches and back-off as every other record.
#pragma once
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "utils/crash_log_handler.hpp"

namespace brevanto::utils::crash_log_handler {

// The pause between the start of the task and the record, so the record
// never competes with the page's first requests.
inline constexpr std::chrono::milliseconds kStartupReportDelay{3000};

// The text of /proc/cpuinfo, or nothing when it cannot be read.
std::optional<std::string> read_cpuinfo();

// The e1 record of this machine now.
std::string build_startup_record(std::string_view nick);

// The task body: runs on the calling runtime thread. A stop request ends
// the pause early and nothing is sent. Never fails towards its starter.
void init_crash_reporter(std::string username);
void init_crash_reporter(std::string username, std::chrono::milliseconds delay,
                         std::stop_token stop, const SenderOptions& sender = {});

}  // namespace brevanto::utils::crash_log_handler
