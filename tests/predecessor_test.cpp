/*
 * Covers the wait for an earlier launcher to exit: reading its id from the arguments, deciding
 * whether a process is present, and polling until it ends or time runs out. The presence tests use
 * real processes and a thread. The waiting tests inject FakeSystem, whose sleeps advance its own
 * clock, and read the outcome from the log records collected by Captured.
 */
#include "predecessor.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/log.hpp"
#include "support/child_process.hpp"

namespace {

using namespace std::chrono;
namespace pred = brevanto::predecessor;
namespace log = brevanto::log;

TEST(PredecessorArgs, TakesTheFirstValidId) {
  // An id is decimal digits that fit 32 bits, with at most one plus sign and with leading zeros
  // allowed; 4294967295 is the largest. Signs, spaces or hex forms beyond that make the argument
  // invalid, and the search goes on to the next one. The value must be joined by an equals sign.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {{}, std::nullopt},
      {{"--other", "123"}, std::nullopt},
      {{"--updated-from=123"}, 123},
      {{"--updated-from=+42"}, 42},
      {{"--updated-from=abc", "--updated-from=123"}, 123},
      {{"--updated-from=4294967295"}, 4294967295u},
      {{"--updated-from=4294967296"}, std::nullopt},
      {{"--updated-from=99999999999999999999"}, std::nullopt},
      {{"--updated-from="}, std::nullopt},
      {{"--updated-from=+"}, std::nullopt},
      {{"--updated-from=++42"}, std::nullopt},
      {{"--updated-from=-1"}, std::nullopt},
      {{"--updated-from=-0"}, std::nullopt},
      {{"--updated-from= 42"}, std::nullopt},
      {{"--updated-from=42 "}, std::nullopt},
      {{"--updated-from=0x10"}, std::nullopt},
      {{"--updated-from=0042"}, 42},
      {{"--updated-from=0"}, 0},
      {{"--updated-from 42"}, std::nullopt},
      {{"-updated-from=42"}, std::nullopt},
      // Not UTF-8: passed over, the next one counts.
      {{"--updated-from=7\xff", "--updated-from=8"}, 8},
      {{"--updated-from=5", "--updated-from=6"}, 5},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(pred::id_from_args(c.args), c.id) << shown;
  }
}

TEST(PredecessorPresence, SeesRunningProcessesOnly) {
  EXPECT_TRUE(pred::is_present(static_cast<std::uint32_t>(::getpid())));
  // To kill(2) the id 0 means the caller's own process group, and the next value becomes -1 as
  // pid_t, meaning every process it may signal. Neither names a single process.
  EXPECT_FALSE(pred::is_present(0));
  EXPECT_FALSE(pred::is_present(4294967295u));
  EXPECT_FALSE(pred::is_present(2147483648u));  // would be negative as pid_t

  // An ended process, reaped.
  pid_t gone;
  {
    brevanto::test::Child c({"true"});
    gone = c.pid();
    // Reaps the child, so its id no longer belongs to any process when it is checked.
    c.wait();
  }
  EXPECT_FALSE(pred::is_present(static_cast<std::uint32_t>(gone)));

  // An ended process whose parent has not reaped it yet counts as ended.
  brevanto::test::Child zombie({"true"});
  // Its end can take a while on a busy machine.
  for (int i = 0; i < 2000; ++i) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, which is the state under test. With WNOHANG the call also
    // returns 0 while the child still runs, so the id in the zeroed info tells whether it has
    // ended.
    if (::waitid(P_PID, static_cast<id_t>(zombie.pid()), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
        info.si_pid == zombie.pid()) {
      break;
    }
    // 2000 rounds of 10 ms allow up to 20 s.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(pred::is_present(static_cast<std::uint32_t>(zombie.pid())));

  // A thread id is not a process id.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    // A second thread is needed because the main thread's id equals the process id.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (tid == 0) std::this_thread::sleep_for(1ms);
  // An EXPECT, since returning early here would destroy a thread that is still joinable and end
  // the program.
  EXPECT_FALSE(pred::is_present(static_cast<std::uint32_t>(tid.load())));
  // Set before the join, which would otherwise wait forever.
  done = true;
  t.join();
}

// A clock that the sleeps move forward, so the 15 s wait takes no time.
struct FakeSystem {
  steady_clock::time_point now{};
  std::vector<steady_clock::duration> sleeps;
  int checks = 0;
  int present_for = 0;  // checks that still see the process

  // The callbacks hold a pointer to this object, so it must stay in place for as long as the
  // result is used.
  pred::Waiting waiting() {
    pred::Waiting w;
    w.now = [this] { return now; };
    w.sleep = [this](steady_clock::duration d) {
      sleeps.push_back(d);
      now += d;
    };
    w.present = [this](std::uint32_t pid) {
      EXPECT_EQ(pid, 4242u);
      // The count is compared before it rises: with present_for at 3, checks one to three see the
      // process and the fourth does not.
      return checks++ < present_for;
    };
    return w;
  }
};

struct Captured {
  std::vector<std::pair<log::Level, std::string>> records;
  // The log has one capture hook for the whole process. It refers to this object, so the
  // destructor has to remove it.
  Captured() {
    log::set_capture([this](log::Level level, std::string_view, std::string_view message) {
      records.emplace_back(level, std::string(message));
    });
  }
  ~Captured() { log::set_capture(nullptr); }
};

const std::string kWaiting = "[Update] Ожидание завершения предыдущего лаунчера (PID 4242)";
const std::string kEnded = "[Update] Предыдущий лаунчер завершился, продолжаем запуск";

TEST(PredecessorWait, WithoutTheFlagNothingHappens) {
  Captured cap;
  FakeSystem sys;
  // The value is not a number, so there is no id to wait for: nothing is logged and no process is
  // looked up.
  pred::await_predecessor_exit({"--updated-from=x"}, sys.waiting());
  EXPECT_TRUE(cap.records.empty());
  EXPECT_EQ(sys.checks, 0);
}

TEST(PredecessorWait, AGoneProcessEndsTheWaitWithoutSleeping) {
  Captured cap;
  FakeSystem sys;
  pred::await_predecessor_exit({"--updated-from=4242"}, sys.waiting());
  // The process is checked before the first sleep, so an ended launcher costs no delay.
  EXPECT_TRUE(sys.sleeps.empty());
  ASSERT_EQ(cap.records.size(), 2u);
  EXPECT_EQ(cap.records[0], std::pair(log::Level::Info, kWaiting));
  EXPECT_EQ(cap.records[1], std::pair(log::Level::Info, kEnded));
}

TEST(PredecessorWait, PollsEvery200msUntilTheProcessEnds) {
  Captured cap;
  FakeSystem sys;
  sys.present_for = 3;
  pred::await_predecessor_exit({"--updated-from=+4242"}, sys.waiting());
  // Three checks find the process and each is followed by a sleep; the fourth ends the wait.
  EXPECT_EQ(sys.checks, 4);
  EXPECT_EQ(sys.sleeps, std::vector<steady_clock::duration>(3, 200ms));
  ASSERT_EQ(cap.records.size(), 2u);
  EXPECT_EQ(cap.records[1].second, kEnded);
}

TEST(PredecessorWait, GivesUpAfter15Seconds) {
  Captured cap;
  FakeSystem sys;
  sys.present_for = 1000000;
  auto start = sys.now;
  pred::await_predecessor_exit({"--updated-from=4242"}, sys.waiting());
  // 75 sleeps of 200 ms reach the limit exactly, with no overshoot.
  EXPECT_EQ(sys.now - start, 15s);
  EXPECT_EQ(sys.checks, 75);  // at 0, 0.2 … 14.8 s; none at the deadline itself
  ASSERT_EQ(cap.records.size(), 2u);
  // Running out of time is only a warning; the call returns and the start goes on.
  EXPECT_EQ(cap.records[1],
            std::pair(log::Level::Warn,
                      std::string("[Update] Предыдущий лаунчер (PID 4242) не завершился за 15 с, "
                                  "запускаемся всё равно")));
}

}  // namespace
