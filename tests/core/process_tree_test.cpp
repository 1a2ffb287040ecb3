/*
 * Checks how a process and its descendants are found and ended. The tree walk is tested on made-up
 * process tables, with no real processes involved; the signalling tests start real child processes
 * through ProcessTree and watch them go. Log output is part of the contract, so LogLines captures
 * it and the tests count lines by level and prefix. A refused id must leave a warning, while a
 * process that is already gone must not.
 */
#include "core/process_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/process_tree.hpp"

using namespace std::chrono_literals;
using brevanto::proc::collect_tree;
using brevanto::proc::ProcessEntry;
using brevanto::test::ProcessTree;

namespace {

// Collects the log lines of one test.
class LogLines {
 public:
  // The callback keeps a pointer to this object, so the object must stay in place until the
  // destructor removes the callback.
  LogLines() {
    brevanto::log::set_capture(
        [this](brevanto::log::Level level, std::string_view, std::string_view message) {
          // Guards the list, as log calls may come from a thread other than the one that counts.
          std::lock_guard lock(mu_);
          lines_.push_back({level, std::string(message)});
        });
  }
  ~LogLines() { brevanto::log::set_capture(nullptr); }

  int count(brevanto::log::Level level, std::string_view prefix) {
    std::lock_guard lock(mu_);
    int n = 0;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the whole message.
    for (const auto& [l, m] : lines_) n += l == level && m.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<brevanto::log::Level, std::string>> lines_;
};

std::vector<std::uint32_t> u32(std::initializer_list<pid_t> pids) {
  std::vector<std::uint32_t> out;
  for (pid_t p : pids) out.push_back(static_cast<std::uint32_t>(p));
  return out;
}

}  // namespace

TEST(CollectTree, WalksGenerationsBreadthFirstAndSkipsOurselves) {
  struct Case {
    const char* name;
    std::uint32_t root;
    // An entry starts with the process id and then its parent's id. In the second case 10 has the
    // children 11 and 13, 11 has 12, 13 has 14, and 12 has 15; 99 hangs below 1 and is left out.
    std::vector<ProcessEntry> table;
    std::vector<std::uint32_t> want;
  };
  const std::uint32_t self = 50;
  const Case cases[] = {
      {"empty table keeps the root", 10, {}, {10}},
      {"generations in table order",
       10,
       {{12, 11, 0}, {11, 10, 0}, {13, 10, 0}, {14, 13, 0}, {99, 1, 0}, {15, 12, 0}},
       {10, 11, 13, 12, 14, 15}},
      {"our own process and what lies below it are left out",
       10,
       {{self, 10, 0}, {60, self, 0}, {11, 10, 0}},
       {10, 11}},
      {"the root itself being us gives nothing", self, {{11, self, 0}}, {}},
      {"a parent loop lists each process once", 10, {{11, 10, 0}, {10, 11, 0}}, {10, 11}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_tree(c.root, c.table, self), c.want) << c.name;
  }
}

TEST(CheckSignalable, RefusesIdsThatAreNotOneOtherProcess) {
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  // To kill(), 0 means the caller's own group and a negative id a group or everyone. As pid_t, 1u
  // << 31 and UINT32_MAX turn negative, the latter to -1. 4194305 is one above the highest id
  // Linux can hand out.
  const std::uint32_t refused[] = {0, 1, self, 4194305u, 1u << 31, UINT32_MAX};
  for (std::uint32_t pid : refused) {
    EXPECT_FALSE(brevanto::proc::check_signalable(pid)) << pid;
  }
  ProcessTree tree({ProcessTree::Level{}});
  EXPECT_TRUE(brevanto::proc::check_signalable(static_cast<std::uint32_t>(tree.root())));
}

TEST(KillProcessByPid, RefusedIdsAreLoggedAndNothingIsSignalled) {
  LogLines log;
  // Any of these reaching kill() would end this test process or its group.
  for (std::uint32_t pid : {0u, 1u, static_cast<std::uint32_t>(::getpid()), 1u << 31, UINT32_MAX}) {
    brevanto::proc::kill_process_by_pid(pid, 10ms);
  }
  // Five ids give five opening lines and five warnings: the attempt is announced even when the id
  // is then refused.
  EXPECT_EQ(log.count(brevanto::log::Level::Info, "[KILL_PROCESS] Завершение дерева процессов"), 5);
  EXPECT_EQ(log.count(brevanto::log::Level::Warn, "[KILL_PROCESS] PID "), 5);
}

TEST(KillProcessByPid, EndsThreeNestedProcessesDeepestFirst) {
  ProcessTree tree(std::vector<ProcessTree::Level>(3));
  // Only starts the ending of the tree; finish() below waits for it up to a deadline.
  auto kill = brevanto::proc::TreeKill::terminate(static_cast<std::uint32_t>(tree.root()));
  // Root first in the list; signals go from the end of the list.
  EXPECT_EQ(kill.members(), u32({tree.pids()[0], tree.pids()[1], tree.pids()[2]}));
  auto start = std::chrono::steady_clock::now();
  kill.finish(start + 20s);
  // They obey SIGTERM, so the grace is not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(tree.wait_all_gone(10s));
}

TEST(KillProcessByPid, SigkillEndsAChildThatIgnoresSigterm) {
  LogLines log;
  // Only the deepest process ignores SIGTERM, so the member list gathered at the start has to be
  // kept: once the parents are gone, a new walk from the root would not find it.
  ProcessTree tree({{}, {}, {.ignore_term = true}});
  auto start = std::chrono::steady_clock::now();
  brevanto::proc::kill_process_by_pid(static_cast<std::uint32_t>(tree.root()), 300ms);
  // A shorter time would mean that SIGKILL came before the 300 ms of grace were over.
  auto took = std::chrono::steady_clock::now() - start;
  // Its parents went at SIGTERM, leaving it orphaned; it still got SIGKILL.
  EXPECT_GE(took, 300ms);
  EXPECT_TRUE(tree.wait_all_gone(10s));
  EXPECT_EQ(log.count(brevanto::log::Level::Warn, "[KILL_PROCESS]"), 0);
}

TEST(KillProcessByPid, AGoneProcessIsSkippedSilently) {
  LogLines log;
  // The child has exited but is not reaped until after the call, so its id cannot pass to another
  // process in the meantime.
  pid_t zombie = brevanto::test::spawn_exited_child();
  brevanto::proc::kill_process_by_pid(static_cast<std::uint32_t>(zombie), 10ms);
  brevanto::test::reap_child(zombie);
  EXPECT_EQ(log.count(brevanto::log::Level::Info, "[KILL_PROCESS] Завершение дерева процессов"), 1);
  EXPECT_EQ(log.count(brevanto::log::Level::Warn, "[KILL_PROCESS]"), 0);
}
