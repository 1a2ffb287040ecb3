/*
 * Decides whether a runtime folder holds a usable Java by running its program and reading what it
 * prints. The search yields a path, the path is started as a child with both outputs on pipes, and
 * the collected text is compared with two strings from the tuning. A folder without a program
 * fails quietly, while a failed start, a timeout or a wrong text is logged before the answer is
 * false. No state is kept between calls, and the caller's thread waits for the child.
 */
#include "java/validate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "launcher/tuning.hpp"

extern char** environ;

namespace brevanto::java {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "Brevanto::java";
// What a `java -version` prints is a few hundred bytes; more is kept out.
constexpr std::size_t kMaxCaptured = 1 << 20;

// The first layout that matches wins, in the order listed. A status error leaves a file type that
// is not regular, so a missing path just moves on to the next one. Execute permission is not
// tested here; its lack shows only when the program is started.
std::optional<fs::path> candidate_in(const fs::path& dir) {
  static const std::array<fs::path, 3> candidates{fs::path("bin") / "java",
                                                  fs::path("jre") / "bin" / "java",
                                                  fs::path("Contents") / "Home" / "bin" / "java"};
  for (const auto& c : candidates) {
    std::error_code ec;
    fs::path p = dir / c;
    if (fs::is_regular_file(fs::status(p, ec))) return p;
  }
  return std::nullopt;
}

struct Captured {
  std::string out;
  std::string err;
};

// Runs `program -version` in a process group of its own, both pipes read
// together until they close; past the deadline the whole group is killed.
// The child's outcome, or the system's error text.
Result<Captured> run_version(const fs::path& program, std::chrono::milliseconds limit) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs the process may start meanwhile: a
  // stray copy of a write end would hold back end of file. The dup2 copies on 1 and 2 do not carry
  // the flag, so the child keeps those.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(files::os_error(errno));
  files::Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(files::os_error(errno));
  files::Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that the time limit ends whatever it started;
  // the signal mask and the ignored SIGPIPE of our threads are not its own.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child's own pid the group id, which is what lets the kill below address the
  // group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::string path = program.native();
  std::array<char*, 3> argv{path.data(), const_cast<char*>("-version"), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends before reading, or the pipes would never report end of
  // file and each run would last until the deadline.
  out_w.reset();
  err_w.reset();
  if (rc != 0) return fail(files::os_error(rc));

  Captured got;
  const auto deadline = Clock::now() + limit;
  bool out_open = true, err_open = true, timed_out = false;
  std::array<char, 4096> buf{};
  while (out_open || err_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // A finished pipe is passed as -1, which poll skips, so index 0 stays standard output and
    // index 1 standard error.
    std::array<pollfd, 2> fds{pollfd{out_open ? out_r.get() : -1, POLLIN, 0},
                              pollfd{err_open ? err_r.get() : -1, POLLIN, 0}};
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also lands here; the read then returns 0 and closes that side.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      std::string& sink = i == 0 ? got.out : got.err;
      if (r <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else if (sink.size() < kMaxCaptured) {
        // Output past the cap is still read but dropped, so the child never blocks on a full pipe.
        // With 1048000 bytes held, a read of 4096 adds only 576.
        sink.append(buf.data(), std::min<std::size_t>(std::size_t(r), kMaxCaptured - sink.size()));
      }
    }
  }
  // The child has not been reaped yet, so its pid cannot have been reused.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (timed_out) {
    return fail(fmt::format("процесс не завершился за {} с и остановлен", limit.count() / 1000.0));
  }
  if (w < 0) return fail(files::os_error(errno));
  return got;
}

}  // namespace

// The folder itself goes before its subfolders, which are visited in no particular order and not
// searched deeper. A folder that cannot be opened gives nothing.
std::optional<fs::path> find_java_bin(const fs::path& runtime_dir) {
  if (auto p = candidate_in(runtime_dir)) return p;
  std::error_code ec;
  fs::directory_iterator it(runtime_dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_directory(fs::status(it->path(), sec))) continue;
    if (auto p = candidate_in(it->path())) return p;
  }
  return std::nullopt;
}

bool validate_jre(const fs::path& runtime_dir, const ValidateOptions& options) {
  auto program = find_java_bin(runtime_dir);
  if (!program) return false;
  auto ran = run_version(*program, options.time_limit);
  if (!ran) {
    log::warn(kLog, "java -version не запустился: {}", ran.error());
    return false;
  }
  // Java prints its version to standard error, so both streams are searched as one text.
  const std::string joined = unicode::to_valid_utf8(ran->out) + unicode::to_valid_utf8(ran->err);
  auto [version_line, marker] = launcher::tuning::read([](const launcher::tuning::Tuning& t) {
    return std::pair{t.java.version_line, t.java.runtime_marker};
  });
  if (joined.find(version_line) != std::string::npos && joined.find(marker) != std::string::npos) {
    return true;
  }
  log::warn(kLog, "Валидация Java не прошла. Ожидалось: '{}' + '{}'. Получено: {}", version_line,
            marker, strings::trim_space(joined));
  return false;
}

}  // namespace brevanto::java
