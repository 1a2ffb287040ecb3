#include "core/no_follow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/planted.hpp"
#include "support/temp_home.hpp"

namespace brevanto::no_follow {
namespace {

namespace fs = std::filesystem;
using test::Plant;

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Beside one plain file, every stand-in and a link to a plain file are left
// out of the listing and refused by the open, which never blocks.
TEST(NoFollow, OnlyRegularFilesAndNoLinks) {
  test::TempDir base;
  test::TempDir outside;
  test::write_file(outside / "secret", "secret");
  fs::create_directories(base / "logs");
  test::write_file(base / "logs" / "plain.log", "plain");
  fs::create_symlink(outside / "secret", base / "logs" / "link.log");
  for (Plant p : test::kPlants) {
    test::plant(base / "logs" / std::string(test::plant_name(p)), p);
  }
  test::HangGuard guard("a planted file in the listing");
  files::Fd dir = open_subfolder(base.path(), "logs");
  ASSERT_TRUE(dir.valid());
  // The huge and the not-UTF-8 stand-ins are regular files, which count.
  EXPECT_EQ(names(regular_files(dir.get())),
            (std::vector<std::string>{std::string(test::plant_name(Plant::Huge)),
                                      std::string(test::plant_name(Plant::NotUtf8)), "plain.log"}));
  EXPECT_TRUE(open_regular_in(dir.get(), "plain.log").valid());
  EXPECT_FALSE(open_regular_in(dir.get(), "link.log").valid());
  for (Plant p : {Plant::Fifo, Plant::Socket, Plant::Device, Plant::Folder}) {
    EXPECT_FALSE(open_regular_in(dir.get(), test::plant_name(p)).valid()) << test::plant_name(p);
  }
  for (auto bad : {"", ".", "..", "../logs/plain.log", "x/plain.log"}) {
    EXPECT_FALSE(open_regular_in(dir.get(), bad).valid()) << bad;
    EXPECT_FALSE(open_subfolder(base.path(), bad).valid()) << bad;
  }
}

TEST(NoFollow, ALinkedSubfolderIsNotOpened) {
  test::TempDir base;
  test::TempDir outside;
  fs::create_directories(outside / "dir");
  fs::create_symlink(outside / "dir", base / "logs");
  EXPECT_FALSE(open_subfolder(base.path(), "logs").valid());
  EXPECT_FALSE(open_subfolder(base.path(), "missing").valid());
  // The base itself is the caller's choice and may be reached through a link.
  fs::create_symlink(outside.path(), base / "via");
  EXPECT_TRUE(open_subfolder(base / "via", "dir").valid());
}

}  // namespace
}  // namespace brevanto::no_follow
