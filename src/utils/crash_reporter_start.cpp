/*
 * Waits out a delay, then builds the start-up record and hands it to dispatch_event, which decides
 * whether it is sent. The record is built after the wait, so its clock texts, memory figures and
 * allotted memory describe that later moment.
 */
#include "utils/crash_reporter_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"

namespace brevanto::utils::crash_log_handler {

namespace {
constexpr std::string_view kLog = "Brevanto::utils::crash_log_handler";
}  // namespace

std::optional<std::string> read_cpuinfo() {
  files::Fd fd(::open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  // A partly read or non-UTF-8 text is discarded whole, so startup_record falls back to its
  // estimate of physical cores.
  if (files::read_all(fd.get(), text) != 0 || !utf8::valid(text)) return std::nullopt;
  return text;
}

std::string build_startup_record(std::string_view nick) {
  CommonFields common = common_fields();
  return startup_record(nick, machine_facts(), read_cpuinfo(), common, ALLOCATED_RAM_MB.load());
}

void init_crash_reporter(std::string username) {
  init_crash_reporter(std::move(username), kStartupReportDelay, rt::Runtime::get().stop_token());
}

void init_crash_reporter(std::string username, std::chrono::milliseconds delay,
                         std::stop_token stop, const SenderOptions& sender) {
  log::debug(kLog, "[Telemetry] Отчёт о запуске через {} мс", delay.count());
  // A false result means the stop came first.
  if (!rt::sleep_for(delay, stop)) return;
  dispatch_event(build_startup_record(username), sender);
}

}  // namespace brevanto::utils::crash_log_handler
