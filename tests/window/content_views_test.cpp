// The content views and the consent notice in the real program's window,
// against the loopback operator of this process: at the first start the
// operator's notice asks for consent; accepting stores it for the next
// start; declining ends the program with 0. Behind the notice the deck,
// the top player chip and the streamers show the operator's documents. The
// web view's own requests do not go to the loopback operator, so the
// changelog ends on its error, without a policy violation. Screenshots go
// to window-screenshots/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "window/webdriver.hpp"
#include "window/x11_helpers.hpp"

// Last: Xlib defines macros (None, Success) that clash with the headers above.
#include "window/x11_image.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::ScopedEnv;
using brevanto::test::TempHome;
using brevanto::test::webdriver::Driven;
using brevanto::test::webdriver::until;
using brevanto::test::webdriver::violations;
using brevanto::test::x11::shoot_window;
using nlohmann::json;

namespace {

const std::string kRaw(brevanto::deployment::kCodehostRawHost);
const std::string kDl(brevanto::deployment::kDownloadHost);
const std::string kUptime(brevanto::deployment::kUptimeHost);
const std::string kMain = fmt::format("/{}/main", brevanto::deployment::kCodehostRepo);

Reply json_reply(std::string body) {
  Reply r = Reply::text(std::move(body));
  r.content_type = "application/json";
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first file of that name under the folder, or none.
fs::path find_file(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename() == name) return it->path();
  }
  return {};
}

class ContentViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
    op_.route(kRaw, kMain + "/news-v6.json",
              json_reply(R"({"version":6,"cards":[{"id":"1","kind":"wide",
                "title":"Новости оператора","text":"Из news-v6.json","date":"21.12"}]})"));
    op_.route(kRaw, kMain + "/GDPR.json",
              json_reply(R"({"enabled":true,"version":5,"title":"Правила сервера Brevanto",
                "rules":{"title":"Правила","subtitle":"","items":["Будьте вежливы.",
                "  ⚠ Читы ведут к бану."]},"privacy":{"title":"Данные","paragraphs":["Храним ник."]},
                "support":{"text":"","url":""},"ui":{"accept_label":"","decline_label":""}})"));
    op_.route(kDl, "/stats/top.json",
              json_reply(R"({"yesterday":{"day":"2026-12-20","time_top":[{"name":"TopSteve",
                "seconds":7260}]},"time":{"all":[]},"kills":{"all":[]}})"));
    op_.route(kUptime, "/twitch/uptime/brevanto_one", Reply::text("1 hour, 2 minutes"));
    op_.route(kUptime, "/twitch/uptime/brevanto_two", Reply::text("brevanto_two is offline"));
  }

  TempHome home_;
  ScopedEnv cache_{"XDG_CACHE_HOME", (home_.home() / ".cache").string()};
  ScopedEnv asan_{"ASAN_OPTIONS", "detect_leaks=0"};
  Operator op_;
};

TEST_F(ContentViews, FirstStartAsksForConsentAcceptingStoresItAndTheViewsShowTheOperator) {
  {
    Driven page;
    ASSERT_TRUE(
        until(page, "document.querySelector('[data-dialog=consent][data-mode=consent]')", 60s))
        << "no consent dialog at the first start: "
        << page.run("return document.body.innerText.slice(0, 600);").dump();
    EXPECT_EQ(
        page.run(
            "return document.querySelector('[data-dialog=consent]').getAttribute('aria-label');"),
        "Правила сервера Brevanto");
    EXPECT_EQ(page.run("return document.querySelectorAll('[data-warning-item]').length;"), 1);
    ASSERT_TRUE(
        until(page, "document.querySelector('[data-streamer=brevanto_one][data-live=\"1\"]')", 30s))
        << "the live mark of the uptime host";
    EXPECT_EQ(
        page.run(
            "return "
            "document.querySelector('[data-streamer=brevanto_two]').getAttribute('data-live');"),
        "0");
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(shoot_window("content-consent-first-start"));

    page.run("document.querySelector('[data-button=accept]').click();");
    ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=consent]')", 30s));
    fs::path marker = find_file(home_.home(), ".notice_accepted");
    EXPECT_FALSE(marker.empty()) << "no consent marker";
    fs::path config = find_file(home_.home(), "config.json");
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(json::parse(read_file(config))["security_notice_accepted"], true);

    // The release-host check finds nothing on loopback; its notice would cover the views.
    page.run("document.querySelector('[data-dialog=access-notice] [data-button=close]')?.click();");
    ASSERT_TRUE(until(
        page, "document.querySelector('[data-slide-title]')?.textContent === 'Новости оператора'",
        30s))
        << "the deck does not show the operator's news";
    ASSERT_TRUE(until(page,
                      "document.querySelector('[data-top-chip]')?.title === 'Топ-игрок за "
                      "вчера: TopSteve'",
                      30s))
        << "the top chip does not show the operator's top list";
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(shoot_window("content-views"));

    // The changelog's own fetches do not reach the loopback operator, and
    // nothing on the way breaks the content policy.
    page.run("document.querySelector('[data-nav=changelog]').click();");
    ASSERT_TRUE(until(page, "document.querySelector('[data-changelog-error]')", 60s));
    EXPECT_EQ(violations(page), json::array());
    EXPECT_TRUE(shoot_window("content-changelog-error"));
  }
  {
    Driven page;
    ASSERT_TRUE(until(page, "document.querySelector('[data-slide-title]')", 60s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(page.run("return !!document.querySelector('[data-dialog=consent]');"), false)
        << "the consent dialog again after it was accepted";
  }
}

TEST_F(ContentViews, DecliningEndsTheProgramWithZero) {
  // The driver reaps the program itself; a wrapper keeps its exit status.
  fs::path status = home_.home() / "exit-status";
  fs::path wrapper = home_.home() / "brevanto-wrapper";
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\n\"" << BREVANTO_EXE << "\" \"$@\"\necho $? > \"" << status.string() << "\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  Driven page(wrapper.string());
  ASSERT_TRUE(
      until(page, "document.querySelector('[data-dialog=consent][data-mode=consent]')", 60s));
  page.run("setTimeout(() => document.querySelector('[data-button=decline]').click(), 100);");
  ASSERT_TRUE(brevanto::test::x11::eventually(
      [&] { return fs::exists(status) && fs::file_size(status) > 0; }, 30s))
      << "the program did not end";
  EXPECT_EQ(read_file(status), "0\n");
  EXPECT_TRUE(find_file(home_.home(), ".notice_accepted").empty());
}

}  // namespace
