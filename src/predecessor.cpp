#include "predecessor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/sysinfo.hpp"
#include "core/utf8.hpp"

namespace brevanto::predecessor {
namespace {

// The wait is a step of start-up: it logs as the entry module.
constexpr std::string_view kTarget = "Brevanto";

bool read_small_file(const char* path, std::string& out) {
  files::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A read that fails midway leaves what came before it to be judged.
  (void)files::read_all(fd.get(), out);
  return true;
}

// The value after "<key>:\t" on its own line of a /proc status file.
std::string_view status_field(std::string_view status, std::string_view key) {
  std::size_t pos = 0;
  while (pos < status.size()) {
    std::size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(pos, end - pos);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
      return line;
    }
    pos = end + 1;
  }
  return {};
}

// Without /proc, ask the kernel by signal 0. The id is in (0, ceiling], so
// it stays a positive pid_t and never addresses a process group.
bool present_by_signal(std::uint32_t pid) {
  if (pid == 0 || pid > sysinfo::kPidCeiling) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace

std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> id_from_args(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    std::string_view a = arg;
    if (a.substr(0, kFlag.size()) != kFlag || !utf8::valid(a)) continue;
    if (auto id = parse_id(a.substr(kFlag.size()))) return id;
  }
  return std::nullopt;
}

bool is_present(std::uint32_t pid) {
  if (pid == 0) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/status", pid);
  std::string status;
  if (!read_small_file(path, status)) {
    if (::access("/proc/self/status", R_OK) != 0) return present_by_signal(pid);
    return false;
  }
  // /proc also answers for thread ids; only a thread group leader is a process.
  std::string_view tgid = status_field(status, "Tgid");
  if (tgid.empty() || parse_id(tgid.substr(0, tgid.find_first_not_of("0123456789"))) != pid) {
    return false;
  }
  std::string_view state = status_field(status, "State");
  return !state.empty() && state.front() != 'Z' && state.front() != 'X';
}

void await_predecessor_exit(const std::vector<std::string>& args, const Waiting& how) {
  auto id = id_from_args(args);
  if (!id) return;
  std::uint32_t pid = *id;
  log::info(kTarget, "[Update] Ожидание завершения предыдущего лаунчера (PID {})", pid);
  auto deadline = how.now() + how.deadline;
  for (;;) {
    if (how.now() >= deadline) {
      log::warn(kTarget,
                "[Update] Предыдущий лаунчер (PID {}) не завершился за {} с, запускаемся всё равно",
                pid, std::chrono::duration_cast<std::chrono::seconds>(how.deadline).count());
      return;
    }
    if (!how.present(pid)) {
      log::info(kTarget, "[Update] Предыдущий лаунчер завершился, продолжаем запуск");
      return;
    }
    how.sleep(how.poll);
  }
}

}  // namespace brevanto::predecessor
