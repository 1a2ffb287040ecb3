// Ending a process together with every descendant, read from /proc.
//
// The tree is collected breadth-first through parent ids and signalled
// deepest first, so a child never outlives its parent long enough to be
// re-parented out of reach. SIGTERM goes first, so a running game can close
// its files; whatever is still alive after the grace gets SIGKILL. Each member
// is held by a pidfd from the moment it is collected, so a process id that is
// reused in between is never signalled.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace brevanto::proc {

// How long a tree may take to end after SIGTERM before SIGKILL follows.
inline constexpr std::chrono::milliseconds kTermGrace{2000};

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint64_t start_time = 0;  // clock ticks since boot: tells a reused id apart
};

// The live processes of the system (zombies left out), in /proc order.
std::vector<ProcessEntry> snapshot();

// The kill list: `root` first, then its children, their children and so on,
// each process once. `skip` (our own process) is never listed, and nothing
// below it is walked.
std::vector<std::uint32_t> collect_tree(std::uint32_t root, const std::vector<ProcessEntry>& table,
                                        std::uint32_t skip);

// Refuses the ids that kill() would read as something other than one process
// (0, negative once cast, above the system's limit), init and ourselves.
Status check_signalable(std::uint32_t pid);

// One tree being ended. `terminate` collects the tree and sends SIGTERM to
// each member, deepest first; `finish` waits until every member is gone or
// the deadline passes, then sends SIGKILL to what is left (and to children
// born in the meantime). Nothing waits for the SIGKILLed processes to vanish.
class TreeKill {
 public:
  static TreeKill terminate(std::uint32_t root);
  void finish(std::chrono::steady_clock::time_point deadline);

  // The members in kill-list order (root first); signals go last to first.
  std::vector<std::uint32_t> members() const;

  TreeKill(TreeKill&& other) noexcept;
  TreeKill& operator=(TreeKill&& other) noexcept;
  TreeKill(const TreeKill&) = delete;
  TreeKill& operator=(const TreeKill&) = delete;
  ~TreeKill();

 private:
  struct Member {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    int pidfd = -1;
    bool refused = false;  // the signal was refused once; not tried again
  };
  TreeKill() = default;
  void add_children_of_survivors();
  void signal_all(int sig);
  bool alive(const Member& m) const;
  void release();

  std::vector<Member> members_;
};

// Ends `pid` and its descendants: SIGTERM, then SIGKILL after `grace`.
// Returns nothing and never fails; refusals are logged.
void kill_process_by_pid(std::uint32_t pid, std::chrono::milliseconds grace = kTermGrace);

}  // namespace brevanto::proc
