#include "support/process_tree.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/process_tree.hpp"

extern char** environ;

namespace brevanto::test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path make_temp_dir() {
  auto base = std::filesystem::temp_directory_path() / "brevanto-tree-XXXXXX";
  std::string s = base.string();
  if (!::mkdtemp(s.data())) throw std::runtime_error("mkdtemp failed");
  return s;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("posix_spawn failed: " + argv[0]);
  }
  return pid;
}

std::uint64_t start_time_of(pid_t pid) {
  for (const auto& p : proc::snapshot()) {
    if (p.pid == static_cast<std::uint32_t>(pid)) return p.start_time;
  }
  return 0;
}

}  // namespace

ProcessTree::ProcessTree(std::vector<Level> levels) : dir_(make_temp_dir()) {
  if (levels.empty()) throw std::invalid_argument("a tree needs one level at least");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // One script per level: it records its id, then starts the next level and
  // waits for it; the last level becomes a sleep with the same id.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    std::ofstream s(dir_ / ("level" + std::to_string(i) + ".sh"));
    if (levels[i].ignore_term) s << "trap '' TERM\n";
    auto pid_file = (dir_ / ("pid" + std::to_string(i))).string();
    s << "echo $$ > '" << pid_file << ".tmp' && mv '" << pid_file << ".tmp' '" << pid_file << "'\n";
    if (i + 1 < levels.size()) {
      s << "/bin/sh '" << (dir_ / ("level" + std::to_string(i + 1) + ".sh")).string()
        << "' &\nwait\n";
    } else {
      s << "exec sleep 1000\n";
    }
  }
  pid_t root = spawn({"/bin/sh", (dir_ / "level0.sh").string()});
  pids_.assign(levels.size(), 0);
  pids_[0] = root;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    auto pid_file = dir_ / ("pid" + std::to_string(i));
    for (;;) {
      std::ifstream in(pid_file);
      pid_t pid = 0;
      if (in >> pid) {
        pids_[i] = pid;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(root, SIGKILL);
        throw std::runtime_error("process tree did not start");
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // exec keeps the start time, so the last level's sleep matches it too.
  for (pid_t pid : pids_) starts_.push_back(start_time_of(pid));
}

ProcessTree::~ProcessTree() {
  for (std::size_t i = 0; i < pids_.size(); ++i) {
    if (alive(i)) ::kill(pids_[i], SIGKILL);
  }
  wait_all_gone(5s);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ProcessTree::reap() {
  for (pid_t pid : pids_) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

bool ProcessTree::alive(std::size_t level) {
  reap();
  std::uint64_t now = start_time_of(pids_[level]);
  return now != 0 && now == starts_[level];
}

bool ProcessTree::wait_all_gone(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool any = false;
    for (std::size_t i = 0; i < pids_.size(); ++i) any = any || alive(i);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

pid_t spawn_exited_child() {
  pid_t pid = spawn({"/bin/true"});
  // Waits for the exit but leaves the zombie in place.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    throw std::runtime_error("child did not exit");
  }
  return pid;
}

void reap_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace brevanto::test
