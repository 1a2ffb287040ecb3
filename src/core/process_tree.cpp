/*
 * Ends a process and its descendants in two rounds. terminate() checks the root, takes a snapshot
 * of /proc, walks it into a list and sends SIGTERM; finish() waits on those members, adds new
 * children of the ones still alive and sends SIGKILL. Both rounds share members_, which keeps
 * parents before children, and signal_all() relies on that order when it goes backwards.
 * Destroying a TreeKill only closes its descriptors, so without finish() no SIGKILL is sent.
 */
#include "core/process_tree.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/log.hpp"
#include "core/sysinfo.hpp"

namespace brevanto::proc {
namespace {

constexpr std::string_view kTarget = "Brevanto::core::process_tree";

struct Stat {
  std::uint32_t ppid = 0;
  char state = '?';
  std::uint64_t start_time = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22) ...". The
// command name may hold spaces and parentheses, so fields are counted from
// the last ')'.
std::optional<Stat> read_stat(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  Stat st;
  // Read wide and signed, so that a value out of range is refused below instead of being cut by
  // the cast.
  long long ppid = 0;
  if (!(rest >> st.state >> ppid)) return std::nullopt;
  std::string skip;
  // Fields 5 to 21 come before the start time.
  for (int i = 5; i <= 21; ++i) {
    if (!(rest >> skip)) return std::nullopt;
  }
  if (!(rest >> st.start_time)) return std::nullopt;
  if (ppid < 0 || ppid > UINT32_MAX) return std::nullopt;
  st.ppid = static_cast<std::uint32_t>(ppid);
  return st;
}

// A zombie or dead process can still have a /proc entry but no longer runs, so it counts as gone.
bool ended(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

std::uint32_t self_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int pidfd_open(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

}  // namespace

std::vector<ProcessEntry> snapshot() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(name, &end, 10);
    if (errno != 0 || *end != '\0' || v > INT32_MAX) continue;
    auto pid = static_cast<std::uint32_t>(v);
    // A process that exits between readdir() and this read gives no Stat and is left out.
    auto st = read_stat(pid);
    if (!st || ended(st->state)) continue;
    out.push_back({pid, st->ppid, st->start_time});
  }
  ::closedir(dir);
  return out;
}

std::vector<std::uint32_t> collect_tree(std::uint32_t root, const std::vector<ProcessEntry>& table,
                                        std::uint32_t skip) {
  std::vector<std::uint32_t> list;
  if (root == skip) return list;
  list.push_back(root);
  // Seeding with `skip` keeps that process and its branch off the list. The set also stops a walk
  // that would otherwise circle through parent ids.
  std::unordered_set<std::uint32_t> seen{root, skip};
  // The list is its own queue and is indexed because push_back may move its storage. With root 10,
  // 11 under 10 and 12 under 11, it grows to 10, 11, 12.
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const auto& p : table) {
      if (p.ppid == list[i] && seen.insert(p.pid).second) list.push_back(p.pid);
    }
  }
  return list;
}

Status check_signalable(std::uint32_t pid) {
  if (pid == 0) return fail("идентификатор 0 означает группу процессов");
  if (pid > static_cast<std::uint32_t>(INT32_MAX)) return fail("идентификатор вне диапазона pid_t");
  if (pid == 1) return fail("это процесс init");
  if (pid == self_pid()) return fail("это сам лаунчер");
  // Above the system's limit no process can carry the id.
  if (auto max = sysinfo::pid_max(); max && pid > *max) return fail("идентификатор выше pid_max");
  return {};
}

TreeKill TreeKill::terminate(std::uint32_t root) {
  log::info(kTarget, "[KILL_PROCESS] Завершение дерева процессов PID {}", root);
  TreeKill t;
  if (auto ok = check_signalable(root); !ok) {
    log::warn(kTarget, "[KILL_PROCESS] PID {} не завершается: {}", root, ok.error());
    return t;
  }
  auto table = snapshot();
  // Start times as of the snapshot. A root that had already ended is missing here and so never
  // becomes a member.
  std::unordered_map<std::uint32_t, std::uint64_t> starts;
  for (const auto& p : table) starts.emplace(p.pid, p.start_time);
  for (std::uint32_t pid : collect_tree(root, table, self_pid())) {
    auto it = starts.find(pid);
    if (it == starts.end() || !check_signalable(pid)) continue;
    Member m{pid, it->second, pidfd_open(pid), false};
    // ESRCH means the process is gone. After any other failure the member stays with pidfd -1 and
    // is tracked by pid and start time.
    if (m.pidfd < 0 && errno == ESRCH) continue;
    // The id may have been reused between the snapshot and the pidfd.
    auto now = read_stat(pid);
    if (!now || now->start_time != m.start_time || ended(now->state)) {
      if (m.pidfd >= 0) ::close(m.pidfd);
      continue;
    }
    t.members_.push_back(m);
  }
  t.signal_all(SIGTERM);
  return t;
}

void TreeKill::finish(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    std::vector<pollfd> fds;
    bool fallback = false;
    for (const auto& m : members_) {
      // A refused member is not waited for, or it could hold the loop until the deadline.
      if (m.refused || !alive(m)) continue;
      if (m.pidfd >= 0) {
        fds.push_back({m.pidfd, POLLIN, 0});
      } else {
        fallback = true;
      }
    }
    if (fds.empty() && !fallback) break;
    // poll() returns at the first exit, so the list and the time left are worked out anew each
    // round. With 500 ms left the wait is up to 500 ms, or 20 ms when a member has no pidfd.
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds::zero()) break;
    // Members without a pidfd are looked at again every 20 ms.
    auto slice = fallback ? std::min(left, milliseconds(20)) : left;
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(slice.count(), INT_MAX)));
  }
  add_children_of_survivors();
  signal_all(SIGKILL);
}

std::vector<std::uint32_t> TreeKill::members() const {
  std::vector<std::uint32_t> out;
  for (const auto& m : members_) out.push_back(m.pid);
  return out;
}

// Must run before SIGKILL: a child born after the first snapshot is found through its living
// parent, and once that parent dies the child gets another one.
void TreeKill::add_children_of_survivors() {
  std::vector<std::uint32_t> survivors;
  for (const auto& m : members_) {
    if (alive(m)) survivors.push_back(m.pid);
  }
  if (survivors.empty()) return;
  auto table = snapshot();
  std::unordered_set<std::uint32_t> known;
  // Keeps a member from being added twice, also when two survivors lead to the same pid.
  for (const auto& m : members_) known.insert(m.pid);
  for (std::uint32_t s : survivors) {
    for (std::uint32_t pid : collect_tree(s, table, self_pid())) {
      if (known.count(pid) || !check_signalable(pid)) continue;
      known.insert(pid);
      auto it = std::find_if(table.begin(), table.end(),
                             [pid](const ProcessEntry& p) { return p.pid == pid; });
      if (it == table.end()) continue;
      Member m{pid, it->start_time, pidfd_open(pid), false};
      if (m.pidfd < 0 && errno == ESRCH) continue;
      members_.push_back(m);
    }
  }
}

bool TreeKill::alive(const Member& m) const {
  if (m.pidfd >= 0) {
    pollfd p{m.pidfd, POLLIN, 0};
    // A pidfd turns readable when its process ends, so a poll without waiting that reports nothing
    // means it still runs.
    return ::poll(&p, 1, 0) == 0;
  }
  auto st = read_stat(m.pid);
  // The same pid with another start time is a different process, so the member counts as gone.
  return st && st->start_time == m.start_time && !ended(st->state);
}

void TreeKill::signal_all(int sig) {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    Member& m = *it;
    if (m.refused || !alive(m)) continue;
    int rc =
        m.pidfd >= 0 ? pidfd_send_signal(m.pidfd, sig) : ::kill(static_cast<pid_t>(m.pid), sig);
    // ESRCH only means that the process ended after the alive() check, so it is no refusal.
    if (rc != 0 && errno != ESRCH) {
      m.refused = true;
      log::warn(kTarget, "[KILL_PROCESS] Не удалось завершить PID {}", m.pid);
    }
  }
}

void TreeKill::release() {
  for (auto& m : members_) {
    if (m.pidfd >= 0) ::close(m.pidfd);
  }
  members_.clear();
}

TreeKill::TreeKill(TreeKill&& other) noexcept : members_(std::move(other.members_)) {
  // The source must keep no members, or its destructor would close descriptors that now belong to
  // this object.
  other.members_.clear();
}

TreeKill& TreeKill::operator=(TreeKill&& other) noexcept {
  if (this != &other) {
    release();
    members_ = std::move(other.members_);
    other.members_.clear();
  }
  return *this;
}

TreeKill::~TreeKill() {
  release();
}

void kill_process_by_pid(std::uint32_t pid, std::chrono::milliseconds grace) {
  auto tree = TreeKill::terminate(pid);
  // The grace is counted from after SIGTERM went out, and the call blocks until the tree has ended
  // or the grace is over.
  tree.finish(std::chrono::steady_clock::now() + grace);
}

}  // namespace brevanto::proc
