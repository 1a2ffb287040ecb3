/*
 * Runs short shell commands in place of the game and checks what watch_game_exit does when they
 * end: the hooks it calls, the event and window requests the app gets, the recorded process id and
 * the mod file. The fixture's hooks each add a line to notes, and wait_notes() waits for these,
 * since they may come from another thread. The id, the shutdown flag and the tuning are shared by
 * the whole process, so the fixture puts them back between tests.
 */
#include "minecraft/exit_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <mutex>

#include "launcher/tuning.hpp"
#include "minecraft/lockmod.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace brevanto::minecraft::exit_watcher {
namespace {

namespace fs = std::filesystem;
namespace tuning = launcher::tuning;
namespace ls = launch_state;
using namespace std::chrono_literals;

// Starts the script without waiting for it; the caller hands the id to a GameProcess. EXPECT is
// used because ASSERT does not compile in a function that returns a value.
pid_t spawn_sh(const char* script) {
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::CURRENT.test_reset();
    ls::SHUTTING_DOWN.store(false);
    o.poll = 20ms;
    o.sleep = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
      return true;
    };
    // A game ended by a signal has no exit code, which is noted as "none".
    o.session_end = [this](const std::string& n, std::optional<int> c) {
      note("end " + n + " " + (c ? std::to_string(*c) : "none"));
    };
    o.crash_report = [this](const std::string& n, const fs::path&, std::optional<int>) {
      note("crash " + n);
    };
    o.revoke = [this](const std::string& n, const std::string&) -> Status {
      note("revoke " + n);
      return {};
    };
    fs::create_directories(dir / "mods");
    test::write_file(dir / lockmod::kModFile, "jar");
  }
  void TearDown() override {
    tuning::CURRENT.test_reset();
    ls::SHUTTING_DOWN.store(false);
    ls::ACTIVE_MINECRAFT_PID.store(0);
  }
  void note(std::string s) {
    std::lock_guard lock(mu);
    notes.push_back(std::move(s));
  }
  // Returns as soon as n notes are there, or after about 10 s with what has come, so a missing
  // note fails the comparison and does not hang the test. Later notes are not waited for.
  std::vector<std::string> wait_notes(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        // Released before the sleep below, so that note() can get in between two looks.
        std::lock_guard lock(mu);
        if (notes.size() >= n) return notes;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mu);
    return notes;
  }
  void watch(const char* script, launch_state::LaunchFlags flags = {}) {
    WatchInput in;
    in.child = GameProcess(spawn_sh(script));
    in.pid = static_cast<std::uint32_t>(in.child.pid());
    // Recorded before the watch begins, because the watcher clears the id only if no newer game's
    // id stands there.
    ls::ACTIVE_MINECRAFT_PID.store(in.pid);
    in.game_dir = dir.path();
    in.nick = "Steve";
    in.flags = flags;
    in.game_alive = alive;
    watch_game_exit(app, std::move(in), o);
  }

  test::TempDir dir;
  test::FakeApp app;
  WatchOptions o;
  // Shared with the watcher, so the test sees it turn false when the game has ended.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::mutex mu;
  std::vector<std::string> notes;
};

TEST_F(Watcher, ANormalEndWithoutTheWindow) {
  launch_state::LaunchFlags flags;
  flags.show_after_exit = false;
  test::LogCapture log;
  watch("exit 0", flags);
  // The session end and the revocation may come in either order.
  EXPECT_THAT(wait_notes(2), ::testing::UnorderedElementsAre("end Steve 0", "revoke Steve"));
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload, R"({"crashed":false,"exit_code":0})");
  EXPECT_TRUE(app.window_ops().empty());
  EXPECT_FALSE(alive->load());
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(fs::exists(dir / lockmod::kModFile));
  EXPECT_TRUE(log.contains(log::Level::Info, "Игра завершилась (код Some(0), crashed=false)"));
}

TEST_F(Watcher, ACrashShowsTheWindowAndTheRevocationFollowsTheTuning) {
  // Has to be applied before the game ends.
  tuning::apply({{"gate", {{"revoke_on_exit", false}}}});
  watch("exit 3");
  EXPECT_THAT(wait_notes(2), ::testing::UnorderedElementsAre("end Steve 3", "crash Steve"));
  EXPECT_EQ(app.events()[0].payload, R"({"crashed":true,"exit_code":3})");
  EXPECT_FALSE(app.window_ops().empty());
  // Gives a late hook time to show up: wait_notes(2) alone would return before a third note came.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wait_notes(2).size(), 2u) << "no revocation";
}

TEST_F(Watcher, AGameEndedByTheClosingLauncherIsNoEndOfPlay) {
  ls::SHUTTING_DOWN.store(true);
  // $$ is the shell's own id, so it dies by a signal. That would look like a crash if the launcher
  // were not shutting down.
  watch("kill -9 $$");
  EXPECT_EQ(wait_notes(1), std::vector<std::string>{"end Steve none"});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wait_notes(1).size(), 1u) << "no crash report, no revocation";
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.window_ops().empty());
  EXPECT_FALSE(alive->load());
}

TEST_F(Watcher, AFailedWaitEndsPlayAsCrashedWithoutRecords) {
  WatchInput in;
  // A process cannot wait for itself. No exit status is known, so neither a session end nor a
  // crash report is noted, yet the revocation still runs.
  in.child = GameProcess(::getpid());  // not our child: the wait fails
  in.game_dir = dir.path();
  in.nick = "Steve";
  in.game_alive = alive;
  test::LogCapture log;
  watch_game_exit(app, std::move(in), o);
  EXPECT_EQ(wait_notes(1), std::vector<std::string>{"revoke Steve"});
  EXPECT_EQ(app.events()[0].payload, R"({"crashed":true,"exit_code":null})");
  EXPECT_TRUE(fs::exists(dir / lockmod::kModFile)) << "the mod stays";
  EXPECT_TRUE(log.contains(log::Level::Error, "Ошибка ожидания процесса игры: "));
}

// The recorded id and the mod belong to whichever game was started last: a
// watcher whose game ended after a newer one was recorded (a Play that
// found the old game gone) clears neither.
TEST_F(Watcher, TheIdAndTheModGoOnlyWhenNoNewerGameIsRecorded) {
  struct Case {
    const char* name;
    int recorded;  // 0: none; 1: this game; 2: a newer game
    bool mod_removed;
  };
  const Case cases[] = {
      {"this game's id", 1, true},
      {"already cleared by the heartbeat", 0, true},
      {"a newer game's id", 2, false},
  };
  // Only a number to compare with; no such process is started here.
  const std::uint32_t newer = 999999;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the case before may have removed it.
    test::write_file(dir / lockmod::kModFile, "jar");
    WatchInput in;
    in.child = GameProcess(spawn_sh("exit 0"));
    in.pid = static_cast<std::uint32_t>(in.child.pid());
    ls::ACTIVE_MINECRAFT_PID.store(c.recorded == 1 ? in.pid : c.recorded == 2 ? newer : 0);
    // Kept for the failure message, because in is moved from below.
    const std::uint32_t own = in.pid;
    in.game_dir = dir.path();
    in.nick = "Steve";
    in.game_alive = alive;
    watch_game_exit(app, std::move(in), o);
    // The watcher leaves 0 behind for its own id and for one already cleared, while 999999 stays
    // as it was.
    EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), c.recorded == 2 ? newer : 0u) << own;
    EXPECT_EQ(!fs::exists(dir / lockmod::kModFile), c.mod_removed);
  }
  // A failed wait clears no newer game's id either.
  ls::ACTIVE_MINECRAFT_PID.store(newer);
  WatchInput failing;
  failing.child = GameProcess(::getpid());
  failing.pid = static_cast<std::uint32_t>(::getpid());
  failing.game_dir = dir.path();
  failing.nick = "Steve";
  failing.game_alive = alive;
  watch_game_exit(app, std::move(failing), o);
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), newer);
}

}  // namespace
}  // namespace brevanto::minecraft::exit_watcher
