/*
 * Tests the launch from its separate rules up to whole runs. The first tests call the nickname,
 * block, time, flag and environment functions directly; the others use the Pipeline fixture, which
 * runs a launch against a loopback operator, a published fake pack and a fake game. The game
 * leaves its traces in the `rec` folder, events collect in `app`, and hooks in `options` write to
 * `notes`. The exit watcher goes on working after run() has returned, so tests wait for a note
 * before they read what it leaves behind.
 */
#include "launch_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "error.hpp"
#include "launcher/config.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/running_game.hpp"
#include "play_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_game.hpp"
#include "support/log_capture.hpp"
#include "support/operator.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"
#include "utils/install_key.hpp"

namespace brevanto::launch_pipeline {
namespace {

namespace fs = std::filesystem;
namespace tuning = launcher::tuning;
namespace ls = minecraft::launch_state;
using nlohmann::json;
using test::Operator;
using test::Reply;
using namespace std::chrono_literals;

// The host whose routes tests override to let a single pack file answer 404.
constexpr std::string_view kDl = "dl.brevanto.test";
const std::string kGate(deployment::kGateHost);

// ---------------------------------------------------------------------------
// The rules, as functions.

TEST(NicknameRules, LengthInCharactersThenTheCharacterClass) {
  tuning::LaunchTuning t;
  struct Case {
    std::string nick;
    std::string chars;
    std::string error;  // empty: passes
  };
  const std::string length = "Ник должен быть длиной от 3 до 16 символов";
  const std::string latin = "В нике допустимы только символы A-Za-z0-9_";
  // The length is judged first and in characters: sixteen Cyrillic letters pass it and get the
  // message about the class. In the class "a-z\\" the trailing backslash escapes the closing
  // bracket, so it does not compile; "Steve" then passes because the default class admits the
  // capital S, which a-z would not.
  const Case cases[] = {
      {"abc", "A-Za-z0-9_", ""},
      {"Steve_2000_abcde", "A-Za-z0-9_", ""},  // 16
      {"ab", "A-Za-z0-9_", length},
      {"Steve_2000_abcdef", "A-Za-z0-9_", length},
      {"ИгрокИгрокИгрокИ", "A-Za-z0-9_", latin},  // 16 characters, 32 bytes
      {"Stevе", "A-Za-z0-9_", latin},             // a Cyrillic "е"
      {"Игрок", "А-Яа-яЁё", ""},
      {"a b", "a-z ", ""},
      // A class that does not compile falls back to the default class.
      {"Steve", "a-z\\", ""},
      {"Игрок", "a-z\\", latin},
  };
  for (const auto& c : cases) {
    t.nick_chars = c.chars;
    auto s = check_nickname(c.nick, t);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so s.error() is not read
      // from a success.
      EXPECT_TRUE(s) << c.nick << " / " << c.chars << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.nick;
      EXPECT_EQ(s.error(), c.error) << c.nick;
    }
  }
}

TEST(LaunchBlock, UntilATimeAndForAllowedNicks) {
  const auto now = *parse_rfc3339("2026-05-01T12:00:00Z");
  tuning::LaunchTuning t;
  EXPECT_FALSE(launch_blocked(t, "Steve", now));
  t.blocked = true;
  struct Case {
    std::string until;
    std::vector<std::string> allow;
    std::string nick;
    bool blocked;
  };
  // An empty or unreadable end time blocks with no end. 14:59:59+03:00 is 11:59:59Z, one second
  // before `now`, so the block is over, and the spaces around it do no harm. Half a second after
  // `now` still blocks, so fractions count. In the list of nicks a leading space is not trimmed
  // and spoils the match.
  const Case cases[] = {
      {"", {}, "Steve", true},
      {"not a time", {}, "Steve", true},
      {"2026-05-01T12:00:00Z", {}, "Steve", false},  // the very second lifts it
      {" 2026-05-01T14:59:59+03:00 ", {}, "Steve", false},
      {"2026-05-01T12:00:01Z", {}, "Steve", true},
      {"2026-05-01T12:00:00.5Z", {}, "Steve", true},
      {"", {"steve"}, "Steve", false},
      {"", {" Steve"}, "Steve", true},
      {"", {"Админ"}, "админ", true},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    t.block_until = c.until;
    t.allow_nicks = c.allow;
    EXPECT_EQ(launch_blocked(t, c.nick, now), c.blocked) << "'" << c.until << "' " << c.nick;
  }
}

TEST(Rfc3339, ReadsTheFormAndRefusesTheRest) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z")->time_since_epoch(), 0s);
  // An offset of -01:30 means local time is behind UTC, so 00:00 becomes 01:30Z. The lower-case
  // "t" is accepted too.
  EXPECT_EQ(parse_rfc3339("2000-03-01t00:00:00-01:30"), parse_rfc3339("2000-03-01T01:30:00Z"));
  // In order: empty, a 29 February outside a leap year, month 13, no zone, trailing text, a time
  // without seconds after a space, and a decimal point with no digits.
  for (auto bad : {"", "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00",
                   "2026-01-01T00:00:00Zjunk", "2026-01-01 00:00Z", "2026-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(LaunchSwitches, FromTheTuning) {
  tuning::Tuning t;
  EXPECT_EQ(launch_flags(t), ls::LaunchFlags{});
  t.launch.emergency_start = true;
  t.gate.stop_on_refusal = true;
  t.launch.after_start = "minimize";
  auto f = launch_flags(t);
  EXPECT_TRUE(f.emergency_start);
  // stop_on_refusal was switched on above and still comes out false: the emergency start overrides
  // it along with the update, gate and heartbeat flags.
  EXPECT_FALSE(f.auto_update || f.gate_enabled || f.stop_on_refusal || f.heartbeat);
  EXPECT_TRUE(f.minimize_after_start);
  // The value is compared with its case, so the capital M does not count as "minimize".
  t.launch.after_start = "Minimize";
  EXPECT_FALSE(launch_flags(t).minimize_after_start);
}

// The variables through which the JVM, the `java` launcher or the class
// loader would take options or code from outside the command line.
constexpr const char* kJvmOverrides[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JAVA_OPTIONS",
                                         "JDK_JAVA_OPTIONS", "CLASSPATH"};

TEST(GameEnvironment, DropsTheJvmOverrides) {
  std::vector<std::unique_ptr<test::ScopedEnv>> set;
  for (const char* name : kJvmOverrides)
    set.push_back(std::make_unique<test::ScopedEnv>(name, "x"));
  test::ScopedEnv kept("JAVA_HOME_KEPT", "yes");
  // This name begins with a full entry of the list, JDK_JAVA_OPTIONS, and must survive: a variable
  // is dropped by its whole name up to the "=", not by a prefix.
  test::ScopedEnv near("JDK_JAVA_OPTIONS_NOTE", "kept");
  auto env = game_environment();
  for (const char* name : kJvmOverrides) {
    for (const auto& v : env) EXPECT_FALSE(v.starts_with(std::string(name) + "=")) << v;
  }
  EXPECT_THAT(env, ::testing::Contains("JAVA_HOME_KEPT=yes"));
  EXPECT_THAT(env, ::testing::Contains("JDK_JAVA_OPTIONS_NOTE=kept"));
}

// ---------------------------------------------------------------------------
// Whole runs on the loopback operator.

class Pipeline : public ::testing::Test {
 public:
  // Puts the process-wide state back to a known start and then builds upwards: the saved config
  // gives the game folder, and the fake game is installed into that folder. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    tuning::CURRENT.test_reset();
    launcher::gate_base::GATE_BASE.test_reset();
    utils::install_key::KEY.test_reset();
    ls::ACTIVE_MINECRAFT_PID.store(0);
    ls::RELOCATING.store(false);
    launcher::config::UserConfig cfg = launcher::config::UserConfig::defaults();
    cfg.username = "Steve_01";
    ASSERT_TRUE(launcher::config::save_config(app, cfg));
    game = cfg.get_absolute_game_dir(app);

    test::install_fake_game(game, rec);

    // The default is a granted permit; tests that need a refusal route the same path again.
    session(Reply::text("{}"));
    op.route(kGate, minecraft::gate::kRevokePath, Reply::text("{}"));

    options.fetch_release = [] { return std::nullopt; };
    // Notes the requested length and returns at once, so a test can check a pause of seconds
    // without waiting for it.
    options.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
      return true;
    };
    // The retry pauses are cut to next to nothing, so that failing downloads and permits do not
    // slow the tests down.
    options.permit.pause_step = 1ms;
    options.sync.pause = [](std::chrono::milliseconds) { return 0ms; };
    options.java.download.pause = [](std::chrono::milliseconds) { return true; };
    options.watch.poll = 50ms;
    // The hooks hold their own copy of the shared pointer and not `this`, so a late call still
    // finds its target. An exit code of 0 gives "end Steve_01 0", a missing one "end Steve_01
    // none".
    options.watch.session_end = [n = notes](const std::string& nick, std::optional<int> code) {
      n->add(fmt::format("end {} {}", nick, code ? std::to_string(*code) : "none"));
    };
    options.watch.crash_report = [n = notes](const std::string& nick, const fs::path&,
                                             std::optional<int> code) {
      n->add(fmt::format("crash {} {}", nick, code ? std::to_string(*code) : "none"));
    };
    // Takes the place of the real request. Its note is what most runs below wait for as the sign
    // that the watcher got this far.
    options.watch.revoke = [n = notes](const std::string& nick, const std::string&) -> Status {
      n->add("revoke " + nick);
      return {};
    };
    options.heartbeat.sleep = [](std::chrono::milliseconds) { return false; };
    options.session_start = [n = notes](const std::string& nick) { n->add("start " + nick); };
  }
  void TearDown() override {
    // A game left running by a failed check must not outlive the test.
    ls::kill_active_game(100ms);
    tuning::CURRENT.test_reset();
    ls::RELOCATING.store(false);
  }

  void publish() { pack.publish(); }
  void unpublish() { pack.unpublish(); }
  // Takes over from the answer routed before, so it can be called again between two runs of one
  // test.
  void session(Reply r) { op.route(kGate, minecraft::gate::kSessionPath, std::move(r)); }
  // Tells the fake game how to end: "0" and "1" become its exit code, "hang" keeps it running
  // until it is killed.
  void mode(std::string_view m) { test::write_file(rec / "mode", m); }

  void note(std::string s) { notes->add(std::move(s)); }
  // Waits (with a wide margin) until a note is there.
  bool wait_note(const std::string& s) {
    std::unique_lock lock(notes->mu);
    // The whole history is searched, so a note added before the call counts as well. A test that
    // launches twice must therefore call clear_notes in between, or the "revoke" of the first run
    // satisfies the second wait at once. After 60 s without the note the result is false.
    return notes->cv.wait_for(lock, 60s, [&] {
      return std::find(notes->seen.begin(), notes->seen.end(), s) != notes->seen.end();
    });
  }
  void clear_notes() {
    std::lock_guard lock(notes->mu);
    notes->seen.clear();
  }
  std::vector<std::string> all_notes() {
    std::lock_guard lock(notes->mu);
    return notes->seen;
  }

  // Gathers the statuses of every run so far in the test, in the order they were sent, since no
  // test clears the events. Tests with several runs compare counts or look at the last entry.
  std::vector<std::pair<std::string, int>> statuses() const {
    std::vector<std::pair<std::string, int>> out;
    for (auto& e : app.events()) {
      if (e.name != "launch-status") continue;
      auto j = json::parse(e.payload);
      out.emplace_back(j["status"], j["progress"]);
    }
    return out;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& e : app.events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Makes the folder look installed without a launch: the .v3_migrated marker is what the pipeline
  // asks for when it has no fresh index.
  void install() {
    fs::create_directories(game / "versions");
    fs::create_directories(game / "mods");
    test::write_file(game / ".v3_migrated", "v3.0.0\n");
  }
  // Enters the pipeline directly, without the start_game command around it.
  Status run() { return execute_launch_pipeline(app, options); }
  // The game the last run started, when it got as far as noting its id.
  bool game_left_running() {
    // An empty file means the game did not get as far as noting its id, and std::stoul would throw
    // on it. Tests remove the file before a run, so that an id from an earlier game is not taken
    // for the new one.
    const std::string pid = test::read_file(rec / "pid");
    return !pid.empty() &&
           minecraft::running_game::process_alive(static_cast<std::uint32_t>(std::stoul(pid)));
  }

  // The order of these members matters: `pack` is built from `op`, and `rec` reads its path from
  // `home`, so both sources must be declared first.
  test::TempHome home;
  Operator op;
  test::FakePack pack{op};
  test::FakeApp app;
  fs::path rec = home.home() / "rec";
  fs::path game;
  PipelineOptions options;
  // The watcher's record tasks run detached and may note after a test has
  // seen what it waited for: what they write to outlives the fixture.
  struct Notes {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> seen;
    void add(std::string s) {
      std::lock_guard lock(mu);
      seen.push_back(std::move(s));
      cv.notify_all();
    }
  };
  std::shared_ptr<Notes> notes = std::make_shared<Notes>();
  // Guards `pauses` alone; the notes have a lock of their own.
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
};

// True when `wanted` is a subsequence of `seq`, with other entries allowed in between. For
// statuses A, B, C and wanted A, C the index goes to 1 at A, stays at B and reaches 2 at C, which
// equals the size. An empty `wanted` is true.
bool contains_in_order(const std::vector<std::pair<std::string, int>>& seq,
                       const std::vector<std::pair<std::string, int>>& wanted) {
  std::size_t i = 0;
  for (const auto& s : seq) {
    if (i < wanted.size() && s == wanted[i]) ++i;
  }
  return i == wanted.size();
}

TEST_F(Pipeline, AFreshLaunchRunsTheGameAndClosesPlay) {
  std::vector<std::unique_ptr<test::ScopedEnv>> overrides;
  for (const char* name : kJvmOverrides) {
    // Set in the environment of the test process itself, so a game that simply inherited it would
    // show them.
    overrides.push_back(std::make_unique<test::ScopedEnv>(name, "-Dinjected=1"));
  }
  mode("0");
  test::LogCapture log;
  ASSERT_TRUE(run());
  EXPECT_TRUE(contains_in_order(statuses(), {{"Получение дерева файлов сервера...", 5},
                                             {"Авторизация на сервере...", 8},
                                             {"Проверка Java (Temurin 21)...", 15},
                                             {"Синхронизация файлов...", 55},
                                             {"Проверка ванильных библиотек...", 90},
                                             {"Подготовка запуска...", 92},
                                             {"Запуск Minecraft...", 100}}))
      << ::testing::PrintToString(statuses());
  // The end of the game is handled after run() has returned. Without this wait the checks below
  // could read the folder and the events too early.
  ASSERT_TRUE(wait_note("revoke Steve_01")) << ::testing::PrintToString(all_notes());

  EXPECT_EQ(test::read_file(rec / "cwd"), game.string() + "\n");
  // What the started program itself found in its environment.
  const auto env = test::read_lines(rec / "env");
  // An empty list would let the loop below pass without having looked at anything.
  ASSERT_FALSE(env.empty());
  for (const char* name : kJvmOverrides) {
    for (const auto& v : env) EXPECT_FALSE(v.starts_with(std::string(name) + "=")) << v;
  }
  EXPECT_THAT(test::read_lines(rec / "argv"), ::testing::Contains("Steve_01"));
  EXPECT_EQ(test::read_file(rec / "mod"), "yes\n") << "the mod is in place when the game starts";
  EXPECT_EQ(test::read_file(game / "launcher_debug_game.log"), "game says hello\ngame complains\n");
  EXPECT_TRUE(minecraft::migrate::is_migrated(game));

  EXPECT_EQ(payloads("game-closed"),
            std::vector<std::string>{R"({"crashed":false,"exit_code":0})"});
  // Once the game has ended its id is forgotten and both files of the lock mod are gone, while
  // servers.dat stays. That the mod was there at the start is known from the game's own record
  // above.
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(fs::exists(game / minecraft::lockmod::kModFile));
  EXPECT_FALSE(fs::exists(game / minecraft::lockmod::kSettingsFile));
  EXPECT_TRUE(fs::exists(game / "servers.dat"));
  // The record tasks are detached and may finish after the "revoke" note, hence the second wait
  // before the full list is compared, in no fixed order.
  ASSERT_TRUE(wait_note("end Steve_01 0"));
  EXPECT_THAT(all_notes(), ::testing::UnorderedElementsAre("start Steve_01", "end Steve_01 0",
                                                           "revoke Steve_01"));
  EXPECT_TRUE(log.contains(log::Level::Info, "Minecraft запущен (PID "));
  EXPECT_TRUE(log.contains(log::Level::Info, "Игра завершилась (код Some(0), crashed=false)"));
  // Two permit requests: before the start and the renewal right after it.
  EXPECT_EQ(op.count(kGate, minecraft::gate::kSessionPath), 2u);
}

TEST_F(Pipeline, ACrashAndAKillAreReportedAsCrashed) {
  mode("1");
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  EXPECT_EQ(payloads("game-closed"), std::vector<std::string>{R"({"crashed":true,"exit_code":1})"});
  EXPECT_TRUE(wait_note("crash Steve_01 1"));

  clear_notes();
  mode("hang");
  // The first game left this file too; with it in place the loop below would not wait for the
  // second game. The loop gives up after 600 steps of 50 ms, or 30 s.
  fs::remove(rec / "started");
  ASSERT_TRUE(run());
  for (int i = 0; i < 600 && !fs::exists(rec / "started"); ++i) std::this_thread::sleep_for(50ms);
  const auto pid = ls::ACTIVE_MINECRAFT_PID.load();
  // Must stop the test on zero: kill(0, SIGKILL) would hit the whole process group of the test
  // itself.
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  // A process killed by a signal has no exit code, hence null here and "none" in the note. back()
  // is used because the event of the first run is still in the list.
  EXPECT_EQ(payloads("game-closed").back(), R"({"crashed":true,"exit_code":null})");
  EXPECT_TRUE(wait_note("crash Steve_01 none"));
}

TEST_F(Pipeline, BranchesThatEndBeforeTheGame) {
  struct Case {
    std::string name;
    std::function<void(Pipeline&)> arrange;
    std::string error;
  };
  // Each error is compared as a prefix, because some texts end in a colon followed by details that
  // vary. `arrange` changes one thing in a setup that would otherwise launch.
  const std::vector<Case> cases = {
      {"blocked",
       [](Pipeline&) {
         tuning::apply({{"launch", {{"blocked", true}, {"block_until", "2999-01-01T00:00:00Z"}}}});
       },
       "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера."},
      {"relocating", [](Pipeline&) { ls::RELOCATING.store(true); },
       "Дождитесь завершения переноса игровой папки"},
      {"no index, not installed", [](Pipeline& p) { p.unpublish(); },
       "Сервер сборки недоступен, а проверенной копии индекса на этом компьютере нет."},
      {"update required",
       [](Pipeline& p) { p.session(Reply::text(R"({"error":"update_required"})", 426)); },
       "Сервер больше не пускает эту версию лаунчера. Обновите лаунчер: кнопка обновления в "
       "настройках или новая версия с сайта."},
      {"banned", [](Pipeline& p) { p.session(Reply::text(R"({"error":"hwid_banned"})", 403)); },
       "Доступ заблокирован"},
      {"refused with stop_on_refusal",
       [](Pipeline& p) {
         tuning::apply({{"gate", {{"stop_on_refusal", true}}}});
         p.session(Reply::text(R"({"error":"nope"})", 403));
       },
       "Сервер не выдал разрешение на вход: "},
      {"a failing sync",
       [](Pipeline& p) { p.op.route(kDl, "/pack/mods/mod-07.jar", Reply::text("gone", 404)); },
       "Ошибка синхронизации: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before may have left, such as the tuning, the relocation flag, the
    // withdrawn pack or a refusing gate. It has to come before `arrange`, which would otherwise be
    // undone itself.
    tuning::CURRENT.test_reset();
    ls::RELOCATING.store(false);
    publish();
    session(Reply::text("{}"));
    c.arrange(*this);
    auto s = run();
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error(), ::testing::StartsWith(c.error));
    EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
    EXPECT_FALSE(fs::exists(rec / "started"));
  }
  // The markers reached the page with the service's text behind them.
  EXPECT_EQ(payloads("update-required"),
            std::vector<std::string>{json(R"({"error":"update_required"})").dump()});
  // One entry after seven cases: the 403 with "nope" adds none, so it is the error name and not
  // the status code that marks a ban.
  EXPECT_EQ(payloads("hwid-banned"),
            std::vector<std::string>{json(R"({"error":"hwid_banned"})").dump()});
}

TEST_F(Pipeline, ARefusedPermitPausesAndGoesOn) {
  session(Reply::text(R"({"error":"nope"})", 403));
  mode("0");
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  // One pause of 4 s, as noted by the fake sleep. stop_on_refusal is at its default here; with it
  // switched on the same refusal ends the launch, as in the table above.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{4s});
  bool shown = false;
  // The text goes on with the reason, so only its start is compared. The progress stays at the 8
  // of the authorization step.
  for (auto& [s, p] : statuses()) shown |= s.starts_with("Не удалось авторизоваться: ") && p == 8;
  EXPECT_TRUE(shown);
}

// A renewal right after the start refused with the update marker and a
// hostile body: the launch goes on, and the log gets one capped line.
TEST_F(Pipeline, ARefusedRenewalLogsTheBodyAsOneCappedLine) {
  // The detail holds real line breaks around text shaped like a log record, then 307200 bytes of
  // filler, so both the escaping and the length limit are put to work.
  const std::string body = R"({"error":"update_required","detail":")" + std::string("\n") +
                           "2026-01-01T00:00:00.000000Z ERROR Brevanto::forged: owned\n" +
                           std::string(300 * 1024, 'y') + "\"}";
  // The handler keeps its own share of the counter. The first request, before the start, is
  // granted; the second, the renewal, gets the 426.
  auto permits = std::make_shared<std::atomic<int>>(0);
  op.route(kGate, minecraft::gate::kSessionPath, [permits, body](const test::Seen&) {
    return ++*permits == 1 ? Reply::text("{}") : Reply::text(body, 426);
  });
  mode("0");
  test::LogCapture log;
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  EXPECT_EQ(*permits, 2);
  int renewal = 0;
  for (const auto& m : log.at(log::Level::Warn)) {
    if (!m.starts_with("[Gate] Разрешение перед стартом не обновлено: ")) continue;
    ++renewal;
    EXPECT_EQ(m.find('\n'), std::string::npos);
    // The searched text holds a backslash and the letter n, not a line break: the forged record is
    // still readable but stays inside its own line.
    EXPECT_NE(m.find("\\n2026-01-01T00:00:00.000000Z ERROR Brevanto::forged"), std::string::npos);
    // 2248 bytes at the most, against a body of more than 300 KiB.
    EXPECT_LT(m.size(), 4u * 512 + 200);
  }
  EXPECT_EQ(renewal, 1);
  for (const auto& [level, m] : log.records()) {
    EXPECT_LT(m.size(), 4u * 512 + 400) << "no record carries the whole body";
  }
}

TEST_F(Pipeline, WithoutAFreshIndex) {
  // A verified copy from an earlier launch, then the mirrors go down.
  mode("0");
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  unpublish();
  // The file is gone from the disk and cannot be fetched either. A sync would end this launch with
  // an error, so success together with a file that is still missing shows that none was tried.
  op.route(kDl, "/pack/mods/mod-00.jar", Reply::text("gone", 404));
  fs::remove(game / "mods/mod-00.jar");

  clear_notes();
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  EXPECT_THAT(statuses(), ::testing::Contains(std::pair<std::string, int>(
                              "Сервер сборки недоступен, запуск по проверенной копии...", 10)));
  EXPECT_FALSE(fs::exists(game / "mods/mod-00.jar")) << "a cached index does not sync";

  // Not installed: the cached copy is not enough.
  fs::remove(game / ".v3_migrated");
  auto s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error(),
      "Сервер сборки недоступен, а игра ещё не установлена. Проверьте подключение к интернету.");

  // No copy at all: an emergency start of an installed game still starts.
  fs::remove(game / ".v3_index_signed.json");
  install();
  tuning::apply({{"launch", {{"emergency_start", true}}}});
  clear_notes();
  // Earlier runs have already asked for permits, so the count is taken before the run and must be
  // the same after it.
  const auto permits = op.count(kGate, minecraft::gate::kSessionPath);
  ASSERT_TRUE(run());
  // This run asks for no permit, so the wait is for the end note and not for "revoke" as in the
  // other runs.
  ASSERT_TRUE(wait_note("end Steve_01 0"));
  EXPECT_THAT(statuses(),
              ::testing::Contains(std::pair<std::string, int>(
                  "Аварийный запуск: сервер сборки недоступен, файлы не сверяются...", 10)));
  EXPECT_EQ(op.count(kGate, minecraft::gate::kSessionPath), permits) << "no permit in an emergency";

  // ... but not with a broken Java, which it cannot fetch.
  fs::remove(game / "runtime/jre-21/bin/java");
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Java повреждена, а сервер недоступен для переустановки");
}

TEST_F(Pipeline, ASpawnFailureAndAFailureAfterTheStartLeaveNothingBehind) {
  mode("0");
  ASSERT_TRUE(run());  // a normal launch first: the pack is installed
  ASSERT_TRUE(wait_note("revoke Steve_01"));

  // The runtime validates, and then its program cannot be started.
  const fs::path java = game / "runtime/jre-21/bin/java";
  // While this file exists the fake Java still answers the version check, but cannot be started
  // again as the game.
  test::write_file(rec / "break", "");
  // Earlier operations are in the list as well, so the failed launch is judged by its growth.
  const auto shown_before = app.window_ops().size();
  auto spawn = run();
  ASSERT_FALSE(spawn);
  EXPECT_THAT(spawn.error(), ::testing::StartsWith("Не удалось запустить игру: Permission denied"));
  EXPECT_EQ(error::get_last_error_value(), spawn.error());
  EXPECT_GT(app.window_ops().size(), shown_before);
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(fs::exists(game / minecraft::lockmod::kModFile));
  // Both traces of the failure are undone, the file and the mode of the program; otherwise the
  // next run would stop at the same point and not reach the start.
  fs::remove(rec / "break");
  fs::permissions(java, fs::perms(0755));

  // A maintenance answer after the start: the game is ended and reaped.
  test::write_file(home.config() / "com.corvalen.brevanto" / "remote_settings.json",
                   R"({"require_env_telemetry": true})");
  op.route(kGate, "/api/v1/server", Reply::text(R"({"guard": false})"));
  // A hanging game does not end by itself, so if it is gone afterwards the launch must have ended
  // it.
  mode("hang");
  // Both records come from the earlier game and would be mistaken for those of the new one.
  fs::remove(rec / "started");
  fs::remove(rec / "pid");
  auto s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "Сервер сейчас закрыт на обслуживание. Подождите пару минут и попробуйте снова.");
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(fs::exists(game / minecraft::lockmod::kModFile));
  EXPECT_FALSE(game_left_running()) << "no game left running";
  // The one event belongs to the normal launch at the top of the test.
  EXPECT_TRUE(payloads("game-closed").size() == 1) << "no watcher for the abandoned game";

  // A ban that the renewal right after the start brings ends the game too.
  test::write_file(home.config() / "com.corvalen.brevanto" / "remote_settings.json", "{}");
  auto permits = std::make_shared<std::atomic<int>>(0);
  op.route(kGate, minecraft::gate::kSessionPath, [permits](const test::Seen&) {
    // The first request has to succeed, or the launch would be refused before there is a game to
    // end.
    return ++*permits == 1 ? Reply::text("{}") : Reply::text(R"({"error":"hwid_banned"})", 403);
  });
  fs::remove(rec / "started");
  fs::remove(rec / "pid");
  auto banned = run();
  ASSERT_FALSE(banned);
  EXPECT_EQ(banned.error(), "Доступ заблокирован");
  EXPECT_EQ(*permits, 2);
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(game_left_running());
  EXPECT_FALSE(fs::exists(game / minecraft::lockmod::kModFile));
  EXPECT_EQ(payloads("hwid-banned").size(), 1u);
}

// From the start on the game is tracked: its id is recorded while the
// launch still holds the folder (a reset or a verification that takes the
// folder next sees it), and an exception before the exit watcher has it
// ends and reaps the game, forgets its id and removes its mod.
TEST_F(Pipeline, AStartedGameIsAlwaysRecordedOrEndedAndReaped) {
  mode("hang");
  std::uint32_t started = 0, recorded = 0;
  bool held = false;
  // Runs inside the launch, right after the game has started. It just copies what it sees; the
  // checks follow once the launch has returned.
  options.started = [&](std::uint32_t pid) {
    started = pid;
    recorded = ls::ACTIVE_MINECRAFT_PID.load();
    // The launch holds the lock at this moment, and a second try fails even from the same process.
    held = !minecraft::sync::FolderLock::try_lock(game).ok();
  };
  ASSERT_TRUE(run());
  ASSERT_NE(started, 0u);
  EXPECT_EQ(recorded, started) << "the id is there before the folder is let go";
  EXPECT_TRUE(held);
  EXPECT_TRUE(minecraft::sync::FolderLock::try_lock(game).ok()) << "and let go after the start";
  // Ends the hanging game so that its watcher can finish. The next launch would be refused while
  // this game was still running.
  ls::kill_active_game(100ms);
  ASSERT_TRUE(wait_note("revoke Steve_01"));

  clear_notes();
  pid_t thrown = 0;
  options.started = [&](std::uint32_t pid) {
    thrown = static_cast<pid_t>(pid);
    throw std::runtime_error("a fault after the start");
  };
  // start_game returns a failed Status here and does not let the exception through to its caller.
  auto s = play_command::start_game(app, options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Запуск прерван внутренней ошибкой");
  // With 0 the waitpid call below would ask about children of the process group instead of this
  // one game.
  ASSERT_GT(thrown, 0);
  int status = 0;
  errno = 0;
  // For a child still running WNOHANG gives 0, and for one that ended but was not collected it
  // gives the id. Only -1 with ECHILD shows that the launch has already reaped the game. errno is
  // cleared first so that an older value cannot pass for it.
  EXPECT_EQ(::waitpid(thrown, &status, WNOHANG), -1) << "the game was reaped";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(minecraft::running_game::process_alive(static_cast<std::uint32_t>(thrown)));
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(fs::exists(game / minecraft::lockmod::kModFile));
  EXPECT_TRUE(minecraft::sync::FolderLock::try_lock(game).ok());
  EXPECT_FALSE(ls::LAUNCH_IN_PROGRESS.load());
  // No watcher took it: no second "game-closed" ever comes.
  EXPECT_EQ(payloads("game-closed").size(), 1u);
}

// When the game folder takes no output file, the game's output goes where
// no one else can have put a file or a link first: the launcher's private
// run-time folder, or a name of its own made exclusively in the temporary
// folder. What others planted under the fixed name there stays untouched.
TEST_F(Pipeline, TheGameLogFallbackIsNoFixedNameInTheSharedFolder) {
  test::TempDir tmp;
  // Points the temporary folder at one the test owns, where it can plant files and count what
  // appears.
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const fs::path fixed = tmp / "launcher_debug_game.log";
  const fs::path victim = home.home() / "victim.txt";
  // Makes opening the usual log fail with EACCES, so the launch has to fall back. The setting is
  // global, and the guard below lifts it even when an ASSERT leaves the test early.
  files::testing::fail_opens_of(game / "launcher_debug_game.log", EACCES);
  struct Restore {
    ~Restore() { files::testing::fail_opens_of({}, 0); }
  } restore;
  mode("0");

  // Someone else's file, open to everyone, under the fixed name.
  test::write_file(fixed, "planted\n");
  fs::permissions(fixed, fs::perms::all);
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  EXPECT_EQ(test::read_file(fixed), "planted\n");
  const fs::path private_log = home.runtime() / "brevanto" / "launcher_debug_game.log";
  EXPECT_EQ(test::read_file(private_log), "game says hello\ngame complains\n");

  // A link to a file of the player's, and no private folder to be had (its
  // place is taken by a link): a name of its own beside the link.
  fs::remove(fixed);
  test::write_file(victim, "the player's own\n");
  fs::create_symlink(victim, fixed);
  fs::remove_all(home.runtime() / "brevanto");
  // The private folder is now a link into the shared one. Following it would lead to the fixed
  // name and through the second link into the victim file.
  fs::create_symlink(tmp.path(), home.runtime() / "brevanto");
  clear_notes();
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  EXPECT_EQ(test::read_file(victim), "the player's own\n");
  EXPECT_TRUE(fs::is_symlink(fixed));
  std::vector<fs::path> own;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string name = e.path().filename().string();
    // The hyphen keeps the planted launcher_debug_game.log out of the list, since its name goes on
    // with a dot.
    if (name.starts_with("launcher_debug_game-") && name.ends_with(".log")) own.push_back(e.path());
  }
  // One file after two runs: the first, which had its private folder, made none here. The check
  // also guards own[0].
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(test::read_file(own[0]), "game says hello\ngame complains\n");
  // The mask leaves the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(own[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Pipeline, AForcedVerificationRepairsWhatTheCacheTrusts) {
  mode("0");
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  // Same size, same modification time: only a fresh digest sees it.
  const fs::path mod = game / "mods/mod-03.jar";
  // Read before the write and put back after it. "mod X" and "mod 3" are both five bytes long, so
  // neither size nor time gives the change away.
  const auto when = fs::last_write_time(mod);
  test::write_file(mod, "mod X");
  fs::last_write_time(mod, when);

  tuning::apply({{"launch", {{"force_verify_id", "wave-1"}}}});
  clear_notes();
  test::LogCapture log;
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  EXPECT_EQ(test::read_file(mod), "mod 3");
  // The id of the finished request is stored in the game folder; the next launch gets the same id
  // from the tuning and skips the work.
  EXPECT_EQ(test::read_file(game / ".bv_force_verify"), "wave-1");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "[Launch] Проверка по запросу wave-1: проверено 53, восстановлено 1"));
  const std::pair<std::string, int> verify{"Проверка файлов по запросу сервера...", 50};
  EXPECT_THAT(statuses(), ::testing::Contains(verify));

  // Done once: the next launch does not verify again.
  const auto first = statuses();
  // The events of both runs are in one list, so the second run is shown to add nothing by an
  // unchanged count.
  const auto before = std::count(first.begin(), first.end(), verify);
  clear_notes();
  ASSERT_TRUE(run());
  ASSERT_TRUE(wait_note("revoke Steve_01"));
  const auto second = statuses();
  EXPECT_EQ(std::count(second.begin(), second.end(), verify), before);
}

// Through the command table, as the page calls it: two Plays at once start
// one launch, and a hand-started Java in the folder blocks a third.
TEST_F(Pipeline, StartGameAdmitsOneLaunch) {
  // The game has to stay up until the later checks, or Play would be allowed again.
  mode("hang");
  // The answers may come from other threads, so the list is filled under this lock. The callbacks
  // refer to these locals, and the test waits for both answers before it goes on.
  std::mutex m;
  std::condition_variable answered;
  std::vector<commands::Answer> answers;
  for (int i = 0; i < 2; ++i) {
    commands::handle({"start_game", "{}",
                      [&](commands::Answer a) {
                        std::lock_guard lock(m);
                        answers.push_back(std::move(a));
                        answered.notify_all();
                      }},
                     app);
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(answered.wait_for(lock, 120s, [&] { return answers.size() == 2; }));
  }
  int ok = 0;
  for (auto& a : answers) {
    if (a) {
      ++ok;
      // A success carries no value, which reaches the page as the JSON text null.
      EXPECT_EQ(*a, "null");
    } else {
      // Which text the refused call gets depends on timing: the first launch may still be under
      // way, or its game may already be running.
      EXPECT_THAT(a.error(),
                  ::testing::AnyOf("Запуск уже идёт, дождитесь его окончания.",
                                   "Игра уже запущена. Закройте её, прежде чем запускать снова."));
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_FALSE(ls::LAUNCH_IN_PROGRESS.load());
  EXPECT_TRUE(payloads("launch-error").empty()) << "a refusal is no launch error";

  // While the game runs, Play is refused.
  auto again = play_command::start_game(app, options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Игра уже запущена. Закройте её, прежде чем запускать снова.");

  // The watcher of the command's own launch sees the game end.
  ls::kill_active_game(100ms);
  // That launch does not use the fixture's options, so its end leaves no note to wait for. The
  // event is polled instead, for up to 30 s.
  for (int i = 0; i < 600 && payloads("game-closed").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(payloads("game-closed"),
            std::vector<std::string>{R"({"crashed":true,"exit_code":null})"});
}

}  // namespace
}  // namespace brevanto::launch_pipeline
