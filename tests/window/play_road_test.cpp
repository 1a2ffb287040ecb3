// The play road in the real program's window (test build, its own X display
// and session bus, see in_session.sh), driven through WebKitWebDriver, with
// the loopback operator in this process: the update-access notice opens by
// itself when every release source answers 404; the server pill and the
// Play click follow what the server status command answers (a command the
// build does not have yet fails, and the page treats that as an unreachable
// server); a game that crashes opens the crash dialog, whose copy puts the
// diagnostics report on the X clipboard; a Play click whose launch fails
// ends in the error dialog with the launch's own text and the button back
// to idle. No policy violation happens on the way. Pictures, taken from the
// X server, go to window-screenshots/ in the build folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "support/child_process.hpp"
#include "support/fake_game.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "window/webdriver.hpp"

// After these: Xlib's macros (None, Bool, Status) clash with their names.
#include "window/x11_image.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::ScopedEnv;
using brevanto::test::TempHome;
using brevanto::test::TestKey;
using brevanto::test::webdriver::Driven;
using brevanto::test::webdriver::text_of;
using brevanto::test::webdriver::until;
using brevanto::test::webdriver::violations;
using brevanto::test::x11::eventually;
using brevanto::test::x11::shoot_window;
using nlohmann::json;

namespace {

const std::string kHint = "[data-play-wrapper] > div > :nth-child(2)";
// The Play button idle, ready for a click.
const std::string kIdle = "document.querySelector('[data-play]')?.textContent === 'Запустить'";

const json kServerOnline = {
    {"state", "online"}, {"players", 3}, {"max", 50}, {"mode", "on"}, {"guard", true}};

std::string releases_path() {
  return "/repos/" + std::string(brevanto::deployment::kCodehostRepo) + "/releases/latest";
}

class PlayRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
    fs::create_directories(config_dir());
  }

  fs::path config_dir() const { return home_.config() / "com.corvalen.brevanto"; }

  void settings(const std::string& nick) {
    json config = {{"username", nick},
                   {"memory_mb", 4096},
                   {"memory_manual", false},
                   {"width", 1280},
                   {"height", 720},
                   {"game_dir", nullptr},
                   {"fullscreen", false},
                   {"send_crash_reports", false},
                   {"security_notice_accepted", true},
                   {"shortcut_created", true}};
    brevanto::test::write_file(config_dir() / "config.json", config.dump(2));
  }
  // A cached live document signed with the deployment's content key; the
  // program takes one only when it carries settings, texts or mirrors.
  void live(json doc) {
    doc["settings"] = {{"note", "play road window test"}};
    std::string body = doc.dump();
    json cached = {{"body", body},
                   {"signature", brevanto::test::signature_doc(TestKey::ContentPrimary, body)}};
    brevanto::test::write_file(config_dir() / "live_signed.json", cached.dump());
  }
  void release_data() {
    Reply r = Reply::text(R"({"tag_name":"v7.0.0","name":"7.0.0","assets":[]})");
    r.content_type = "application/json";
    op_.route(brevanto::deployment::kCodehostApiHost, releases_path(), r);
  }
  void server(const json& state) {
    Reply r = Reply::text(state.dump());
    r.content_type = "application/json";
    op_.route(brevanto::deployment::kGateHost, "/api/v1/server", r);
  }
  // A player named Steve, the release host and the server answering, and
  // the emergency start, which goes to the launch whatever the server
  // status answers.
  void emergency_start() {
    settings("Steve");
    release_data();
    server(kServerOnline);
    live({{"revision", 3}, {"launch", {{"emergency_start", true}}}});
  }

  // What a command answers, or its failure text.
  static std::string failure_of(Driven& page, const std::string& cmd, const json& args) {
    json v = page.run("return window.__BREVANTO_INTERNALS__.invoke(" + json(cmd).dump() + ", " +
                      args.dump() + ").then(() => '', (e) => String(e));");
    return v.is_string() ? v.get<std::string>() : std::string();
  }

  TempHome home_;
  ScopedEnv asan_{"ASAN_OPTIONS", "detect_leaks=0"};
  ScopedEnv cache_{"XDG_CACHE_HOME", (home_.home() / ".cache").string()};
  Operator op_;
};

TEST_F(PlayRoad, TheBlockedNoticeOpensByItselfWhenEveryReleaseSourceAnswers404) {
  settings("Steve");
  Driven page;
  ASSERT_TRUE(until(page, "document.querySelector('[data-play]')", 60s)) << "no Play button";
  // Four tries 3 s apart, each probing the sources for a while.
  ASSERT_TRUE(until(
      page, "document.querySelector('[data-dialog=access-notice] [data-notice-mode=blocked]')",
      90s))
      << "the notice did not open; hint: " << text_of(page, kHint);
  EXPECT_GE(op_.count(brevanto::deployment::kCodehostApiHost, releases_path()), 4u);
  EXPECT_EQ(text_of(page, "[data-dialog=access-notice] h2"), "Ошибка проверки обновлений");
  EXPECT_TRUE(shoot_window("play-access-blocked"));
  page.run("document.querySelector('[data-dialog=access-notice] [data-button=close]').click();");
  ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=access-notice]')", 5s));
  EXPECT_EQ(text_of(page, kHint), "Данные не получены. Нажмите, чтобы узнать почему");
  EXPECT_EQ(violations(page), json::array());
}

TEST_F(PlayRoad, ThePillAndThePlayClickFollowTheServerStatus) {
  settings("Steve");
  release_data();
  server(kServerOnline);
  live({{"revision", 3}, {"timings", {{"server_status_sec", 10}}}});
  Driven page;
  ASSERT_TRUE(until(page, kIdle, 60s)) << "label: " << text_of(page, "[data-play]");
  const std::string pill = "[data-dock-row] [data-state]";
  ASSERT_TRUE(until(
      page, "document.querySelector('[data-dock-row] [data-state]')?.textContent === 'В сети'",
      20s))
      << text_of(page, pill);
  server({{"state", "online"}, {"mode", "tech"}, {"guard", true}});
  ASSERT_TRUE(until(
      page, "document.querySelector('[data-dock-row] [data-state]')?.textContent === 'Тех. работы'",
      30s))
      << text_of(page, pill);
  ASSERT_TRUE(page.click("[data-play]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-maintenance-mode=tech]')", 10s));
  EXPECT_TRUE(shoot_window("play-server-tech"));
  EXPECT_EQ(violations(page), json::array());
}

TEST_F(PlayRoad, ACrashedGameOpensTheCrashDialogWhoseCopyPutsTheReportOnTheClipboard) {
  emergency_start();
  brevanto::test::FakePack pack(op_);
  op_.route(brevanto::deployment::kGateHost, "/api/v1/session", Reply::text("{}"));
  op_.route(brevanto::deployment::kGateHost, "/api/v1/session/revoke", Reply::text("{}"));
  const fs::path rec = home_.home() / "rec";
  brevanto::test::install_fake_game(home_.home() / ".Brevanto", rec);
  brevanto::test::write_file(rec / "mode", "1");

  Driven page;
  ASSERT_TRUE(until(page, kIdle, 60s)) << "label: " << text_of(page, "[data-play]");
  ASSERT_TRUE(page.click("[data-play]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=crash]')", 120s))
      << "hint: " << text_of(page, kHint) << "; error: " << text_of(page, "[data-error-message]");
  EXPECT_TRUE(fs::exists(rec / "started"));
  // The game has ended: the button is back to idle behind the dialog.
  EXPECT_TRUE(until(page, kIdle, 10s)) << "label: " << text_of(page, "[data-play]");
  EXPECT_TRUE(shoot_window("play-crash-dialog"));

  // The driver's click is the user's gesture that the clipboard asks for.
  ASSERT_TRUE(page.click("[data-dialog=crash] [data-button=copy]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-copied=\"1\"]')", 30s))
      << "error: " << text_of(page, "[data-error-message]");
  const std::string copied =
      brevanto::test::shell_output("timeout 10 xclip -selection clipboard -o 2>/dev/null");
  EXPECT_EQ(copied.rfind("=== Brevanto Diagnostics", 0), 0u) << copied.substr(0, 300);
  // The game's own output is in the report.
  EXPECT_NE(copied.find("game complains"), std::string::npos) << copied.substr(0, 600);
  EXPECT_TRUE(shoot_window("play-crash-copied"));
  page.run("document.querySelector('[data-dialog=crash] [data-button=close]').click();");
  EXPECT_TRUE(until(page, "!document.querySelector('[data-dialog=crash]')", 5s));
  EXPECT_EQ(violations(page), json::array());
}

TEST_F(PlayRoad, AFailedLaunchEndsInTheErrorDialogWithItsOwnTextAndTheButtonIdle) {
  emergency_start();
  Driven page;
  ASSERT_TRUE(until(page, kIdle, 60s)) << "label: " << text_of(page, "[data-play]");
  ASSERT_TRUE(page.click("[data-play]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=error]')", 120s))
      << "label: " << text_of(page, "[data-play]");
  // Asked again, the launch fails the same way: its own text.
  std::string failure = failure_of(page, "start_game", json::object());
  ASSERT_FALSE(failure.empty());
  std::string message = text_of(page, "[data-error-message]");
  EXPECT_NE(message.find(failure), std::string::npos) << message << " / " << failure;
  ASSERT_TRUE(until(page, kIdle, 10s)) << text_of(page, "[data-play]");
  EXPECT_TRUE(shoot_window("play-launch-failed"));
  page.run("document.querySelector('[data-dialog=error] [data-button=ok]').click();");
  EXPECT_TRUE(until(page, "!document.querySelector('[data-dialog=error]')", 5s));
  EXPECT_EQ(violations(page), json::array());
}

}  // namespace
