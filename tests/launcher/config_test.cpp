/*
 * Drives the settings module through its reader, normaliser, writer and page commands. The usual
 * pattern is to put exact bytes or a record in place, make one call, and then compare the returned
 * value, the files left on disk and the captured warnings. Tuning limits, the system memory figure
 * and the telemetry values are shared by the whole process; the fixture resets the first two
 * around each test, while a test that reads telemetry sets its own starting values. Expected
 * memory figures therefore follow from the 8 GiB set at the start unless a test changes it.
 */
#include "launcher/config.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "launcher/settings_commands.hpp"
#include "launcher/tuning.hpp"
#include "support/fake_app.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"
#include "utils/telemetry_state.hpp"

namespace fs = std::filesystem;
namespace config = brevanto::launcher::config;
namespace tuning = brevanto::launcher::tuning;
namespace cmds = brevanto::launcher::settings_commands;
namespace telemetry = brevanto::utils::crash_log_handler;
namespace blog = brevanto::log;
using brevanto::test::HangGuard;
using brevanto::test::Plant;
using brevanto::test::plant_name;
using brevanto::test::read_file;
using config::UserConfig;
using nlohmann::json;

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A temporary HOME and configuration folder per test, no tuning installed,
// 8 GiB of system memory, and the settings module's log records captured.
class ConfigTest : public ::testing::Test {
 protected:
  // The memory override and the tuning must be in place before any read, because both decide the
  // default memory figure.
  void SetUp() override {
    tuning::CURRENT.test_reset();
    config::testing::set_system_memory_bytes(8 * kGiB);
    blog::set_capture([this](blog::Level level, std::string_view target, std::string_view msg) {
      if (target != "Brevanto::launcher::config" || level != blog::Level::Warn) return;
      std::lock_guard lock(mu_);
      warnings_.emplace_back(msg);
    });
  }
  // Passing nullopt drops the override, so the real memory figure is used again. The capture goes
  // first because it points into this fixture.
  void TearDown() override {
    blog::set_capture(nullptr);
    tuning::CURRENT.test_reset();
    config::testing::set_system_memory_bytes(std::nullopt);
  }

  fs::path dir() const { return home_.config() / "com.corvalen.brevanto"; }
  fs::path file() const { return dir() / "config.json"; }
  fs::path corrupt() const { return dir() / "config.json.corrupt"; }

  // Creates the missing parent folders too, so tests also use it to build whole folder trees.
  void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Hands over the warnings and leaves the list empty, so each call sees only what was logged
  // since the previous one. Loops rely on this to count warnings per case.
  std::vector<std::string> take_warnings() {
    std::lock_guard lock(mu_);
    return std::exchange(warnings_, {});
  }

  brevanto::test::TempHome home_;
  // Initialised from home_, so it must stay declared after it.
  const fs::path root_ = home_.home();
  brevanto::test::FakeApp app_;
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

// Sets only the memory figure because that default depends on the machine; the other fields keep
// the values of a new record.
UserConfig defaults_with(std::uint32_t memory) {
  UserConfig c;
  c.memory_mb = memory;
  return c;
}

}  // namespace

TEST_F(ConfigTest, MissingFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(config::get_config(app_), defaults_with(5120));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(take_warnings().empty());

  // The higher default starts at exactly 16 GiB: that gives 6144, and one byte less gives 5120.
  config::testing::set_system_memory_bytes(16 * kGiB);
  EXPECT_EQ(config::get_config(app_).memory_mb, 6144u);
  config::testing::set_system_memory_bytes(16 * kGiB - 1);
  EXPECT_EQ(config::get_config(app_).memory_mb, 5120u);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigTest, FileForms) {
  struct Case {
    const char* name;
    std::string text;
    const char* damage;  // nullptr: reads; otherwise part of the reader's message
  };
  // The object form needs four keys, while the array form goes by position and needs at least six
  // elements, up to the game folder; the last four may be left out. Reported columns count from 1
  // and point at the last character read: without a height the text is 50 characters long, so the
  // error is at the closing brace, column 50. The readable cases use 6000 MB, which normalising
  // leaves alone.
  const Case cases[] = {
      {"four required keys", R"({"username":"Steve","memory_mb":6000,"width":1000,"height":700})",
       nullptr},
      {"unknown keys skipped",
       R"({"username":"Steve","memory_mb":6000,"width":1000,"height":700,"x":[{}],"y":null})",
       nullptr},
      {"array of six", R"(["Steve",6000,false,1000,700,null])", nullptr},
      {"array of ten", R"(["Steve",6000,false,1000,700,"/g",true,false,true,true])", nullptr},
      {"no height", R"({"username":"Steve","memory_mb":6000,"width":1000})",
       "missing field `height` at line 1 column 50"},
      {"array of five", R"(["Steve",6000,false,1000,700])",
       "invalid length 5, expected struct UserConfig with 10 elements"},
      {"array of eleven", R"(["Steve",6000,false,1000,700,null,false,true,false,false,1])",
       "invalid length 11, expected struct UserConfig with 10 elements"},
      {"duplicate key",
       "{\n  \"username\": \"Steve\",\n  \"memory_mb\": 6000,\n  \"width\": 1000,\n  \"width\": "
       "1000,\n  \"height\": 700\n}",
       "duplicate field `width` at line 5"},
      {"string number", "{\n  \"username\": \"a\",\n  \"memory_mb\": \"20\"\n}",
       "invalid type: string \"20\", expected u32 at line 3 column 19"},
      {"negative", R"({"username":"a","memory_mb":-1,"width":1,"height":1})", "expected u32"},
      {"number in place", "5", "expected struct UserConfig"},
      {"trailing text", R"({"username":"a","memory_mb":1,"width":1,"height":1} x)", "line 1"},
      {"empty", "", "line 1 column 0"},
      {"not json", "{username: a}", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // A copy left by the previous case would otherwise hide a missing one or fail a readable case.
    // The error code form does not throw when there is none.
    fs::remove(corrupt(), ec);
    write(file(), c.text);
    auto got = config::get_config(app_);
    auto warnings = take_warnings();
    if (c.damage == nullptr) {
      EXPECT_EQ(got.username, "Steve");
      EXPECT_EQ(got.memory_mb, 6000u);
      EXPECT_EQ(got.width, 1000u);
      EXPECT_TRUE(warnings.empty());
      EXPECT_FALSE(fs::exists(corrupt()));
    } else {
      EXPECT_EQ(got, defaults_with(5120));
      // The damaged file is moved, not copied: the old name is gone and the copy holds the same
      // bytes.
      EXPECT_FALSE(fs::exists(file()));
      EXPECT_EQ(read_file(corrupt()), c.text);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.damage), std::string::npos) << warnings[0];
      // A find result of 0 means the warning starts with this text. With the ending checked below,
      // it pins everything but the reader's message in the parentheses.
      EXPECT_EQ(warnings[0].find(R"([Config] ")" + file().string() + R"(" повреждён ()"), 0u)
          << warnings[0];
      EXPECT_TRUE(warnings[0].ends_with(R"(). Копия сохранена в ")" + corrupt().string() +
                                        R"(", применены значения по умолчанию)"))
          << warnings[0];
    }
  }

  // All ten values differ from their defaults, so an array element that was dropped would show.
  write(file(), R"(["Steve",6000,true,1000,700,"/g",true,false,true,true])");
  UserConfig expected{"Steve", 6000, true, 1000, 700, "/g", true, false, true, true};
  EXPECT_EQ(config::get_config(app_), expected);
}

TEST_F(ConfigTest, UnreadableFilesStayInPlace) {
  const std::string expected_warning =
      "[Config] Не удалось прочитать \"" + file().string() + "\", берутся значения по умолчанию";
  // Bytes that are not UTF-8.
  const std::string bad = "{\"username\":\"\xff\xfe\",\"memory_mb\":1,\"width\":1,\"height\":1}";
  // The bytes FF and FE never occur in UTF-8. Such a file counts as unreadable and not as damaged,
  // so it is neither moved nor rewritten, and the warning carries no parser message.
  write(file(), bad);
  EXPECT_EQ(config::get_config(app_), defaults_with(5120));
  EXPECT_EQ(read_file(file()), bad);
  EXPECT_FALSE(fs::exists(corrupt()));
  EXPECT_EQ(take_warnings(), std::vector<std::string>{expected_warning});

  // A folder in place of the file.
  fs::remove(file());
  // Creating a child folder makes the settings path itself a folder that is not empty. The plain
  // file had to be removed first.
  fs::create_directories(file() / "x");
  EXPECT_EQ(config::get_config(app_), defaults_with(5120));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(take_warnings(), std::vector<std::string>{expected_warning});
}

TEST_F(ConfigTest, MemoryNormalisation) {
  struct Case {
    bool manual;
    std::uint32_t memory;
    std::uint64_t system;
    bool tuned;  // memory section {min 2048, max 8192, default 4096, high default 6000}
    std::uint32_t expected;
  };
  // An automatic figure below the default rises to the default, so 4000 becomes 5120 although the
  // minimum is 3584, or 6144 on a 16 GiB machine. A manual figure is only held between minimum and
  // maximum: 1000 becomes 3584 and 5000 stays. Both kinds are capped, so 20000 becomes 12288.
  // Tuning replaces the limits and both defaults.
  const Case cases[] = {
      {false, 4000, 8 * kGiB, false, 5120},  {false, 4000, 16 * kGiB, false, 6144},
      {false, 5500, 8 * kGiB, false, 5500},  {false, 20000, 8 * kGiB, false, 12288},
      {false, 5120, 8 * kGiB, false, 5120},  {true, 1000, 8 * kGiB, false, 3584},
      {true, 20000, 8 * kGiB, false, 12288}, {true, 5000, 8 * kGiB, false, 5000},
      {false, 3000, 8 * kGiB, true, 4096},   {false, 3000, 16 * kGiB, true, 6000},
      {false, 9000, 8 * kGiB, true, 8192},   {false, 4096, 8 * kGiB, true, 4096},
      {true, 1000, 8 * kGiB, true, 2048},    {true, 9000, 8 * kGiB, true, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.manual << " " << c.memory << " " << c.system << " " << c.tuned);
    // Without the reset, the limits of a tuned case would carry over into the next one.
    tuning::CURRENT.test_reset();
    if (c.tuned) {
      tuning::apply({{"memory",
                      {{"min_mb", 2048},
                       {"max_mb", 8192},
                       {"default_mb", 4096},
                       {"high_system_default_mb", 6000}}}});
    }
    config::testing::set_system_memory_bytes(c.system);
    UserConfig u = defaults_with(c.memory);
    u.memory_manual = c.manual;
    u.normalize();
    EXPECT_EQ(u.memory_mb, c.expected);
  }
}

TEST_F(ConfigTest, WindowAndNicknameNormalisation) {
  struct Case {
    std::uint32_t width, height;
    std::string nick;
    std::uint32_t want_width, want_height;
    std::string want_nick;
  };
  // Width and height are clamped separately, to 800..1920 and 600..1080. Cyrillic letters, spaces,
  // dots and hyphens are dropped from the nickname, and the rest is cut to 16 characters: the 20
  // letters a to t end at p. The two letters of "ab" are too few and give an empty name, while the
  // three left from "a-b.c" are enough.
  const Case cases[] = {
      {0, 100, "Игрок_abc", 800, 600, "_abc"},
      {5000, 4000, "ab", 1920, 1080, ""},
      {1280, 720, "S t e v e", 1280, 720, "Steve"},
      {800, 600, "abcdefghijklmnopqrst", 800, 600, "abcdefghijklmnop"},
      {1920, 1080, "a-b.c", 1920, 1080, "abc"},
      {1000, 700, "", 1000, 700, ""},
  };
  for (const auto& c : cases) {
    UserConfig u = defaults_with(5120);
    u.width = c.width;
    u.height = c.height;
    u.username = c.nick;
    u.normalize();
    EXPECT_EQ(u.width, c.want_width) << c.nick;
    EXPECT_EQ(u.height, c.want_height) << c.nick;
    EXPECT_EQ(u.username, c.want_nick) << c.nick;
  }
}

TEST_F(ConfigTest, ReadWritesBackOnlyAChangedMemoryFigure) {
  // 4000 is below the default of 5120, so the read changes the figure and stores the whole
  // normalised record, the corrected nickname included.
  write(file(), R"({"username":"St eve","memory_mb":4000,"width":1000,"height":700})");
  auto got = config::get_config(app_);
  EXPECT_EQ(got.memory_mb, 5120u);
  EXPECT_EQ(got.username, "Steve");
  EXPECT_EQ(read_file(file()), brevanto::record::write_pretty(got));

  // Here 6000 stands, so the nickname is corrected only in the returned record and the file keeps
  // its bytes.
  const std::string nick_only =
      R"({"username":"St eve","memory_mb":6000,"width":1000,"height":700})";
  write(file(), nick_only);
  EXPECT_EQ(config::get_config(app_).username, "Steve");
  EXPECT_EQ(read_file(file()), nick_only);
}

TEST_F(ConfigTest, SaveReplacesTheFileAndUpdatesTelemetry) {
  // The lowered minimum lets a manual 3000 through normalising. Without it the figure would rise
  // to 3584 and the telemetry check below would test nothing.
  tuning::apply({{"memory", {{"min_mb", 2048}}}});
  // Starting values that differ from the saved record make it visible which of the two a save
  // updates.
  telemetry::ALLOCATED_RAM_MB = 5120;
  telemetry::CRASH_REPORTS_ENABLED = true;

  UserConfig u = defaults_with(3000);
  u.memory_manual = true;
  u.username = "Alex";
  u.send_crash_reports = false;
  ASSERT_TRUE(config::save_config(app_, u).ok());
  EXPECT_EQ(telemetry::ALLOCATED_RAM_MB.load(), 5120u);  // below 3584: not a game figure
  EXPECT_FALSE(telemetry::CRASH_REPORTS_ENABLED.load());
  // The exact text fixes the key order, the indent of two spaces, the explicit null and the
  // absence of a final newline.
  EXPECT_EQ(read_file(file()),
            "{\n  \"username\": \"Alex\",\n  \"memory_mb\": 3000,\n  \"memory_manual\": true,\n"
            "  \"width\": 1280,\n  \"height\": 720,\n  \"game_dir\": null,\n"
            "  \"fullscreen\": false,\n  \"send_crash_reports\": false,\n"
            "  \"security_notice_accepted\": false,\n  \"shortcut_created\": false\n}");
  EXPECT_FALSE(fs::exists(dir() / "config.json.tmp"));

  u.memory_mb = 4096;
  u.send_crash_reports = true;
  ASSERT_TRUE(config::save_config(app_, u).ok());
  EXPECT_EQ(telemetry::ALLOCATED_RAM_MB.load(), 4096u);
  EXPECT_TRUE(telemetry::CRASH_REPORTS_ENABLED.load());
  EXPECT_EQ(config::get_config(app_), u);

  // Nothing of the stored settings survives a save of a sparse record.
  auto sparse = brevanto::record::read<UserConfig>(
      R"({"username":"Alex","memory_mb":6000,"width":1000,"height":700})");
  ASSERT_TRUE(sparse.ok());
  ASSERT_TRUE(config::save_config(app_, *sparse).ok());
  EXPECT_FALSE(config::get_config(app_).memory_manual);
}

TEST_F(ConfigTest, FolderFailuresReturnTheSystemText) {
  write(root_ / "file", "x");
  // The configuration root now names a plain file, so no folder can be made below it and the
  // system reports error 20. Saving and marking return the failure, while reading falls back to
  // the defaults.
  brevanto::test::ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "file").string());
  auto st = config::save_config(app_, defaults_with(5120));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Not a directory (os error 20)");
  EXPECT_EQ(config::get_config(app_), defaults_with(5120));
  EXPECT_FALSE(config::mark_notice_accepted(app_).ok());
  EXPECT_FALSE(config::is_notice_accepted(app_));
}

TEST_F(ConfigTest, GameFolder) {
  const fs::path home = home_.home();
  struct Case {
    std::optional<std::string> game_dir;
    fs::path expected;
    bool warns;
  };
  // Relative folders, bare names too, are taken from the home folder, not
  // from wherever the launcher was started; each value warns once a run.
  const Case cases[] = {
      {"/", "/Brevanto", false},
      {"games", home / "games/Brevanto", true},
      {".", home / "./Brevanto", true},
      {"/opt/games", "/opt/games", false},
      {"/opt/games/", "/opt/games/", false},
      {std::nullopt, home / ".Brevanto", false},
      {"", home / ".Brevanto", false},
      {" \t", home / ".Brevanto", false},
      {"a/b", home / "a/b", true},
      {"./x", home / "./x", true},
      {"games", home / "games/Brevanto", false},
      {"a/b", home / "a/b", false},
  };
  for (const auto& c : cases) {
    UserConfig u = defaults_with(5120);
    u.game_dir = c.game_dir;
    EXPECT_EQ(u.get_absolute_game_dir(app_), c.expected) << c.game_dir.value_or("<absent>");
    EXPECT_EQ(take_warnings().size(), c.warns ? 1u : 0u) << c.game_dir.value_or("<absent>");
  }
}

TEST_F(ConfigTest, NoticeMarker) {
  const fs::path marker = dir() / ".notice_accepted";
  EXPECT_FALSE(config::is_notice_accepted(app_));
  EXPECT_FALSE(fs::exists(marker));

  // The marker wins without the settings being read: a damaged file stays.
  write(marker, "anything");
  write(file(), "damaged");
  EXPECT_TRUE(config::is_notice_accepted(app_));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(corrupt()));

  // With the marker gone, the answer has to come from the flag in the settings.
  fs::remove(marker);
  UserConfig u = defaults_with(5120);
  u.security_notice_accepted = true;
  ASSERT_TRUE(config::save_config(app_, u).ok());
  EXPECT_TRUE(config::is_notice_accepted(app_));
  // The marker now exists with the content "1", which is why the next save, with the flag false,
  // cannot take the consent back.
  EXPECT_EQ(read_file(marker), "1");

  ASSERT_TRUE(config::save_config(app_, defaults_with(5120)).ok());
  EXPECT_TRUE(config::is_notice_accepted(app_));  // consent survives the reset flag
}

TEST_F(ConfigTest, AtomicWriterTempNameAndFailedRename) {
  const fs::path target = root_ / "cache" / "remote_settings.json";
  // The library keeps object keys sorted, so "a" is written before "b" whatever the order here.
  // The inner braces hold two plain numbers and so make an array.
  ASSERT_TRUE(config::write_json_atomic(target, json{{"b", 1}, {"a", {1, 2}}}).ok());
  EXPECT_EQ(read_file(target), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}");

  // A non-empty folder in place of the target: the rename fails and the
  // temporary file goes.
  const fs::path blocked = root_ / "blocked.json";
  // A file cannot be renamed over a folder, so the writer fails at its last step, after the
  // temporary file has been written.
  fs::create_directories(blocked / "inside");
  auto st = config::write_json_atomic(blocked, json::array());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
  EXPECT_FALSE(fs::exists(root_ / "blocked.json.tmp"));

  // A target without an extension works too, and a bare string is stored as JSON, quotes included.
  ASSERT_TRUE(config::write_json_atomic(root_ / "plain", std::string("x")).ok());
  EXPECT_EQ(read_file(root_ / "plain"), "\"x\"");
  EXPECT_FALSE(fs::exists(root_ / "plain.json.tmp"));
}

TEST_F(ConfigTest, Commands) {
  auto got = cmds::get_config(app_);
  ASSERT_TRUE(got.ok());
  // Commands answer with compact JSON text, while the file on disk is indented.
  EXPECT_EQ(*got,
            R"({"username":"","memory_mb":5120,"memory_manual":false,"width":1280,"height":720,)"
            R"("game_dir":null,"fullscreen":false,"send_crash_reports":true,)"
            R"("security_notice_accepted":false,"shortcut_created":false})");

  auto info = cmds::get_memory_info(app_);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, R"({"min_mb":3584,"optimal_min_mb":6144,"optimal_max_mb":8192,"max_mb":12288,)"
                   R"("default_mb":5120,"system_total_mb":8192})");
  // Only the named limits change; both maxima keep their built-in values. At 32 GiB the higher
  // default applies, and as it was not tuned the answer is 6144, not 4500. The 5 extra bytes are
  // lost when the total is rounded down to 32768 MB.
  tuning::apply({{"memory", {{"min_mb", 2048}, {"optimal_min_mb", 4000}, {"default_mb", 4500}}}});
  config::testing::set_system_memory_bytes(32 * kGiB + 5);
  EXPECT_EQ(*cmds::get_memory_info(app_),
            R"({"min_mb":2048,"optimal_min_mb":4000,"optimal_max_mb":8192,"max_mb":12288,)"
            R"("default_mb":6144,"system_total_mb":32768})");

  EXPECT_EQ(*cmds::is_notice_accepted(app_), "false");
  // A command without a result answers with the JSON text null.
  EXPECT_EQ(*cmds::mark_notice_accepted(app_), "null");
  EXPECT_EQ(*cmds::is_notice_accepted(app_), "true");
  EXPECT_EQ(*cmds::save_config(app_, defaults_with(7000)), "null");
  // 7000 lies between the 6144 default for this memory size and the maximum of 12288, so reading
  // leaves it unchanged.
  EXPECT_EQ(config::get_config(app_).memory_mb, 7000u);
}

TEST_F(ConfigTest, SystemMemoryFromProc) {
  // Without the override the figure depends on the machine running the test, so only a value above
  // zero can be expected.
  config::testing::set_system_memory_bytes(std::nullopt);
  EXPECT_GT(config::system_total_mb(), 0u);
}

TEST_F(ConfigTest, DescribeReset) {
  const fs::path game = root_ / "game";
  UserConfig u = defaults_with(5120);
  u.game_dir = game.string();
  ASSERT_TRUE(config::save_config(app_, u).ok());

  // The game folder does not exist yet; that gives an empty list and not an error.
  auto missing = json::parse(*cmds::describe_reset(app_));
  EXPECT_EQ(
      missing,
      (json{{"dir", game.string()}, {"entries", json::array()}, {"foreign", 0}, {"root", false}}));

  // Three of these names count as foreign and are not listed: notes.txt, .bv_force_verify and the
  // one that is not UTF-8. The other seven, with options.txt below, make the eight entries. The
  // literal is split after \xff because b, a and d are hex digits and would be read as part of the
  // escape.
  for (const char* name : {"Mods", "mods", "MODS", "notes.txt", "config", "saves",
                           ".bv_force_verify", "XaeroWaypoints_backup",
                           "\xff"
                           "bad",
                           "distant_horizons.sqlite"}) {
    // Each name becomes a folder holding one file, even those that look like file names, so
    // listing goes by the name here.
    write(game / name / "f", "x");
  }
  write(game / "options.txt", "x");
  auto text = cmds::describe_reset(app_);
  ASSERT_TRUE(text.ok());
  // Names equal but for case come in byte order, whatever the folder's.
  EXPECT_EQ(*text, "{\"dir\":\"" + game.string() +
                       "\",\"entries\":[\"config\",\"distant_horizons.sqlite\",\"MODS\",\"Mods\","
                       "\"mods\","
                       "\"options.txt\",\"saves\",\"XaeroWaypoints_backup\"],"
                       "\"foreign\":3,\"root\":false}");
}

TEST_F(ConfigTest, PlantedSettingsFilesAreUnreadableAndStayInPlace) {
  const std::string expected_warning =
      "[Config] Не удалось прочитать \"" + file().string() + "\", берутся значения по умолчанию";
  for (Plant p : brevanto::test::kPlants) {
    SCOPED_TRACE(plant_name(p));
    brevanto::test::plant(file(), p);
    HangGuard guard("get_config over a " + std::string(plant_name(p)));
    EXPECT_EQ(config::get_config(app_), defaults_with(5120));
    // This is a second full read, so together with get_config above it accounts for the two
    // warnings expected below.
    EXPECT_EQ(config::load_config(app_).source, config::ConfigSource::Unreadable);
    EXPECT_TRUE(brevanto::test::still_planted(file(), p));
    EXPECT_FALSE(fs::exists(corrupt()));
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{expected_warning, expected_warning}));
  }

  // A file its user may not read (root reads any, so the refusal is planted).
  fs::remove_all(file());
  // A successful read would raise 4000 to 5120 and store it, so unchanged bytes prove that the
  // refused read wrote nothing.
  const std::string stored = R"({"username":"Steve","memory_mb":4000,"width":1000,"height":700})";
  write(file(), stored);
  fs::permissions(file(), fs::perms::none);
  brevanto::files::testing::fail_opens_of(file(), EACCES);
  EXPECT_EQ(config::load_config(app_).source, config::ConfigSource::Unreadable);
  // The empty path and 0 end the planted refusal, and the permissions are restored next so that
  // the file can be read for the comparison.
  brevanto::files::testing::fail_opens_of({}, 0);
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(file()), stored);  // not written back with its memory figure
  EXPECT_EQ(take_warnings(), std::vector<std::string>{expected_warning});
}

TEST_F(ConfigTest, LinksPlantedAtTheTemporaryAndTheMarkerAreNotFollowed) {
  const fs::path victim = root_ / "victim";
  for (const char* name : {"config.json.tmp", ".notice_accepted"}) {
    SCOPED_TRACE(name);
    write(victim, "precious");
    fs::create_directories(dir());
    // The first round leaves a real marker file behind, and a link cannot be created over an
    // existing name. Removing a link leaves its target alone.
    fs::remove(dir() / name);
    fs::create_symlink(victim, dir() / name);
    ASSERT_TRUE(config::save_config(app_, defaults_with(6000)).ok());
    ASSERT_TRUE(config::mark_notice_accepted(app_).ok());
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(config::get_config(app_).memory_mb, 6000u);
    // symlink_status looks at the link itself. A plain exists follows it and would miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "config.json.tmp")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir() / ".notice_accepted")));
    EXPECT_EQ(read_file(dir() / ".notice_accepted"), "1");
  }
}

TEST_F(ConfigTest, SaveRefusesAGameFolderHoldingNul) {
  ASSERT_TRUE(config::save_config(app_, defaults_with(6000)).ok());
  const std::string before = read_file(file());
  UserConfig u = defaults_with(6000);
  // The length is given because the constructor would otherwise stop at the NUL: 11 characters
  // before it, the NUL, and 10 after it make 22.
  u.game_dir = std::string("/home/games\0/../../etc", 22);
  auto st = config::save_config(app_, u);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Путь к папке игры содержит недопустимый нулевой символ");
  EXPECT_EQ(read_file(file()), before);
  // The same record through the command, as the page sends it.
  auto read = brevanto::record::read<UserConfig>(
      R"({"username":"a","memory_mb":6000,"width":1000,"height":700,"game_dir":"/g\u0000x"})");
  // Reading accepts the escaped NUL, so the refusal comes from saving, and the stored file stays
  // as it was.
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(cmds::save_config(app_, *read).ok());
  EXPECT_EQ(read_file(file()), before);
}
