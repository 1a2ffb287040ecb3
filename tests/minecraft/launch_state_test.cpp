/*
 * Checks that killing the active game clears the recorded pid and ends the whole process tree, and
 * does nothing when no pid is recorded.
 */
#include "minecraft/launch_state.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/log.hpp"
#include "support/process_tree.hpp"

using namespace std::chrono_literals;
namespace ls = brevanto::minecraft::launch_state;

TEST(KillActiveGame, WithNothingRecordedDoesNothing) {
  int lines = 0;
  std::mutex mu;
  brevanto::log::set_capture([&](brevanto::log::Level, std::string_view, std::string_view) {
    std::lock_guard lock(mu);
    ++lines;
  });
  // On POSIX systems, signalling pid 0 reaches the caller's own process group, so zero must stop
  // the work early.
  ls::ACTIVE_MINECRAFT_PID = 0;
  ls::kill_active_game(10ms);
  brevanto::log::set_capture(nullptr);
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_EQ(lines, 0);
}

TEST(KillActiveGame, TakesTheRecordedGameAndEndsItsTree) {
  brevanto::test::ProcessTree game(std::vector<brevanto::test::ProcessTree::Level>(3));
  ls::ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.root());
  ls::kill_active_game(2s);
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  // Processes may take a moment to disappear after the call, hence the wait.
  EXPECT_TRUE(game.wait_all_gone(10s));
}
