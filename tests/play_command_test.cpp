/*
 * Exercises the refusals of start_game, using real child processes in place of a game. One test
 * relies on the process scan finding a Java that names the game folder, the other on the recorded
 * process id. Both the id and the launch flag are globals, so the fixture clears them around each
 * test. No test gets as far as a real launch.
 */
#include "play_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "launcher/config.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/running_game.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brevanto::play_command {
namespace {

namespace fs = std::filesystem;
namespace ls = minecraft::launch_state;
using minecraft::running_game::foreign_game_running;
using namespace std::chrono_literals;

// A child's start or end can take long on a busy machine.
constexpr auto kChildLimit = 20s;

// The kernel separates arguments with zero bytes; turning them into spaces gives one string that
// can be searched and printed.
std::string cmdline_of(pid_t pid) {
  std::string raw = test::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  return raw;
}

class PlayGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ls::ACTIVE_MINECRAFT_PID.store(0);
    ls::LAUNCH_IN_PROGRESS.store(false);
    game = launcher::config::get_config(app).get_absolute_game_dir(app);
    // A hand-started Java: a script whose name is "java".
    const fs::path script = home.home() / "bin" / "java";
    fs::create_directories(script.parent_path());
    // The loop keeps the process alive until it is killed. Because of the first line the kernel
    // runs /bin/sh with the script's path as an argument, so "java" appears in the command line
    // and not as the running binary.
    test::write_file(script, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    fs::permissions(script, fs::perms(0755));
    java_program = script;
  }
  void TearDown() override {
    ls::ACTIVE_MINECRAFT_PID.store(0);
    ls::LAUNCH_IN_PROGRESS.store(false);
  }

  test::TempHome home;
  test::FakeApp app;
  fs::path game;
  fs::path java_program;
};

TEST_F(PlayGuard, AJavaNamingTheFolderInAnotherCaseRefuses) {
  std::string upper = game.string();
  // The inner cast matters: toupper is undefined for negative values, which a signed char gives
  // for non-ASCII bytes.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  test::Child java({java_program, {"-Dgame=" + upper + "/mods"}});
  // The child exists before it has become the script, so the scan is repeated until it finds it.
  ASSERT_TRUE(
      test::eventually([&] { return foreign_game_running(game).has_value(); }, kChildLimit));
  ASSERT_EQ(foreign_game_running(game), static_cast<std::uint32_t>(java.pid()));

  test::LogCapture log;
  auto s = start_game(app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Игра уже запущена. Закройте её, прежде чем запускать снова.");
  EXPECT_FALSE(ls::LAUNCH_IN_PROGRESS.load()) << "the flag is as it was";
  EXPECT_TRUE(app.events().empty()) << "a refusal is no launch error";
  EXPECT_FALSE(app.window_ops().empty()) << "the window comes forward";
  EXPECT_TRUE(log.contains(log::Level::Warn, "[Launch] Игра уже работает мимо этой сессии (PID "));

  // Another folder whose name only begins like ours does not count.
  java.kill();
  // The game path followed by "2/x" shares the prefix but names a different folder.
  test::Child sibling({java_program, {game.string() + "2/x"}});
  // Once it runs as the script, not while it is still being started.
  ASSERT_TRUE(test::eventually(
      [&] { return cmdline_of(sibling.pid()).find(game.string() + "2/x") != std::string::npos; },
      kChildLimit));
  EXPECT_FALSE(foreign_game_running(game));
}

TEST_F(PlayGuard, ARecordedGameRefusesAndAGoneOneIsCleared) {
  // A plain shell that never mentions the game folder, so only the recorded id can cause the
  // refusal.
  test::Child game_process({"/bin/sh", {"-c", "sleep 600"}});
  ls::ACTIVE_MINECRAFT_PID.store(static_cast<std::uint32_t>(game_process.pid()));
  ls::LAUNCH_IN_PROGRESS.store(true);  // a launch is also running: the running game wins
  auto s = start_game(app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Игра уже запущена. Закройте её, прежде чем запускать снова.");
  EXPECT_TRUE(ls::LAUNCH_IN_PROGRESS.load()) << "a flag this call did not win stays";

  game_process.kill();
  // With the process gone the first check passes, and the flag that is still set stops the call
  // with the other message. The two texts show which check refused.
  auto second = start_game(app);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Запуск уже идёт, дождитесь его окончания.");
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u) << "the gone game's id is cleared";
}

}  // namespace
}  // namespace brevanto::play_command
