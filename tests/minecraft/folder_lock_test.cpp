/*
 * Checks that a folder has one lock holder at a time, however its path is spelled and when several
 * threads compete for it. The lock lives as long as the guard that try_lock hands out.
 */
#include "minecraft/folder_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using brevanto::test::TempDir;

namespace {

TEST(FolderLock, OneHolderPerFolderWhateverItsSpelling) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game);
  fs::create_symlink(game, dir / "link");

  auto held = ms::FolderLock::try_lock(game);
  ASSERT_TRUE(held.ok()) << held.error();
  // The folder "x" is not created here, so "x/../game" has to be resolved without looking "x" up
  // on disk.
  for (const fs::path& same : {game, fs::path(game.string() + "/"), dir / "." / "game",
                               dir / "x" / ".." / "game", dir / "link"}) {
    auto second = ms::FolderLock::try_lock(same);
    ASSERT_FALSE(second.ok()) << same;
    EXPECT_EQ(second.error(), ms::kFolderBusyText);
  }
  // Another folder, also one that does not exist yet, is free.
  EXPECT_TRUE(ms::FolderLock::try_lock(dir / "other").ok());
  EXPECT_TRUE(ms::FolderLock::try_lock(game / "inner").ok());

  // Moving the guard keeps the lock; its end frees it.
  {
    // The inner scope ends the moved guard's life, which frees the folder for the last check.
    ms::FolderLock moved = std::move(held).value();
    EXPECT_FALSE(ms::FolderLock::try_lock(game).ok());
  }
  EXPECT_TRUE(ms::FolderLock::try_lock(dir / "link").ok());
}

TEST(FolderLock, AtTheSameTimeOnlyOneWins) {
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    // Winning guards are kept until the threads are joined. A guard dying inside its thread would
    // free the folder, and a later thread could then win as well. Each thread writes its own slot,
    // so the vector needs no lock, and its end frees the folder for the next round.
    std::vector<std::optional<ms::FolderLock>> kept(8);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto got = ms::FolderLock::try_lock(dir / "game");
        if (got.ok()) {
          ++winners;
          kept[i].emplace(std::move(got).value());
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
  }
}

}  // namespace
