#include "minecraft/relocate.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/launch_state.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace mr = brevanto::minecraft::relocate;
namespace ms = brevanto::minecraft::sync;
namespace config = brevanto::launcher::config;
namespace tuning = brevanto::launcher::tuning;
namespace state = brevanto::minecraft::launch_state;
using brevanto::test::FakeApp;
using brevanto::test::read_file;
using brevanto::test::write_file;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

struct Seen {
  std::string phase;
  int progress = 0;
  std::string detail;
  bool done = false;
  json error;
};

class RelocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::CURRENT.test_reset();
    state::RELOCATING = false;
    state::LAUNCH_IN_PROGRESS = false;
    state::ACTIVE_MINECRAFT_PID = 0;
    use_game_dir(old_);
  }
  void TearDown() override {
    state::RELOCATING = false;
    state::LAUNCH_IN_PROGRESS = false;
    tuning::CURRENT.test_reset();
  }

  void use_game_dir(const fs::path& dir) {
    auto c = config::get_config(app_);
    c.game_dir = dir.string();
    ASSERT_TRUE(config::save_config(app_, c));
  }
  std::optional<std::string> stored() { return config::get_config(app_).game_dir; }

  std::vector<Seen> events() {
    std::vector<Seen> out;
    for (const auto& e : app_.events()) {
      if (e.name != "relocate-status") continue;
      auto j = json::parse(e.payload);
      EXPECT_EQ(j.size(), 5u) << e.payload;
      out.push_back({j["phase"], j["progress"], j["detail"], j["done"], j["error"]});
    }
    return out;
  }
  std::vector<std::string> phases(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto seen = events();
    for (std::size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].phase);
    return out;
  }
  brevanto::Status move(std::string_view to) { return mr::relocate_game_dir_task(app_, to); }

  brevanto::test::TempHome home_;
  fs::path old_ = home_.home() / "old-game";
  fs::path new_ = home_.home() / "new-place" / "game";
  FakeApp app_;
};

TEST_F(RelocateTest, AThousandFilesAreCopiedVerifiedSwitchedAndOnlyTheCopiesDeleted) {
  std::vector<std::string> rels;
  for (int i = 0; i < 600; ++i) rels.push_back(fmt::format("mods/mod-{:03}.jar", i));
  for (int i = 0; i < 396; ++i) rels.push_back(fmt::format("config/d{}/c{}.toml", i % 7, i));
  for (std::size_t i = 0; i < rels.size(); ++i) {
    put(old_ / rels[i], std::string(i * 13 % 5000, char('a' + i % 26)));
  }
  put(old_ / "runtime/jre-21/bin/java", "#!/bin/sh\n");
  fs::permissions(old_ / "runtime/jre-21/bin/java", fs::perms(0755));
  fs::create_directories(old_ / "empty/inner");
  brevanto::test::TempDir outside;
  put(outside / "keep.txt", "outside");
  fs::create_directory_symlink(outside.path(), old_ / "linked");
  fs::create_symlink("mods/mod-000.jar", old_ / "first-mod");
  // A pipe is neither copied nor deleted.
  ASSERT_EQ(::mkfifo((old_ / "config/pipe").c_str(), 0600), 0);
  const std::size_t n = rels.size() + 3;  // the files, java and two links

  ASSERT_TRUE(move("  " + new_.string() + " ")) << "moved";
  for (std::size_t i = 0; i < rels.size(); ++i) {
    ASSERT_EQ(read_file(new_ / rels[i]), std::string(i * 13 % 5000, char('a' + i % 26))) << rels[i];
  }
  EXPECT_EQ(fs::status(new_ / "runtime/jre-21/bin/java").permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_TRUE(fs::is_symlink(new_ / "linked"));
  EXPECT_EQ(fs::read_symlink(new_ / "linked"), outside.path());
  EXPECT_EQ(fs::read_symlink(new_ / "first-mod"), "mods/mod-000.jar");
  EXPECT_FALSE(fs::exists(new_ / "empty"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_ / "config/pipe")));
  EXPECT_EQ(stored(), new_.string());

  // Only what was copied went; the pipe and its folders stay.
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(old_); it != fs::recursive_directory_iterator();
       ++it) {
    left.push_back(it->path().lexically_relative(old_).string());
  }
  EXPECT_THAT(left, ElementsAre("config", "config/pipe"));

  const auto seen = events();
  std::vector<std::string> want{"scan"};
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 25 == 0 || i + 1 == n) want.push_back("copy");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 50 == 0 || i + 1 == n) want.push_back("verify");
  }
  for (const char* p : {"switch", "cleanup", "done"}) want.emplace_back(p);
  EXPECT_THAT(phases(), ElementsAreArray(want));
  EXPECT_EQ(seen.front().progress, 1);
  int last = 0;
  for (const auto& e : seen) {
    EXPECT_GE(e.progress, last) << e.phase;
    last = e.progress;
    if (e.phase == "copy") {
      EXPECT_LE(e.progress, 70);
    }
    if (e.phase == "verify") {
      EXPECT_LE(e.progress, 95);
    }
    EXPECT_TRUE(e.error.is_null());
  }
  EXPECT_EQ(seen[1].detail, fmt::format("Копирование: 1 / {} файлов", n));
  EXPECT_EQ(seen.back().detail, new_.string());
  EXPECT_TRUE(seen.back().done);
  EXPECT_EQ(seen.back().progress, 100);
  EXPECT_FALSE(state::RELOCATING.load());
}

TEST_F(RelocateTest, SixtyFilesGiveTheEventsAtTheirIndices) {
  for (int i = 0; i < 60; ++i) put(old_ / fmt::format("f{:02}", i), "x");
  ASSERT_TRUE(move(new_.string()));
  std::vector<std::string> details;
  for (const auto& e : events()) {
    if (e.phase == "copy" || e.phase == "verify") details.push_back(e.detail);
  }
  EXPECT_THAT(details, ElementsAre("Копирование: 1 / 60 файлов", "Копирование: 26 / 60 файлов",
                                   "Копирование: 51 / 60 файлов", "Копирование: 60 / 60 файлов",
                                   "Проверка целостности: 1 / 60", "Проверка целостности: 51 / 60",
                                   "Проверка целостности: 60 / 60"));
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(RelocateTest, OneFileGivesOneCopyAndOneVerifyEvent) {
  put(old_ / "only", "content");
  ASSERT_TRUE(move(new_.string()));
  const auto seen = events();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].progress, 70);  // copy
  EXPECT_EQ(seen[2].progress, 70);  // verify
}

TEST_F(RelocateTest, ARelativeFolderIsStoredAbsolute) {
  put(old_ / "mods/a.jar", "a");
  ASSERT_TRUE(move("games/moved"));
  const fs::path want = home_.home() / "games" / "moved";
  EXPECT_EQ(stored(), want.string());
  EXPECT_EQ(read_file(want / "mods/a.jar"), "a");
  EXPECT_EQ(events().back().detail, want.string());
}

TEST_F(RelocateTest, AMissingOldFolderOnlySwitchesTheSettings) {
  ASSERT_TRUE(move(new_.string()));
  EXPECT_EQ(stored(), new_.string());
  EXPECT_THAT(phases(), ElementsAre("done"));
  EXPECT_FALSE(fs::exists(new_));
}

TEST_F(RelocateTest, Refusals) {
  put(old_ / "mods/a.jar", "a");
  fs::create_directories(home_.home() / "only-empty/sub");
  fs::create_directory_symlink(old_, home_.home() / "alias");
  struct Case {
    std::string to;
    std::string text;
    std::function<void()> before = [] {};
  };
  std::optional<brevanto::Result<ms::FolderLock>> held;
  const std::vector<Case> cases = {
      {"   ", "Не выбрана новая папка"},
      {(home_.home() / "alias").string(), "Новая папка совпадает с текущей"},
      {(old_ / "mods").string(), "Новая папка не может находиться внутри текущей"},
      {home_.home().string(), "Текущая папка не может находиться внутри новой"},
      {new_.string(),
       "Закройте игру и дождитесь окончания запуска: пока игра работает, папку переносить нельзя.",
       [] { state::LAUNCH_IN_PROGRESS = true; }},
      {new_.string(),
       "Перенос невозможен: с папкой игры сейчас работает другая операция (синхронизация, "
       "проверка или сброс). Дождитесь её окончания и повторите.",
       [&] { held.emplace(ms::FolderLock::try_lock(old_)); }},
  };
  for (const auto& c : cases) {
    const std::size_t from = events().size();
    c.before();
    auto st = move(c.to);
    state::LAUNCH_IN_PROGRESS = false;
    held.reset();
    ASSERT_FALSE(st) << c.to;
    EXPECT_EQ(st.error(), c.text) << c.to;
    auto seen = events();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(from));
    ASSERT_EQ(seen.size(), 1u) << c.to;
    EXPECT_EQ(seen[0].phase, "error");
    EXPECT_EQ(seen[0].progress, 0);
    EXPECT_EQ(seen[0].detail, "");
    EXPECT_TRUE(seen[0].done);
    EXPECT_EQ(seen[0].error, c.text);
    EXPECT_FALSE(state::RELOCATING.load());
    EXPECT_EQ(stored(), old_.string());
    EXPECT_EQ(read_file(old_ / "mods/a.jar"), "a");
    EXPECT_FALSE(fs::exists(new_));
  }

  // A move in progress: refused without an event, its flag left alone.
  std::size_t from = events().size();
  state::RELOCATING = true;
  auto st = move(new_.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Перенос уже выполняется");
  EXPECT_EQ(events().size(), from);
  EXPECT_TRUE(state::RELOCATING.load());
  state::RELOCATING = false;

  // Only empty folders: nothing to move, and the new folder is not made.
  use_game_dir(home_.home() / "only-empty");
  from = events().size();
  st = move(new_.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Старая папка пуста, переносить нечего");
  EXPECT_THAT(phases(from), ElementsAre("scan", "error"));
  EXPECT_FALSE(fs::exists(new_));
}

TEST_F(RelocateTest, AnUnreadableFolderFailsBeforeTheSwitch) {
  put(old_ / "mods/a.jar", "a");
  put(old_ / "locked/b.txt", "b");
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(old_ / "locked", fs::perms::none);
  auto st = move(new_.string());
  fs::permissions(old_ / "locked", fs::perms::owner_all);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), ::testing::StartsWith("Чтение "));
  EXPECT_EQ(stored(), old_.string());
  EXPECT_EQ(read_file(old_ / "locked/b.txt"), "b");
}

}  // namespace
