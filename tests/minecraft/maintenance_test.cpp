/*
 * Tests the two repair commands of the launcher, verifying the game folder and resetting it,
 * against a local server that serves a signed pack index. SetUp builds an index document in
 * memory, publishes it with its signature and collects log messages; a test then prepares the
 * folder or the recorded game process and checks the answer text and the files. Refusals must
 * leave the folder as it was, whether the cause is a running game, a held lock, an unreachable
 * index or a folder that contains the user's home. The recorded process id and the tuning state
 * are global, so the fixture resets them on both sides of each test.
 */
#include "minecraft/maintenance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/log.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/launch_state.hpp"
#include "support/child_process.hpp"
#include "support/fake_app.hpp"
#include "support/foreign_game.hpp"
#include "support/operator.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
namespace mm = brevanto::minecraft::maintenance;
namespace blog = brevanto::log;
namespace tuning = brevanto::launcher::tuning;
using brevanto::digest::sha256_hex;
using brevanto::minecraft::launch_state::ACTIVE_MINECRAFT_PID;
using brevanto::test::FakeApp;
using brevanto::test::Operator;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::ScopedEnv;
using brevanto::test::write_file;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

constexpr std::string_view kDl = "dl.brevanto.test";
constexpr std::string_view kIndexPath = "/cloud/index_v3.json";
// The answer both commands share when no fresh index can be had, compared in full.
constexpr std::string_view kNoIndex =
    "Сервер сборки сейчас недоступен, сверять не с чем. Проверьте интернет и повторите.";

// Holds the server, a temporary home and the index document. Changes to doc_ reach the commands
// through publish(), since the server hands out the signed text made at that moment.
class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::CURRENT.test_reset();
    ACTIVE_MINECRAFT_PID = 0;
    doc_ = {{"schema", 3},
            {"generated", 1767225600},
            {"base_url", Operator::url(kDl, "/pack/")},
            {"managed_dirs", {"mods", "config"}},
            {"files", json::object()},
            {"archives", json::object()}};
    file("mods/alpha.jar", std::string(2000, 'a'));
    file("config/beta.toml", "beta = 1");
    // An index of fewer than 50 files is no pack.
    for (int i = 0; i < 50; ++i) file(fmt::format("config/filler-{:02}.toml", i), "f");
    publish();
    // The callback may run on another thread than the test, so it takes the mutex before it
    // appends.
    blog::set_capture([this](blog::Level, std::string_view, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(msg);
    });
  }
  void TearDown() override {
    // The callback holds a pointer to this fixture, so it has to be unhooked before the members it
    // writes to are destroyed.
    blog::set_capture(nullptr);
    ACTIVE_MINECRAFT_PID = 0;
    tuning::CURRENT.test_reset();
  }

  // Adds a file to the document and makes the server deliver it, so hash, size and content agree.
  // Call publish() afterwards, or the served index will not list the file.
  void file(const std::string& key, const std::string& content) {
    doc_["files"][key] = {{"sha256", sha256_hex(content)}, {"size", content.size()}};
    op_.route(kDl, "/pack/" + key, Reply::text(content));
  }
  // Signs the document once and serves body and signature from that same result, so the two belong
  // together.
  void publish() {
    const auto signed_index = brevanto::test::sign_document(doc_);
    op_.route(kDl, kIndexPath, Reply::text(signed_index.body));
    op_.route(kDl, std::string(kIndexPath) + ".sig", Reply::text(signed_index.signature));
  }
  // Replaces the index and its signature with errors but leaves the pack files reachable, so a
  // refusal can be traced to the index alone.
  void take_down() {
    op_.route(kDl, kIndexPath, Reply::text("down", 503));
    op_.route(kDl, std::string(kIndexPath) + ".sig", Reply::text("down", 503));
  }
  // Loads the current settings, changes the folder and saves them, so the other settings keep
  // their values.
  void use_game_dir(const fs::path& dir) {
    auto c = brevanto::launcher::config::get_config(app_);
    c.game_dir = dir.string();
    ASSERT_TRUE(brevanto::launcher::config::save_config(app_, c));
  }
  std::vector<std::string> logged() {
    // Flushes before taking the mutex: the callback needs the same mutex, so flushing while
    // holding it could block forever.
    blog::flush();
    std::lock_guard lock(mu_);
    return lines_;
  }

  Operator op_;
  brevanto::test::TempHome home_;
  // Computed from home_, which must therefore be declared first.
  fs::path game_ = home_.home() / ".Brevanto";
  FakeApp app_;
  json doc_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The folder starts empty, so all 52 files are both checked and restored. The report is in key
// order, which puts "mods/" behind "config/" and makes alpha.jar the last entry.
TEST_F(MaintenanceTest, VerifyAnswersTheReportOfTheFreshIndex) {
  auto report = mm::force_verify_integrity(app_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->checked, 52u);
  EXPECT_EQ(report->restored.size(), 52u);
  EXPECT_EQ(report->restored.back(), "mods/alpha.jar");
  EXPECT_EQ(read_file(game_ / "mods/alpha.jar"), std::string(2000, 'a'));
}

TEST_F(MaintenanceTest, ResetKeepsForeignEntriesAndRemovesLinksNotTheirTargets) {
  auto first = mm::force_verify_integrity(app_);  // installs the pack
  ASSERT_TRUE(first) << first.error();
  put(game_ / "notes.txt", "mine");
  put(game_ / "photo.png", "also mine");
  put(game_ / "mods/extra.jar", "game-owned folder: goes");
  brevanto::test::TempDir outside;
  put(outside / "shot.png", "kept");
  // A link under a name the game owns. The reset must remove the link itself and not follow it
  // into the outside folder.
  fs::create_directory_symlink(outside.path(), game_ / "screenshots");

  auto done = mm::reset_game_data(app_);
  ASSERT_TRUE(done) << done.error();
  // The 2 counts notes.txt and photo.png. The extra jar is not counted, because it lies in a
  // folder the game owns and goes with it.
  EXPECT_EQ(*done,
            "Файлы игры удалены и скачаны заново. Посторонних файлов в папке не тронуто: 2.");
  EXPECT_EQ(read_file(game_ / "notes.txt"), "mine");
  EXPECT_EQ(read_file(game_ / "photo.png"), "also mine");
  // Asks for the status of the link itself; a plain exists() would follow it and also answer false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "screenshots")));
  EXPECT_EQ(read_file(outside / "shot.png"), "kept");
  EXPECT_FALSE(fs::exists(game_ / "mods/extra.jar"));
  EXPECT_EQ(read_file(game_ / "mods/alpha.jar"), std::string(2000, 'a'));
  EXPECT_TRUE(fs::is_regular_file(game_ / ".v3_migrated"));
  EXPECT_THAT(logged(), Contains(HasSubstr("[RESET] Удалено записей игры: ")));

  // Only game-owned entries left: the plain answer.
  fs::remove(game_ / "notes.txt");
  fs::remove(game_ / "photo.png");
  done = mm::reset_game_data(app_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Файлы игры удалены и скачаны заново.");
}

TEST_F(MaintenanceTest, ResetNamesWhatItCouldNotDelete) {
  ASSERT_TRUE(mm::force_verify_integrity(app_));
  mm::ResetOptions options;
  // Simulates one entry that is busy and deletes the others for real. The reset is expected to
  // finish, download again and name the entry it could not delete, not to fail halfway.
  options.remove_entry = [](const fs::path& p) -> std::error_code {
    if (p.filename() == "mods") return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::remove_all(p, ec);
    return ec;
  };
  auto done = mm::reset_game_data(app_, options);
  ASSERT_TRUE(done) << done.error();
  EXPECT_THAT(*done, HasSubstr("удалить удалось не всё: mods"));
  EXPECT_TRUE(fs::is_regular_file(game_ / ".v3_migrated"));
}

TEST_F(MaintenanceTest, WithoutAFreshIndexNothingIsTouched) {
  // The first run leaves a cached index, which would be enough to compare against. Both commands
  // must still refuse it: a reset that deleted files without a reachable server could not fetch
  // them again.
  ASSERT_TRUE(mm::force_verify_integrity(app_));  // leaves a verified cached copy
  take_down();
  put(game_ / "mods/alpha.jar", "damaged");

  auto report = mm::force_verify_integrity(app_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), kNoIndex);
  auto done = mm::reset_game_data(app_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kNoIndex);
  EXPECT_EQ(read_file(game_ / "mods/alpha.jar"), "damaged");
  EXPECT_TRUE(fs::exists(game_ / "config/beta.toml"));
}

TEST_F(MaintenanceTest, ALiveRecordedGameRefusesBothAndAGoneOneIsCleared) {
  // Any live process can play the recorded game here, since the check goes by the stored id.
  brevanto::test::Child game({.program = "sleep", .args = {"30"}});
  ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.pid());

  auto report = mm::force_verify_integrity(app_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Закройте игру: файлы запущенной сборки проверять нельзя.");
  auto done = mm::reset_game_data(app_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Закройте игру перед сбросом.");
  // The folder was never created, so both commands refuse before they prepare anything on disk.
  // The recorded id has to survive the refusals, because the game it names is still running.
  EXPECT_FALSE(fs::exists(game_));
  EXPECT_EQ(ACTIVE_MINECRAFT_PID.load(), static_cast<std::uint32_t>(game.pid()));

  // A killed child that has not been waited for keeps its process id as a zombie and could still
  // pass for alive. Once it is gone, the reset goes ahead and clears the stale id.
  game.kill();  // reaped
  done = mm::reset_game_data(app_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(ACTIVE_MINECRAFT_PID.load(), 0u);
}

TEST_F(MaintenanceTest, AFolderInUseRefusesBoth) {
  // The test takes the folder lock itself and holds it through both commands, which stand in for a
  // second launcher working on the same folder.
  auto held = ms::FolderLock::try_lock(game_);
  ASSERT_TRUE(held);
  auto report = mm::force_verify_integrity(app_);
  ASSERT_FALSE(report);
  EXPECT_THAT(report.error(), HasSubstr("Проверка невозможна"));
  auto done = mm::reset_game_data(app_);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr("Сброс невозможен"));
}

TEST_F(MaintenanceTest, AGameAnEarlierRunLeftRunningRefusesBoth) {
  ASSERT_TRUE(mm::force_verify_integrity(app_));
  put(game_ / "mods/alpha.jar", "damaged");
  put(game_ / "saves/World/level.dat", "the world");
  // Digests of the whole tree show any change, including to the saved world and the damaged jar
  // that a verify would normally repair.
  const auto before = brevanto::test::tree_digests(game_);
  {
    // No process id is recorded for this game, so the commands must find it by other means. The
    // block ends it before the last verify, which then repairs the jar.
    brevanto::test::ForeignGame game(home_.home() / "bin", game_);
    auto report = mm::force_verify_integrity(app_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "Закройте игру: файлы запущенной сборки проверять нельзя.");
    auto done = mm::reset_game_data(app_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Закройте игру перед сбросом.");
    EXPECT_EQ(brevanto::test::tree_digests(game_), before);
    EXPECT_EQ(ACTIVE_MINECRAFT_PID.load(), 0u) << "a game of another run is not taken for ours";
  }
  auto report = mm::force_verify_integrity(app_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(read_file(game_ / "mods/alpha.jar"), std::string(2000, 'a'));
}

TEST_F(MaintenanceTest, AGameStartedWhileTheIndexIsFetchedStopsBoth) {
  ASSERT_TRUE(mm::force_verify_integrity(app_));
  put(game_ / "mods/alpha.jar", "damaged");
  const auto before = brevanto::test::tree_digests(game_);
  brevanto::test::Child game({.program = "sleep", .args = {"600"}});
  const auto game_pid = static_cast<std::uint32_t>(game.pid());
  // The launch that starts the game records it while the command waits
  // for the index: after the command's first look, before its first write.
  const auto signed_index = brevanto::test::sign_document(doc_);
  // Only the body route is replaced, and the signature route from SetUp stays in use. The handler
  // sets the process id while the request is being answered, so a single check at the start of a
  // command would miss the game.
  op_.route(kDl, kIndexPath, [&](const brevanto::test::Seen&) {
    ACTIVE_MINECRAFT_PID = game_pid;
    return Reply::text(signed_index.body);
  });

  auto report = mm::force_verify_integrity(app_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Закройте игру: файлы запущенной сборки проверять нельзя.");
  EXPECT_EQ(brevanto::test::tree_digests(game_), before);

  // Clears the id so that the reset passes its first check as well; the handler then sets it again
  // during the fetch.
  ACTIVE_MINECRAFT_PID = 0;
  auto done = mm::reset_game_data(app_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Закройте игру перед сбросом.");
  EXPECT_EQ(brevanto::test::tree_digests(game_), before);
}

TEST_F(MaintenanceTest, AResetOfTheHomeFolderOrOneAboveItIsRefused) {
  // A home two levels down in the test's own folder, so that the folder
  // above it is one of the test's too.
  const fs::path users = home_.home() / "users";
  const fs::path home = users / "u";
  ScopedEnv env("HOME", home.string());
  put(home / "Downloads/film.mkv", "the user's");
  put(home / "Screenshots/shot.png", "the user's");
  // The index also manages a folder named config, so a reset allowed here would reach the user's
  // own file.
  put(home / "config/app.ini", "the user's");
  put(users / "Saves/other.txt", "someone else's");
  brevanto::test::TempDir elsewhere;
  fs::create_directory_symlink(home, elsewhere / "home-link");
  const auto before = brevanto::test::tree_digests(users);

  // The same two folders in different spellings: with a trailing slash, through "..", and through
  // a link. Comparing the configured text with HOME would catch just the first.
  for (const fs::path& dir :
       {home, fs::path(home.string() + "/"), users, home / "..", elsewhere / "home-link"}) {
    use_game_dir(dir);
    auto done = mm::reset_game_data(app_);
    ASSERT_FALSE(done) << dir;
    EXPECT_THAT(done.error(),
                ::testing::StartsWith("Папка игры указана как домашняя папка или папка выше неё ("))
        << dir;
    EXPECT_THAT(done.error(),
                ::testing::EndsWith("Сброс отменён: там лежат и ваши собственные файлы. Выберите "
                                    "отдельную папку в настройках и повторите."));
    EXPECT_EQ(brevanto::test::tree_digests(users), before) << dir;
  }
  EXPECT_EQ(op_.count(kDl, kIndexPath), 0u) << "refused before the index is asked for";

  // A folder inside the home is a game folder like any other.
  use_game_dir(home / "games/brevanto");
  auto done = mm::reset_game_data(app_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(home / "Downloads/film.mkv"), "the user's");
}

}  // namespace
