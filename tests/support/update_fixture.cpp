/*
 * Gives update tests a log recorder, small shell scripts to run, signed release documents, a child
 * process on pipes and folders that refuse writes. LogCapture and PipedChild hold a resource for
 * their scope: the first installs a log callback, the second owns a process and two pipe ends.
 * PipedChild buffers raw output and hands it out line by line, keeping each returned line in
 * seen_. make_writable undoes make_unwritable and should run before the folder is removed.
 */
#include "support/update_fixture.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "utils/signing.hpp"

namespace brevanto::test::update {

namespace fs = std::filesystem;

LogCapture::LogCapture() {
  // The callback holds `this` until the destructor clears it. The level indexes kNames, so the
  // names must follow the order of log::Level.
  log::set_capture([this](log::Level level, std::string_view, std::string_view message) {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(kNames[static_cast<int>(level)]) + " " + std::string(message));
  });
}

LogCapture::~LogCapture() {
  log::set_capture(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::starting(std::string_view prefix) const {
  std::vector<std::string> out;
  // lines() returns a copy, so the lock isn't held while filtering. The prefix is matched from the
  // level on, including the leading space of " INFO".
  for (auto& l : lines()) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

std::string script_text(std::string_view word) {
  return "#!/bin/sh\necho " + std::string(word) + "\n";
}

void write_script(const fs::path& file, std::string_view word) {
  {
    // The inner block closes the stream before the script can be run; Linux refuses to execute a
    // file that is open for writing.
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << script_text(word);
  }
  fs::permissions(file, fs::perms(0755));
}

std::string run_script(const fs::path& file) {
  if (::access(file.c_str(), X_OK) != 0) return "<not runnable>";
  // The quotes keep spaces in the path intact; the path itself must contain no single quote.
  std::string cmd = "'" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<not runnable>";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // A script that exits with a non-zero status counts as not runnable, even if it printed
  // something.
  return rc == 0 ? out : "<not runnable>";
}

std::string release_signature(TestKey key, std::string_view file, std::string_view content) {
  return release_signature(key, file, content, key_id(key));
}

std::string release_signature(TestKey key, std::string_view file, std::string_view content,
                              std::string_view kid, std::string_view alg) {
  // The ordered type keeps alg, kid, file, sig in that sequence, where the plain one would sort
  // file before kid.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!alg.empty()) doc["alg"] = alg;
  if (!kid.empty()) doc["kid"] = kid;
  doc["file"] = file;
  doc["sig"] = sign_b64(key, utils::signing::release_message(file, content));
  return doc.dump();
}

extern "C" char** environ;

PipedChild::PipedChild(const std::vector<std::string>& argv, const fs::path& cwd) {
  int in[2], out[2];
  // Close-on-exec keeps the spare pipe ends out of the child; the copies made on 0 and 1 stay
  // open. Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The path is used as given, without a PATH search. After a failed spawn pid_ is -1, and
  // read_line then finds the output at its end.
  if (::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

PipedChild::~PipedChild() {
  // The kill must precede the wait, which would otherwise block on a child that keeps running.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  ::close(in_);
  ::close(out_);
}

std::optional<std::string> PipedChild::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Buffered text is served before polling. After one read of "a\nb\nc", two calls return "a"
    // and "b", while "c" waits for its line feed.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      seen_.push_back(line);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, so retries don't extend
    // the total wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

bool PipedChild::wait_for_line(std::string_view line, int timeout_ms) {
  // The timeout applies to each line afresh, so a child that keeps printing can hold this longer
  // than timeout_ms.
  while (auto l = read_line(timeout_ms)) {
    if (*l == line) return true;
  }
  return false;
}

void PipedChild::write_line(std::string_view line) {
  std::string s = std::string(line) + "\n";
  (void)!::write(in_, s.data(), s.size());
}

void PipedChild::kill(int signal) {
  // The guard matters because kill with -1 would signal every process it may reach, and a reaped
  // pid can be reused.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

int PipedChild::wait() {
  int status = 0;
  // Gives 0 for a child that never started or was already reaped, so keep the status from the
  // first call.
  if (pid_ <= 0 || reaped_) return status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

namespace {

bool set_immutable(const fs::path& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Changes one bit of the flags just read, leaving the folder's other attributes as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Tries to create a file instead of reading the mode, since root can write despite mode 0555.
bool refuses_new_entries(const fs::path& dir) {
  fs::path probe = dir / ".probe";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

}  // namespace

bool make_unwritable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms(0555), ec);
  if (refuses_new_entries(dir)) return true;
  return set_immutable(dir, true) && refuses_new_entries(dir);
}

void make_writable(const fs::path& dir) {
  // The immutable flag goes first, because the mode of an immutable folder cannot be changed.
  set_immutable(dir, false);
  std::error_code ec;
  fs::permissions(dir, fs::perms(0755), ec);
}

}  // namespace brevanto::test::update
