/*
 * Starts programs with posix_spawn in process groups of their own and collects how they ended.
 * run() feeds both output pipes through a poll loop until they close, the child is found to have
 * ended, or the deadline and a short grace period pass. Child sends the output to /dev/null
 * instead and keeps only the process id and, once reaped, the wait status. A process can be reaped
 * only once, so both remember the status they got and do not wait again.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace brevanto::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> merged_env(const EnvChanges& changes) {
  std::vector<std::string> out;
  // Later entries win over earlier ones for the same name.
  std::map<std::string, std::optional<std::string>> wanted;
  for (const auto& [name, value] : changes) wanted[name] = value;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    // A name with a change is left out here whatever its value, so nullopt unsets it simply by
    // adding nothing back below.
    if (!wanted.count(name)) out.emplace_back(entry);
  }
  for (auto& [name, value] : wanted) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

struct Spawned {
  pid_t pid = -1;
  std::string error;
};

// Spawns into a new process group so that a kill reaches the child's own
// children too. `out_fd`/`err_fd` become its standard output and error.
Spawned spawn(const ChildSpec& spec, int out_fd, int err_fd) {
  // The pointer arrays below point into env, program and args, so these strings must stay alive
  // and unchanged until posix_spawnp returns.
  std::vector<std::string> env = merged_env(spec.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = spec.program.string();
  std::vector<std::string> args{program};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates at 1 and 2 do not inherit close-on-exec, while the pipe ends they come from do
  // close when the program starts.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
  // handling here, whatever this process has set up.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group numbered like the child's own pid, which is what lets kill_group
  // address it by that pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  Spawned s;
  int rc = posix_spawnp(&s.pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (rc != 0) {
    s.pid = -1;
    s.error = fmt::format("cannot start {}: {}", program, std::strerror(rc));
  }
  return s;
}

void kill_group(pid_t pid) {
  // A negative pid addresses the whole group. The guard matters because 0 would signal our own
  // group.
  if (pid > 0) ::kill(-pid, SIGKILL);
}

void record_status(ChildResult& r, int status) {
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads what is available; false at end of file.
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    // The read end is non-blocking, so running out of data shows as EAGAIN and means the pipe is
    // still open.
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

std::string ChildResult::describe() const {
  return fmt::format(
      "exit code {}, signal {}, timed out {}\n--- stdout ---\n{}\n--- stderr ---\n{}",
      exit_code ? std::to_string(*exit_code) : "none", signal, timed_out, out, err);
}

ChildResult run(const ChildSpec& spec) {
  ChildResult r;
  auto start = Clock::now();
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // Our copies of the write ends are closed right after this; while they were open, the reads
  // could never reach end of file.
  Spawned s = spawn(spec, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (s.pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    r.exit_code = 127;
    r.err = s.error;
    return r;
  }
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  auto deadline = start + spec.deadline;
  bool out_open = true, err_open = true;
  std::optional<int> status;
  // Both pipes are served in one loop, because a child blocked on a full pipe that nobody reads
  // would never end.
  while (out_open || err_open) {
    auto now = Clock::now();
    // With a deadline of 60 s the group is killed at about 60 s and reading stops at about 62 s,
    // even if some process still holds a pipe.
    if (!r.timed_out && now >= deadline) {
      r.timed_out = true;
      kill_group(s.pid);
      // Whatever still holds the pipes gets a moment, then we stop reading.
      deadline = now + std::chrono::seconds(2);
    } else if (r.timed_out && now >= deadline) {
      break;
    }
    // poll skips an entry whose descriptor is -1, so a pipe at end of file no longer wakes the
    // loop.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    // The 100 ms limit brings the loop back to look at the deadline and at the child even when no
    // output comes.
    int rc = ::poll(fds, 2, 100);
    if (rc < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      out_open = drain(out[0], r.out);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      err_open = drain(err[0], r.err);
    if (rc == 0 && !status) {
      // A grandchild may keep the pipes open after the child has ended.
      int st = 0;
      if (::waitpid(s.pid, &st, WNOHANG) == s.pid) {
        status = st;
        // Output written between the last poll and the child's end is still in the pipes, so both
        // are read once more.
        drain(out[0], r.out);
        drain(err[0], r.err);
        break;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (!status) status = wait_for(s.pid);
  record_status(r, *status);
  r.elapsed = Clock::now() - start;
  return r;
}

ChildResult run_launcher(std::vector<std::string> args, EnvChanges env,
                         std::chrono::milliseconds deadline) {
  // Start-up runs whole; the test build's hook then ends the program before
  // the shell, which would need a display.
  env.insert(env.begin(), {"BREVANTO_TEST_STOP_BEFORE_SHELL", "1"});
  // The hook's entry stands first, so an entry of the same name from the caller would win in
  // merged_env.
  return run({BREVANTO_EXE, std::move(args), std::move(env), {}, deadline});
}

Child::Child(const ChildSpec& spec) {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Nothing here uses spec.deadline: the process runs until it ends or kill() is called.
  Spawned s = spawn(spec, null, null);
  ::close(null);
  if (s.pid < 0) throw std::runtime_error(s.error);
  pid_ = s.pid;
}

Child::~Child() {
  kill();
}

bool Child::running() {
  if (status_) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

int Child::wait() {
  if (!status_) status_ = wait_for(pid_);
  // A child ended by SIGKILL (9) gives 137, as a shell would report it.
  if (WIFSIGNALED(*status_)) return 128 + WTERMSIG(*status_);
  return WEXITSTATUS(*status_);
}

void Child::kill() {
  // Once reaped, the pid may belong to another process, so no signal may be sent any more.
  if (status_) return;
  kill_group(pid_);
  status_ = wait_for(pid_);
}

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

}  // namespace brevanto::test
