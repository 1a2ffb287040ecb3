// The play road in the real program's window (test build, its own X display
// and session bus, see in_session.sh), driven through WebKitWebDriver, with
// the loopback operator in this process: the update-access notice opens by
// itself when every release source answers 404; the server pill and the
// Play click follow what the server status command answers (a command the
// build does not have yet fails, and the page treats that as an unreachable
// server); a Play click whose launch fails ends in the error dialog with
// the launch's own text and the button back to idle. No policy violation
// happens on the way. Pictures, taken from the X server, go to
// BREVANTO_WINDOW_SCREENSHOTS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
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
using brevanto::test::x11::eventually;
using nlohmann::json;

namespace {

const std::string kHint = "[data-play-wrapper] > div > :nth-child(2)";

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

  static bool until(Driven& page, const std::string& condition, std::chrono::milliseconds limit) {
    return eventually([&] { return page.run("return !!(" + condition + ");") == true; }, limit);
  }
  static std::string text_of(Driven& page, const std::string& selector) {
    json v = page.run("return document.querySelector(" + json(selector).dump() +
                      ")?.textContent ?? null;");
    return v.is_string() ? v.get<std::string>() : std::string("<none>");
  }
  // The window's picture from the X server: the driver's own screenshot
  // makes the web view tear its script engine down under the sanitizers.
  static void shot(const std::string& name) {
    const char* dir = std::getenv("BREVANTO_WINDOW_SCREENSHOTS");
    if (!dir || !*dir) return;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto found = brevanto::test::x11::windows_named(d, "Minecraft Brevanto");
    EXPECT_EQ(found.size(), 1u);
    if (found.size() == 1) {
      XWindowAttributes a;
      XGetWindowAttributes(d, found[0], &a);
      if (XImage* img = XGetImage(d, found[0], 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
        fs::create_directories(dir);
        brevanto::test::x11::write_png(fs::path(dir) / (name + ".png"), img);
        XDestroyImage(img);
      }
    }
    XCloseDisplay(d);
  }
  static void no_violations(Driven& page) {
    EXPECT_EQ(page.run("return window.__BREVANTO_TEST_CSP_VIOLATIONS__;"), json::array());
  }
  // What a command answers, or its failure text.
  static std::string failure_of(Driven& page, const std::string& cmd, const json& args) {
    json v = page.run("return window.__BREVANTO_INTERNALS__.invoke(" + json(cmd).dump() + ", " +
                      args.dump() + ").then(() => '', (e) => String(e));");
    return v.is_string() ? v.get<std::string>() : std::string();
  }
  static bool unavailable(const std::string& failure) {
    return failure.find("пока недоступна") != std::string::npos;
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
  shot("play-access-blocked");
  page.run("document.querySelector('[data-dialog=access-notice] [data-button=close]').click();");
  ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=access-notice]')", 5s));
  EXPECT_EQ(text_of(page, kHint), "Данные не получены. Нажмите, чтобы узнать почему");
  no_violations(page);
}

TEST_F(PlayRoad, ThePillAndThePlayClickFollowTheServerStatus) {
  settings("Steve");
  release_data();
  server(kServerOnline);
  live({{"revision", 3}, {"timings", {{"server_status_sec", 10}}}});
  Driven page;
  ASSERT_TRUE(
      until(page, "document.querySelector('[data-play]')?.textContent === 'Запустить'", 60s))
      << "label: " << text_of(page, "[data-play]");
  const std::string pill = "[data-dock-row] [data-state]";
  if (unavailable(failure_of(page, "server_status", {{"sources", json::array()}}))) {
    // Without the command every poll fails: the pill keeps checking, and
    // a click explains that the server cannot be reached.
    ASSERT_TRUE(until(
        page,
        "document.querySelector('[data-dock-row] [data-state]')?.textContent === 'Проверяем...'",
        20s))
        << text_of(page, pill);
    ASSERT_TRUE(page.click("[data-play]"));
    ASSERT_TRUE(until(page, "document.querySelector('[data-maintenance-mode=unreachable]')", 10s))
        << "hint: " << text_of(page, kHint) << "; dialogs: "
        << page.run(
                   "return [...document.querySelectorAll('[data-dialog]')].map((d) => "
                   "d.dataset.dialog);")
               .dump();
    EXPECT_EQ(text_of(page, "[data-dialog=maintenance] h2"), "Игровой сервер не отвечает");
    shot("play-server-unreachable");
  } else {
    ASSERT_TRUE(until(
        page, "document.querySelector('[data-dock-row] [data-state]')?.textContent === 'В сети'",
        20s))
        << text_of(page, pill);
    server({{"state", "online"}, {"mode", "tech"}, {"guard", true}});
    ASSERT_TRUE(until(
        page,
        "document.querySelector('[data-dock-row] [data-state]')?.textContent === 'Тех. работы'",
        30s))
        << text_of(page, pill);
    ASSERT_TRUE(page.click("[data-play]"));
    ASSERT_TRUE(until(page, "document.querySelector('[data-maintenance-mode=tech]')", 10s));
    shot("play-server-tech");
  }
  no_violations(page);
}

TEST_F(PlayRoad, AFailedLaunchEndsInTheErrorDialogWithItsOwnTextAndTheButtonIdle) {
  settings("Steve");
  release_data();
  server(kServerOnline);
  // The emergency start goes to the launch whatever the server status
  // command can answer in this build.
  live({{"revision", 3}, {"launch", {{"emergency_start", true}}}});
  Driven page;
  ASSERT_TRUE(
      until(page, "document.querySelector('[data-play]')?.textContent === 'Запустить'", 60s))
      << "label: " << text_of(page, "[data-play]");
  ASSERT_TRUE(page.click("[data-play]"));
  ASSERT_TRUE(until(page, "document.querySelector('[data-dialog=error]')", 120s))
      << "label: " << text_of(page, "[data-play]");
  // Asked again, the launch fails the same way: its own text.
  std::string failure = failure_of(page, "start_game", json::object());
  ASSERT_FALSE(failure.empty());
  std::string message = text_of(page, "[data-error-message]");
  EXPECT_NE(message.find(failure), std::string::npos) << message << " / " << failure;
  ASSERT_TRUE(
      until(page, "document.querySelector('[data-play]')?.textContent === 'Запустить'", 10s))
      << text_of(page, "[data-play]");
  shot("play-launch-failed");
  page.run("document.querySelector('[data-dialog=error] [data-button=ok]').click();");
  EXPECT_TRUE(until(page, "!document.querySelector('[data-dialog=error]')", 5s));
  no_violations(page);
}

}  // namespace
