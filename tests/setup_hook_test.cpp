/*
 * Tests what hook::run does at launcher start: it removes update leftovers, stores the shortcut
 * mark, applies the cached live document and sets off the reporter, tray and close handler through
 * replaceable services. The SetupHook fixture supplies a temporary home, a launcher image with
 * room for leftovers beside it, a FakeApp and a captured log. Tests plant settings or a signed
 * document before the run, then compare the recorded calls, log lines, window requests and files
 * on disk. Tuning, live state and the telemetry flags belong to the process, so tests that loop
 * over cases reset the first two.
 */
#include "setup_hook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "launcher/config.hpp"
#include "launcher/live.hpp"
#include "launcher/tuning.hpp"
#include "self_update.hpp"
#include "support/fake_app.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "utils/telemetry_state.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace blog = brevanto::log;
namespace config = brevanto::launcher::config;
namespace live = brevanto::launcher::live;
namespace tuning = brevanto::launcher::tuning;
namespace clh = brevanto::utils::crash_log_handler;
namespace hook = brevanto::setup_hook;
using brevanto::WindowOp;
using brevanto::test::FakeApp;
using brevanto::test::HangGuard;
using brevanto::test::Plant;
using brevanto::test::read_file;
using brevanto::test::ScopedEnv;
using brevanto::test::TempDir;
using brevanto::test::TempHome;
using brevanto::test::TestKey;
using brevanto::test::write_file;

namespace {

// Each test runs in a process of its own (one per test case), so the
// process-wide latches start fresh in each.
class SetupHook : public ::testing::Test {
 protected:
  // Uses exe_dir_, which is ready because it is declared before image_env_; members are
  // initialised in the order of declaration.
  SetupHook() : image_env_("APPIMAGE", (exe_dir_ / "Brevanto").string()) {
    // The launcher's file the leftovers sit beside: the image named by APPIMAGE.
    write_file(exe_dir_ / "Brevanto", "#!/bin/sh\n");
    blog::set_filter({{"", blog::Level::Debug}});
    // The lock is needed because messages can come from other threads, such as the one that runs
    // the report task.
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mu_);
      log_.emplace_back(level, std::string(message));
    });
  }
  ~SetupHook() override {
    // The body runs before the members are destroyed, so the capture is gone before log_ and mu_
    // are. A late message would otherwise reach a dead object.
    blog::set_capture({});
    blog::set_filter({});
  }

  // Returns a copy, so that callers can walk the lines without holding the lock while new ones
  // arrive.
  std::vector<std::pair<blog::Level, std::string>> log_lines() {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool logged(std::string_view text) {
    auto lines = log_lines();
    // Compares the whole message, so a changed ending counts as not logged.
    return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.second == text; });
  }

  // Services that record their calls; the reporter is not really started.
  hook::SetupServices recording() {
    hook::SetupServices s;
    s.install_tray = [this] { calls_.push_back("tray"); };
    s.attach_close_handler = [this] { calls_.push_back("close"); };
    s.start_reporter = [this](std::string name) { calls_.push_back("report " + name); };
    return s;
  }

  fs::path settings_file() { return *config::get_user_config_path(app_); }

  void cache_live(const std::string& body, TestKey key = TestKey::ContentPrimary) {
    // The signature covers the exact text of the body, so the body is stored as a string beside it
    // and not as parsed JSON.
    live::SignedLive copy{body, brevanto::test::signature_doc(key, body)};
    ASSERT_TRUE(config::write_json_atomic(*live::cache_path(app_), copy).ok());
  }

  // Comes before app_ and the other members, so that the temporary home is in force when they are
  // created.
  TempHome home_;
  TempDir exe_dir_;
  ScopedEnv image_env_;
  // The image counts only for a launcher inside its mount: this test is.
  ScopedEnv mount_env_{"APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string()};
  FakeApp app_;
  std::vector<std::string> calls_;
  std::mutex mu_;
  std::vector<std::pair<blog::Level, std::string>> log_;
};

const std::string kMaximizedLive =
    R"({"revision":3,"ui":{"launch.start":"Играть"},"launch":{"start_maximized":true}})";

TEST_F(SetupHook, RunsItsStepsInOrder) {
  write_file(exe_dir_ / "Brevanto.update.old", "old");
  write_file(exe_dir_ / "Brevanto.update.new", "new");
  cache_live(kMaximizedLive);
  config::UserConfig settings = config::UserConfig::defaults();
  settings.username = "Steve";
  ASSERT_TRUE(config::save_config(app_, settings).ok());

  auto services = recording();
  // Records the call and still does the real cleanup, so both its place in the order and its
  // effect on the files can be checked.
  services.cleanup_update_leftovers = [this] {
    calls_.push_back("leftovers");
    brevanto::self_update::cleanup_update_leftovers();
  };
  // These checks sit inside the callback because after the run they could no longer tell whether
  // the earlier steps came before the report.
  services.start_reporter = [this](std::string name) {
    // By now the mark is stored, the cached tuning is in force and the
    // window was asked to maximize.
    EXPECT_TRUE(config::get_config(app_).shortcut_created);
    EXPECT_TRUE(tuning::launch().start_maximized);
    EXPECT_EQ(app_.window_ops(), std::vector<WindowOp>{WindowOp::Maximize});
    calls_.push_back("report " + name);
  };
  hook::run(app_, services);

  EXPECT_EQ(calls_, (std::vector<std::string>{"leftovers", "report Steve", "tray", "close"}));
  EXPECT_FALSE(fs::exists(exe_dir_ / "Brevanto.update.old"));
  EXPECT_FALSE(fs::exists(exe_dir_ / "Brevanto.update.new"));
  auto lines = log_lines();
  auto at = [&](std::string_view text) {
    return std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.second == text; });
  };
  auto old_line =
      at("[Update] Удалён остаток обновления: " + (exe_dir_ / "Brevanto.update.old").string());
  auto new_line =
      at("[Update] Удалён остаток обновления: " + (exe_dir_ / "Brevanto.update.new").string());
  ASSERT_NE(old_line, lines.end());
  ASSERT_NE(new_line, lines.end());
  // Positions in the copied log: the old file's line must come before the new file's.
  EXPECT_LT(old_line, new_line);
  EXPECT_EQ(old_line->first, blog::Level::Info);
  // The cleanup must take the leftovers and spare the launcher beside them.
  EXPECT_TRUE(fs::exists(exe_dir_ / "Brevanto"));
}

TEST_F(SetupHook, WithoutLeftoversNothingIsDeletedOrLogged) {
  hook::run(app_, recording());
  for (auto& [level, text] : log_lines())
    EXPECT_EQ(text.find("[Update]"), std::string::npos) << text;
}

TEST_F(SetupHook, TheShortcutMarkIsWrittenOnceAndAStoredMarkIsNotRewritten) {
  // There are no settings yet, so this run creates the file in order to store the mark.
  hook::run(app_, recording());
  ASSERT_TRUE(fs::exists(settings_file()));
  EXPECT_TRUE(config::get_config(app_).shortcut_created);

  struct stat before {};
  ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
  const std::string bytes = read_file(settings_file());
  // Lets the file system clock move on, so that a rewrite would get a different time even where
  // timestamps are coarse.
  std::this_thread::sleep_for(20ms);
  hook::run(app_, recording());
  struct stat after {};
  ASSERT_EQ(::stat(settings_file().c_str(), &after), 0);
  // An atomic rewrite would bring a new inode; an in-place one a new time.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(settings_file()), bytes);
}

TEST_F(SetupHook, AMarkThatCannotBeStoredIsWarnedAboutAndTheHookGoesOn) {
  // The writer's temporary file cannot be created where a folder stands.
  fs::create_directories(settings_file().parent_path() / "config.json.tmp");
  hook::run(app_, recording());
  auto lines = log_lines();
  auto warn = std::find_if(lines.begin(), lines.end(), [](auto& l) {
    return l.second.starts_with("[Shortcut] Не удалось запомнить отметку: ");
  });
  ASSERT_NE(warn, lines.end());
  EXPECT_EQ(warn->first, blog::Level::Warn);
  // Longer than the fixed prefix, so the warning also carries a reason.
  EXPECT_GT(warn->second.size(), std::string("[Shortcut] Не удалось запомнить отметку: ").size());
  EXPECT_EQ(calls_.size(), 3u);  // report, tray, close
  // The failed write must not leave a settings file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SetupHook, ConsentOffClearsTheFlagAndTheReportStillStartsOnce) {
  // Written as a file, so that only the hook can touch the flag.
  config::UserConfig settings = config::UserConfig::defaults();
  settings.username = "Alex";
  settings.send_crash_reports = false;
  fs::create_directories(settings_file().parent_path());
  write_file(settings_file(), brevanto::record::write_pretty(settings));
  // Both flags belong to the process. These starting values are needed for the changes below to
  // mean anything.
  ASSERT_TRUE(clh::CRASH_REPORTS_ENABLED.load());
  ASSERT_FALSE(clh::REPORTER_INITIALIZED.load());

  hook::run(app_, recording());
  EXPECT_FALSE(clh::CRASH_REPORTS_ENABLED.load());
  EXPECT_TRUE(clh::REPORTER_INITIALIZED.load());
  EXPECT_TRUE(logged("[Telemetry] Согласие на отчёты о сбоях: нет"));
  // A second run in the same process starts no second report.
  hook::run(app_, recording());
  // The tray is set up on each run, while the report is held back by a process-wide latch; hence
  // two against one.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "report Alex"), 1);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "tray"), 2);
}

TEST_F(SetupHook, TheRealReportTaskStartsOnTheRuntime) {
  hook::SetupServices services = recording();
  services.start_reporter = nullptr;  // the real one
  hook::run(app_, services);
  // The task logs from the runtime after run() has returned, so the test polls for up to 20
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!logged("[Telemetry] Отчёт о запуске через 3000 мс") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logged("[Telemetry] Отчёт о запуске через 3000 мс"));
}

TEST_F(SetupHook, MaximizesOnlyWhenAVerifiedCachedDocumentAsksForIt) {
  // Separates what the document says from who signed it. The release key makes a real signature,
  // but it has no authority over content, so the window stays as it is.
  struct Case {
    std::string name;
    std::string body;  // empty: no cached document
    TestKey key;
    bool window;
    bool maximized;
  };
  const std::vector<Case> cases = {
      {"asked", kMaximizedLive, TestKey::ContentPrimary, true, true},
      {"reserve key", kMaximizedLive, TestKey::ContentReserve, true, true},
      {"no document", "", TestKey::ContentPrimary, true, false},
      {"not asked", R"({"revision":3,"ui":{"a":"b"},"launch":{"start_maximized":false}})",
       TestKey::ContentPrimary, true, false},
      {"signed with a release key", kMaximizedLive, TestKey::ReleasePrimary, true, false},
      {"no window", kMaximizedLive, TestKey::ContentPrimary, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // Without these resets, a case that maximizes would pass its tuning on to the next one, and
    // "no document" would wrongly maximize.
    tuning::CURRENT.test_reset();
    live::testing::reset();
    FakeApp app;
    app.has_window_ = c.window;
    if (!c.body.empty()) {
      live::SignedLive copy{c.body, brevanto::test::signature_doc(c.key, c.body)};
      ASSERT_TRUE(config::write_json_atomic(*live::cache_path(app), copy).ok());
    }
    calls_.clear();
    hook::run(app, recording());
    EXPECT_EQ(app.window_ops().size(), c.maximized ? 1u : 0u);
    if (c.maximized) {
      EXPECT_EQ(app.window_ops()[0], WindowOp::Maximize);
    }
    // Without a window there is nothing to attach the close handler to.
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "close"), c.window ? 1 : 0);
  }
}

TEST_F(SetupHook, SettingsKeepTheOperatorsMemoryBoundsAcrossStarts) {
  // Bounds wider than the built-in ones (maximum 12288, default 5120).
  const std::string wide =
      R"({"revision":4,"ui":{"a":"b"},"memory":{"max_mb":16384,"default_mb":14000}})";
  struct Case {
    const char* what;
    std::optional<config::UserConfig> stored;
    std::uint32_t memory;
  };
  // 16000 lies above the built-in maximum of 12288 but within the operator's 16384. Settings
  // limited before the cached document is applied would be written back as 12288.
  config::UserConfig manual = config::UserConfig::defaults();
  manual.memory_manual = true;
  manual.memory_mb = 16000;
  config::UserConfig automatic = config::UserConfig::defaults();
  automatic.memory_mb = 14000;
  const Case cases[] = {
      {"manual figure above the built-in maximum", manual, 16000},
      {"automatic figure at the operator's default", automatic, 14000},
      {"no settings yet: the operator's default", std::nullopt, 14000},
  };
  // A fixed 8 GiB, so that the result does not depend on the memory of the machine running the
  // test.
  config::testing::set_system_memory_bytes(std::uint64_t{8} << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    FakeApp app;
    live::SignedLive copy{wide, brevanto::test::signature_doc(TestKey::ContentPrimary, wide)};
    ASSERT_TRUE(config::write_json_atomic(*live::cache_path(app), copy).ok());
    const fs::path file = *config::get_user_config_path(app);
    if (c.stored) write_file(file, brevanto::record::write_pretty(*c.stored));
    // Two starts, each from the built-in tuning.
    for (int start = 0; start < 2; ++start) {
      tuning::CURRENT.test_reset();
      live::testing::reset();
      hook::run(app, recording());
      // Reads the file directly, so the figure checked is the stored one and not one adjusted
      // while loading.
      auto stored = brevanto::record::read<config::UserConfig>(read_file(file));
      ASSERT_TRUE(stored.ok()) << "start " << start;
      EXPECT_EQ(stored->memory_mb, c.memory) << "start " << start;
      EXPECT_TRUE(stored->shortcut_created);
    }
  }
  config::testing::set_system_memory_bytes(std::nullopt);
}

TEST_F(SetupHook, ASettingsFileThatCannotBeReadIsNeverReplacedAtStart) {
  const std::string warning =
      "[Shortcut] Не удалось запомнить отметку: файл настроек не прочитан и остаётся как есть";
  const std::string stored = R"({"username":"Steve","memory_mb":6000,"width":1000,"height":700})";
  for (Plant p : {Plant::NotUtf8, Plant::Fifo, Plant::Huge}) {
    SCOPED_TRACE(brevanto::test::plant_name(p));
    brevanto::test::plant(settings_file(), p);
    // Opening a pipe that has no writer can block forever; the guard turns that into a failure
    // with a name.
    HangGuard guard("the setup hook over a " + std::string(brevanto::test::plant_name(p)));
    hook::run(app_, recording());
    EXPECT_TRUE(brevanto::test::still_planted(settings_file(), p));
    EXPECT_TRUE(logged(warning));
    std::lock_guard lock(mu_);
    // Empties the log so that the warning has to appear anew for the next case, and for the
    // unreadable file after the loop.
    log_.clear();
  }

  // A file its user may not read (mode 000; root reads any, so the refusal
  // is planted as well).
  write_file(settings_file(), stored);
  fs::permissions(settings_file(), fs::perms::none);
  brevanto::files::testing::fail_opens_of(settings_file(), EACCES);
  hook::run(app_, recording());
  // The planted refusal has to be lifted, and the mode restored, before the test can read the file
  // back.
  brevanto::files::testing::fail_opens_of({}, 0);
  fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(settings_file()), stored);
  EXPECT_TRUE(logged(warning));

  // The user's own save replaces it.
  brevanto::test::plant(settings_file(), Plant::NotUtf8);
  // The hook refuses to overwrite what it could not read, but an explicit save may, or the user
  // could never get out of this state.
  ASSERT_TRUE(config::save_config(app_, config::UserConfig::defaults()).ok());
  EXPECT_TRUE(config::get_config(app_) == config::UserConfig::defaults());
}

}  // namespace
