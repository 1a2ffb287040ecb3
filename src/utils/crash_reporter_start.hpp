// The start-up report of a run: once per process, a few seconds after the
// window is up, the start-up usage record goes out under the same switches
// and back-off as every other record.
//
// The encrypted sender comes later; until then the task waits out its
// pause and sends nothing.
#pragma once
#include <chrono>
#include <stop_token>
#include <string>

namespace brevanto::utils::crash_log_handler {

// The pause between the start of the task and the record, so the record
// never competes with the page's first requests.
inline constexpr std::chrono::milliseconds kStartupReportDelay{3000};

// The task body: runs on the calling runtime thread. A stop request ends
// the pause early and nothing is sent. Never fails towards its starter.
void init_crash_reporter(std::string username);
void init_crash_reporter(std::string username, std::chrono::milliseconds delay,
                         std::stop_token stop);

}  // namespace brevanto::utils::crash_log_handler
