// The consent notice and the update-access notice hold the keyboard in the
// real program's window (test build, its own X display and session bus, see
// in_session.sh), driven through WebKitWebDriver's key events only: 40 Tab
// and 40 Shift+Tab presses never leave the dialog, the nickname field behind
// it cannot take the focus, Enter and Escape do nothing to the page behind
// and close neither notice, the rules entry leaves the consent notice
// asking, and each notice is answered by keyboard. The loopback operator in
// this process serves the notice; every release source answers 404, so the
// blocked update-access notice opens by itself once consent is given.
// Pictures, taken from the X server, go to window-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "window/webdriver.hpp"

// Last: Xlib defines macros (None, Success) that clash with the headers above.
#include "window/x11_image.hpp"

using namespace std::chrono_literals;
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
const std::string kMain = fmt::format("/{}/main", brevanto::deployment::kCodehostRepo);

// The layer that holds the focus: the name of its veil, "page" or "none".
const std::string kFocusLayer =
    "const a = document.activeElement;"
    "if (!a || a === document.body) return 'none';"
    "return a.closest('[data-veil]')?.getAttribute('data-veil') ?? 'page';";

std::string focus_layer(Driven& page) {
  json v = page.run(kFocusLayer);
  return v.is_string() ? v.get<std::string>() : "<no answer>";
}

// Tab until the element matching `css` has the focus.
bool tab_to(Driven& page, const std::string& css) {
  const std::string at =
      "return document.activeElement?.matches(" + json(css).dump() + ") ?? false;";
  for (int i = 0; i < 60; ++i) {
    if (page.run(at) == true) return true;
    page.press(Driven::kTab);
  }
  return false;
}

// What every modal owes the keyboard while it is open.
void holds_the_keyboard(Driven& page, const std::string& veil) {
  for (bool shift : {false, true}) {
    for (int i = 1; i <= 40; ++i) {
      ASSERT_TRUE(page.press(Driven::kTab, 1, shift)) << "the driver refused the key";
      ASSERT_EQ(focus_layer(page), veil) << (shift ? "Shift+Tab #" : "Tab #") << i;
    }
  }
  page.run("document.querySelector('[data-play-dock] input')?.focus();");
  EXPECT_EQ(focus_layer(page), veil) << "the nickname field behind took the focus";
  EXPECT_EQ(page.run("return document.getElementById('root').hasAttribute('inert');"), true);
  // Enter and Escape on the dialog itself: nothing happens, behind or here.
  page.run("document.activeElement.closest('[data-veil]').querySelector('[role=dialog]').focus();");
  page.press(Driven::kEnter, 3);
  page.press(Driven::kEscape);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(focus_layer(page), veil) << "a key closed the dialog";
  EXPECT_NE(page.run("return document.querySelector('[data-play]')?.dataset.look;"), "loading")
      << "Enter reached the page behind";
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
    Reply r = Reply::text(R"({"enabled":true,"version":5,"title":"Правила сервера Brevanto",
      "rules":{"title":"Правила","subtitle":"","items":["Будьте вежливы.","  ⚠ Читы ведут к бану."]},
      "privacy":{"title":"Данные","paragraphs":["Храним ник."]},
      "support":{"text":"Помощь:","url":"https://help.brevanto.test/"},
      "ui":{"accept_label":"","decline_label":""}})");
    r.content_type = "application/json";
    op_.route(kRaw, kMain + "/GDPR.json", r);
  }

  TempHome home_;
  ScopedEnv cache_{"XDG_CACHE_HOME", (home_.home() / ".cache").string()};
  ScopedEnv asan_{"ASAN_OPTIONS", "detect_leaks=0"};
  Operator op_;
};

TEST_F(Keyboard, TheConsentAndUpdateAccessNoticesHoldTheKeyboard) {
  Driven page;
  ASSERT_TRUE(
      until(page, "document.querySelector('[data-dialog=consent][data-mode=consent]')", 60s))
      << "no consent dialog at the first start";
  ASSERT_TRUE(until(page, "document.activeElement?.closest('[data-veil=consent]')", 10s))
      << "the focus did not move into the consent notice: " << focus_layer(page);
  holds_the_keyboard(page, "consent");
  // The rules entry behind the notice, clicked past the veil.
  page.run(
      "document.querySelector('[data-nav=rules]')"
      ".dispatchEvent(new MouseEvent('click', {bubbles: true}));");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(page.run("return document.querySelector('[data-dialog=consent]')?.dataset.mode;"),
            "consent")
      << "the rules entry turned the notice into its review";
  EXPECT_TRUE(shoot_window("keyboard-consent"));

  ASSERT_TRUE(tab_to(page, "[data-dialog=consent] [data-button=accept]"));
  page.press(Driven::kEnter);
  ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=consent]')", 30s))
      << "Enter on the accept button did not accept";

  // Four tries 3 s apart, each probing the sources for a while.
  ASSERT_TRUE(until(
      page, "document.querySelector('[data-dialog=access-notice] [data-notice-mode=blocked]')",
      90s))
      << "the blocked notice did not open";
  ASSERT_TRUE(until(page, "document.activeElement?.closest('[data-veil=access-notice]')", 10s))
      << "the focus did not move into the notice: " << focus_layer(page);
  holds_the_keyboard(page, "access-notice");
  EXPECT_TRUE(shoot_window("keyboard-access-notice"));

  ASSERT_TRUE(tab_to(page, "[data-dialog=access-notice] [data-button=close]"));
  page.press(Driven::kEnter);
  ASSERT_TRUE(until(page, "!document.querySelector('[data-dialog=access-notice]')", 10s));
  EXPECT_EQ(page.run("return document.getElementById('root').hasAttribute('inert');"), false);
  EXPECT_EQ(violations(page), json::array());
}

}  // namespace
