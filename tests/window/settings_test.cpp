// The settings dialog, the maintenance progress and the news editor in the
// real program's window (test build, its own X display and session bus,
// see in_session.sh), driven through WebKitWebDriver, with a temporary HOME
// and the loopback operator in this process. The native choosers answer
// from BREVANTO_TEST_DIALOG_ANSWER. Pictures go to window-screenshots/ in
// the build folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "window/webdriver.hpp"
#include "window/x11_image.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::ScopedEnv;
using brevanto::test::TempHome;
using brevanto::test::webdriver::Driven;
using brevanto::test::webdriver::until;
using brevanto::test::webdriver::violations;
using brevanto::test::x11::eventually;
using brevanto::test::x11::shoot_window;
using nlohmann::json;

namespace {

// The configuration each test starts from, and the base of the expected file after a save. Its
// memory of 6144 differs from the 8192 saved later, so a poll for 8192 cannot be satisfied by the
// starting file.
const json kStored = {{"username", "Steve"},
                      {"memory_mb", 6144},
                      {"memory_manual", false},
                      {"width", 1280},
                      {"height", 720},
                      {"game_dir", nullptr},
                      {"fullscreen", false},
                      {"send_crash_reports", false},
                      {"security_notice_accepted", true},
                      {"shortcut_created", true}};

// One user action on the element that matches, as soon as it exists
// (within 10 s); the script ends after the next frame, so the page has
// drawn what the action changed before the test's next step, as it has
// between a person's keystrokes and clicks. False when no element came.
bool act(Driven& page, const std::string& selector, const std::string& action) {
  // The selector travels as a script argument, while the action is pasted in as code and sees the
  // matched element as `e`. The 500 ms timer ends the script even if no animation frame comes;
  // whichever `done` call is second has no effect.
  std::string script = R"(
    const [selector, done] = [arguments[0], arguments[arguments.length - 1]];
    const until = Date.now() + 10000;
    const step = () => {
      const e = document.querySelector(selector);
      if (!e) return Date.now() < until ? setTimeout(step, 20) : done(false);
      ACTION;
      const drawn = () => done(true);
      requestAnimationFrame(() => setTimeout(drawn, 0));
      setTimeout(drawn, 500);
    };
    step();)";
  // Replaces the six letters of the placeholder. The word must stay in the script, and its first
  // occurrence must be the one meant: without it `find` gives npos and `replace` throws.
  script.replace(script.find("ACTION"), 6, action);
  return page.run_async(script, json::array({selector})) == true;
}

// Sets an input's value the way typing does, so the page's handlers run.
bool type_into(Driven& page, const std::string& selector, const std::string& value) {
  // Calls the value setter of the prototype, going past any `value` property a page library has
  // put on the element itself. The event bubbles so that handlers on parent elements get it too,
  // and `json(value).dump()` turns the text into a quoted JavaScript literal.
  return act(page, selector,
             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, " +
                 json(value).dump() + "); e.dispatchEvent(new Event('input', { bubbles: true }))");
}

// True means only that the element was found. A DOM click on a disabled button does nothing, so
// callers wait for the button to be enabled where that matters.
bool click(Driven& page, const std::string& selector) {
  return act(page, selector, "e.click()");
}

// What the page shows of an element: its rendered text.
std::string shown_text(Driven& page, const std::string& selector) {
  // `innerText` follows the rendering, so styles that hide or change the text count, unlike with
  // `textContent`.
  return brevanto::test::webdriver::text_of(page, selector, "innerText");
}

// `home_` comes before `cache_` because members are built in order and the cache path is taken
// from it. Each test builds its own `Driven` in its body, after `SetUp` has written the
// configuration, and that local is gone before these members are destroyed.
class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
    fs::create_directories(config_dir());
    write(config_dir() / "config.json", kStored.dump(2));
  }

  fs::path config_dir() const { return home_.config() / "com.corvalen.brevanto"; }

  static void write(const fs::path& file, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text has been written out
    // by the time `write` returns.
    std::ofstream(file, std::ios::binary) << text;
  }
  // Reads the file afresh on each call, which is what lets the tests poll it for a save that ends
  // later than the click.
  json stored() const {
    std::ifstream in(config_dir() / "config.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str(), nullptr, false);
  }

  static void open_settings(Driven& page) {
    ASSERT_TRUE(until(page, "document.querySelector('[data-nav=settings]')", 60s));
    ASSERT_TRUE(click(page, "[data-nav=settings]"));
    // Save must be enabled as well as present, since a later click on it while disabled would be
    // lost.
    ASSERT_TRUE(until(page,
                      "document.querySelector('[data-button=settings-save]') && "
                      "!document.querySelector('[data-button=settings-save]').disabled",
                      20s));
  }

  TempHome home_;
  ScopedEnv asan_{"ASAN_OPTIONS", "detect_leaks=0"};
  ScopedEnv cache_{"XDG_CACHE_HOME", (home_.home() / ".cache").string()};
  Operator op_;
};

TEST_F(SettingsWindow, SaveWritesTheChosenMemoryAndSizeAndKeepsWhatTheDialogDoesNotShow) {
  Driven page;
  open_settings(page);
  const std::string label = (home_.home() / ".Brevanto").string();
  // `game_dir` is stored as null, so the dialog is expected to show the default folder under the
  // temporary home. `json(label).dump()` quotes the path for the script.
  ASSERT_TRUE(until(
      page, "document.querySelector('[data-settings-dir]')?.innerText === " + json(label).dump(),
      10s))
      << shown_text(page, "[data-settings-dir]");
  EXPECT_TRUE(shoot_window("settings-dialog"));

  // 4608 MiB is below the critical threshold: Save asks first.
  ASSERT_TRUE(type_into(page, "[data-memory-slider]", "1"));
  ASSERT_TRUE(click(page, "[data-button=settings-save]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=settings-risk]')", 5s));
  // 4608 / 1024 = 4.5, so both units must describe the same amount.
  EXPECT_EQ(shown_text(page, "[data-risk-amount]"), "4.5 ГБ (4608 МБ)");
  EXPECT_TRUE(shoot_window("settings-risk"));
  // Goes back to the settings dialog, where the next lines choose other values and save again.
  ASSERT_TRUE(click(page, "[data-button=memory-change]"));

  // The slider takes a position, not megabytes. Both positions used here fit 4096 + 512 ×
  // position: 1 gives 4608 and 8 gives 8192, which is saved without the question.
  ASSERT_TRUE(type_into(page, "[data-memory-slider]", "8"));  // 8192
  ASSERT_TRUE(type_into(page, "[data-field=width]", "1600"));
  // Too large on purpose: the file is expected to hold 1080, while the width of 1600 is kept as
  // typed.
  ASSERT_TRUE(type_into(page, "[data-field=height]", "5000"));
  ASSERT_TRUE(click(page, "[data-button=settings-save]"));
  // The file is written some time after the click, so the test waits for the new memory value
  // before it compares the whole document.
  ASSERT_TRUE(eventually([&] { return stored().value("memory_mb", 0) == 8192; }, 10s))
      << stored().dump();
  // Starting from a copy of `kStored` makes the comparison cover the fields the dialog does not
  // show: a lost, changed or added key fails it. `memory_manual` turns true because the memory was
  // chosen by hand.
  json want = kStored;
  want["memory_mb"] = 8192;
  want["memory_manual"] = true;
  want["width"] = 1600;
  want["height"] = 1080;
  EXPECT_EQ(stored(), want);
  ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=settings]')", 5s));

  open_settings(page);
  // This platform has no shortcut support, so the expected message is the page's prefix followed
  // by the reason for the refusal.
  ASSERT_TRUE(click(page, "[data-button=settings-shortcut]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-shortcut-message]')", 10s));
  EXPECT_EQ(shown_text(page, "[data-shortcut-message]"),
            "Не удалось создать ярлык: Ярлыки поддерживаются только в Windows");

  ASSERT_TRUE(click(page, "[data-button=settings-reset]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=settings-reset]')", 5s));
  // Waits until the folder text is something other than "..." so that the picture shows the real
  // value. The reset itself is not confirmed.
  ASSERT_TRUE(until(page, "document.querySelector('[data-reset-dir]')?.innerText !== '...'", 10s));
  EXPECT_TRUE(shoot_window("settings-reset"));
  EXPECT_EQ(violations(page), json::array());
}

TEST_F(SettingsWindow, VerifyShowsItsProgressAndEndsInItsReportOrItsFailure) {
  Driven page;
  open_settings(page);
  ASSERT_TRUE(click(page, "[data-button=settings-verify]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=maintenance-progress]')", 5s));
  EXPECT_TRUE(shoot_window("maintenance-running"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-maintenance-result]')", 120s));
  const std::string result = shown_text(page, "[data-maintenance-result]");
  // Without a reachable pack host the back end refuses; either way the
  // page shows a finished run with its words.
  EXPECT_TRUE(result.starts_with("Проверено файлов:") ||
              result.starts_with("Ошибка при проверке целостности: "))
      << result;
  EXPECT_TRUE(shoot_window("maintenance-finished"));
  ASSERT_TRUE(click(page, "[data-button=maintenance-ok]"));
  ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=maintenance-progress]')", 5s));
  EXPECT_EQ(violations(page), json::array());
}

TEST_F(SettingsWindow, AMoveThroughTheChooserEndsWithTheNewFolderStored) {
  const fs::path target = home_.home() / "games" / "brevanto";
  fs::create_directories(target);
  // Set before `Driven` is built, because a program takes its environment from its parent at the
  // start; a later change here would not reach it.
  ScopedEnv answer{"BREVANTO_TEST_DIALOG_ANSWER", target.string()};
  Driven page;
  open_settings(page);
  ASSERT_TRUE(click(page, "[data-button=settings-change]"));
  ASSERT_TRUE(until(page,
                    "document.querySelector('[data-settings-banner]') || "
                    "document.querySelector('[data-settings-dir]')?.innerText === " +
                        json(target.string()).dump(),
                    120s));
  const std::string banner = shown_text(page, "[data-settings-banner]");
  EXPECT_EQ(banner, "<none>");
  // The page showing the folder is not proof that it was saved, so the file is polled too. It
  // starts with a null `game_dir`, which cannot equal the target.
  ASSERT_TRUE(
      eventually([&] { return stored().value("game_dir", json()) == target.string(); }, 10s))
      << stored().dump();
  EXPECT_TRUE(shoot_window("settings-moved"));
  EXPECT_EQ(violations(page), json::array());
}

TEST_F(SettingsWindow, APublicationFromTheEditorReachesTheOperatorSignedAsVersion6) {
  Reply editor = Reply::text(R"({"editor":true})");
  editor.content_type = "application/json";
  // The routes are set before the window starts, so the program's first questions already find
  // these answers. Three hosts take part: one says that the player may edit, one serves the
  // current news and one takes the publication.
  op_.route(brevanto::deployment::kGateHost, "/api/v1/news/editor", editor);
  Reply published = Reply::text(R"({"status":"published"})");
  published.content_type = "application/json";
  op_.route(brevanto::deployment::kApiHost, "/api/news/publish", published);
  // The published document the editor loads first: it publishes over no other.
  Reply news = Reply::text(R"({"version":6,"updated":"2026-12-01","updated_by":"Alex",)"
                           R"("cards":[{"id":"a","kind":"wide","title":"Опубликованная"}]})");
  news.content_type = "application/json";
  op_.route(brevanto::deployment::kDownloadHost, "/news-v6.json", news);
  Driven page;
  ASSERT_TRUE(until(page, "document.querySelector('[data-nav=news-editor]')", 60s))
      << "the editor entry did not appear";
  ASSERT_TRUE(click(page, "[data-nav=news-editor]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=news-editor]')", 10s));
  // The loaded card must be in the list before another is added; the checks on the order of the
  // cards depend on it.
  ASSERT_TRUE(until(page,
                    "document.querySelector('[data-editor-entry=\"0\"]')?.innerText"
                    ".startsWith('Опубликованная')",
                    60s))
      << shown_text(page, "[data-dialog=news-editor]");
  ASSERT_TRUE(click(page, "[data-button=editor-add]"));
  // The title goes to the card just added: the request is expected to carry the old title in card
  // 0 and this one in card 1.
  ASSERT_TRUE(type_into(page, "[data-field=title]", "Из окна"));
  EXPECT_TRUE(shoot_window("editor"));
  ASSERT_TRUE(click(page, "[data-button=editor-publish]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-editor-notice=published]')", 30s))
      << shown_text(page, "[data-editor-message]");
  // The published notice follows the operator's answer, so the request is already recorded here.
  // One click must give exactly one request.
  auto seen = op_.requests(brevanto::deployment::kApiHost, "/api/news/publish");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].header("X-BV-Sig").has_value());
  json body = json::parse(seen[0].body, nullptr, false);
  EXPECT_EQ(body.value("version", 0), 6);
  ASSERT_TRUE(body["cards"].is_array());
  // The size is asserted before indexing because `operator[]` on a json array fills missing places
  // with null instead of failing.
  ASSERT_EQ(body["cards"].size(), 2u);
  EXPECT_EQ(body["cards"][0].value("title", ""), "Опубликованная");
  EXPECT_EQ(body["cards"][1].value("title", ""), "Из окна");
  // Nothing in the test types this name; it must come through from the loaded document.
  EXPECT_EQ(body.value("updated_by", ""), "Alex");
  EXPECT_TRUE(shoot_window("editor-published"));
  EXPECT_EQ(violations(page), json::array());
}

}  // namespace
