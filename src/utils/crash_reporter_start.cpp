#include "utils/crash_reporter_start.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace brevanto::utils::crash_log_handler {

namespace {
constexpr std::string_view kLog = "Brevanto::utils::crash_log_handler";
}  // namespace

void init_crash_reporter(std::string username) {
  init_crash_reporter(std::move(username), kStartupReportDelay, rt::Runtime::get().stop_token());
}

void init_crash_reporter(std::string username, std::chrono::milliseconds delay,
                         std::stop_token stop) {
  log::debug(kLog, "[Telemetry] Отчёт о запуске через {} мс", delay.count());
  if (!rt::sleep_for(delay, stop)) return;
  // The name goes into the record once the sender exists.
  (void)username;
  log::debug(kLog, "[Telemetry] Отчёт о запуске не отправлен: отправителя ещё нет");
}

}  // namespace brevanto::utils::crash_log_handler
