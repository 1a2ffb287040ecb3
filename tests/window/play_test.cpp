// Play in the real program: `start_game` called through the real bridge of
// the real window, against the loopback operator in this process (a signed
// pack, the session service) with a fake game in the runtime folder. Each
// launch reports its statuses, the game runs in the game folder with the
// cleaned environment and its output in the game log, and "game-closed"
// tells how it ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "support/fake_game.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "window/webdriver.hpp"

using namespace std::chrono_literals;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::ScopedEnv;
using brevanto::test::TempHome;
using brevanto::test::webdriver::Driven;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kGate(brevanto::deployment::kGateHost);

// The three launches share one page, one `window.__seen` list and one `rec` folder, so their order
// matters: the `mode` file is written before each `play()`, and the number given to `closed()`
// counts every ending since the listeners were attached.
TEST(Play, StartGameThroughTheBridgeRunsAndWatchesTheGame) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
  TempHome home;
  ScopedEnv cache("XDG_CACHE_HOME", (home.home() / ".cache").string());
  ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0");
  // Planted before `Driven` is built, so that the later look into `rec/env` shows whether the
  // launch took the variable out of the game's environment.
  ScopedEnv tool("JAVA_TOOL_OPTIONS", "-Dinjected=1");
  Operator op;
  brevanto::test::FakePack pack(op);
  op.route(kGate, "/api/v1/session", Reply::text("{}"));
  op.route(kGate, "/api/v1/session/revoke", Reply::text("{}"));

  const fs::path game = home.home() / ".Brevanto";
  const fs::path rec = home.home() / "rec";
  brevanto::test::install_fake_game(game, rec);

  Driven page;
  // The `listen` and `invoke` calls below need the bridge object, so nothing is asked of the page
  // before it has loaded and that object exists.
  ASSERT_TRUE(brevanto::test::x11::eventually(
      [&] {
        return page.run(
                   "return document.readyState === 'complete' && "
                   "!!window.__BREVANTO_INTERNALS__;") == true;
      },
      60s))
      << "the packed page did not load";
  // The page's listeners keep what the back end sends.
  ASSERT_EQ(
      page.run_async("const done = arguments[arguments.length - 1];"
                     "window.__seen = [];"
                     "const keep = (e) => window.__seen.push([e.event, e.payload]);"
                     "const b = window.__BREVANTO_INTERNALS__;"
                     "Promise.all([b.listen('launch-status', keep), b.listen('game-closed', keep)])"
                     "  .then(() => done(true), (e) => done(String(e)));",
                     json::array()),
      true);

  // The player's name, saved as the page saves the settings.
  ASSERT_EQ(page.run_async("const done = arguments[arguments.length - 1];"
                           "const b = window.__BREVANTO_INTERNALS__;"
                           "b.invoke('get_config', {}).then((c) => {"
                           "  c.username = 'Steve_01';"
                           "  return b.invoke('save_config', {config: c});"
                           "}).then(() => done(true), (e) => done(String(e)));",
                           json::array()),
            true);

  // Both outcomes resolve to an object, so a refused launch comes back as data with its text in
  // `e`. An undefined result becomes null because JSON has no undefined and would drop the key.
  // The answer does not wait for the game to end: the "hang" run gets one while its game is still
  // running.
  auto play = [&] {
    return page.run_async(
        "const done = arguments[arguments.length - 1];"
        "window.__BREVANTO_INTERNALS__.invoke('start_game', {}).then("
        "  (v) => done({ok: true, v: v === undefined ? null : v}),"
        "  (e) => done({ok: false, e: String(e)}));",
        json::array());
  };
  // Returns the payload of the n-th "game-closed" event, counted from 1: `closed(2)` waits up to
  // 60 s for two events and reads `seen[1][1]`. On a timeout it gives a null json, which matches
  // none of the expected payloads.
  auto closed = [&](std::size_t n) {
    json seen;
    brevanto::test::x11::eventually(
        [&] {
          seen = page.run("return window.__seen.filter((e) => e[0] === 'game-closed');");
          return seen.is_array() && seen.size() >= n;
        },
        60s);
    return seen.is_array() && seen.size() >= n ? seen[n - 1][1] : json();
  };

  brevanto::test::write_file(rec / "mode", "0");
  json answer = play();
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  EXPECT_EQ(closed(1), json::parse(R"({"crashed":false,"exit_code":0})"));

  json statuses = page.run(
      "return window.__seen.filter((e) => e[0] === 'launch-status')"
      ".map((e) => [e[1].status, e[1].progress]);");
  std::vector<std::pair<std::string, int>> got;
  for (auto& s : statuses) got.emplace_back(s[0], s[1]);
  const std::vector<std::pair<std::string, int>> wanted = {
      {"Получение дерева файлов сервера...", 5},
      {"Авторизация на сервере...", 8},
      {"Проверка Java (Temurin 21)...", 15},
      {"Синхронизация файлов...", 55},
      {"Проверка ванильных библиотек...", 90},
      {"Подготовка запуска...", 92},
      {"Запуск Minecraft...", 100}};
  // Matches `wanted` as an ordered subsequence: `i` moves only when the next wanted pair turns up,
  // so extra statuses in between are allowed. Progress values 5, 8, 10, 15 would take `i` through
  // 1, 2, 2, 3; with the 8 missing it would stay at 1 and the check for 7 would fail.
  std::size_t i = 0;
  for (auto& s : got) {
    if (i < wanted.size() && s == wanted[i]) ++i;
  }
  EXPECT_EQ(i, wanted.size()) << statuses.dump();

  EXPECT_EQ(brevanto::test::read_file(rec / "cwd"), game.string() + "\n");
  EXPECT_EQ(brevanto::test::read_file(rec / "env").find("JAVA_TOOL_OPTIONS"), std::string::npos);
  EXPECT_EQ(brevanto::test::read_file(rec / "mod"), "yes\n");
  EXPECT_EQ(brevanto::test::read_file(game / "launcher_debug_game.log"),
            "game says hello\ngame complains\n");
  EXPECT_FALSE(fs::exists(game / "mods/brevanto_lock.jar")) << "the mod goes after play";

  brevanto::test::write_file(rec / "mode", "1");
  answer = play();
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  EXPECT_EQ(closed(2), json::parse(R"({"crashed":true,"exit_code":1})"));

  brevanto::test::write_file(rec / "mode", "hang");
  // Earlier launches may have left this marker; removing it before `play()` makes its return proof
  // that this game has started.
  fs::remove(rec / "started");
  answer = play();
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  ASSERT_TRUE(brevanto::test::x11::eventually([&] { return fs::exists(rec / "started"); }, 30s));
  // While it runs, a second Play is refused.
  json again = play();
  // The default is true here, so an answer without `ok` fails the check, just as the default false
  // does for the launches that must succeed.
  EXPECT_EQ(again.value("ok", true), false);
  EXPECT_THAT(again.value("e", ""), ::testing::HasSubstr("Игра уже запущена"));
  const int pid = std::stoi(brevanto::test::read_file(rec / "pid"));
  // SIGKILL cannot be caught, so the game ends by a signal and has no exit code: hence the null
  // below. The refused Play adds no ending, so this one is the third.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(closed(3), json::parse(R"({"crashed":true,"exit_code":null})"));
}

}  // namespace
