/*
 * Runs each main window operation on a fake app and compares the window requests and page scripts
 * it recorded, in order. One body serves all the cases: it runs the operation with a window and
 * then without one, where nothing may be recorded.
 */
#include "main_window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_app.hpp"

using brevanto::AppHandle;
using brevanto::WindowOp;
using brevanto::test::FakeApp;

namespace {

struct Case {
  const char* name;
  std::function<void(AppHandle&)> op;
  std::vector<WindowOp> ops;
  std::vector<std::string> scripts;
};

// GoogleTest finds this by the argument's type and prints the name in a failure, not the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class MainWindow : public ::testing::TestWithParam<Case> {};

}  // namespace

// The requests go out in this order; the page's one resize comes last, once
// the window is back on the screen.
TEST_P(MainWindow, PostsItsRequestsInOrderAndNothingWithoutTheWindow) {
  const Case& c = GetParam();
  FakeApp app;
  c.op(app);
  EXPECT_EQ(app.window_ops(), c.ops);
  EXPECT_EQ(app.scripts(), c.scripts);

  FakeApp gone;
  gone.has_window_ = false;
  c.op(gone);
  EXPECT_TRUE(gone.window_ops().empty());
  EXPECT_TRUE(gone.scripts().empty());
}

// The last argument makes the name the test's suffix, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ops, MainWindow,
    ::testing::Values(Case{"Show",
                           brevanto::show_main_window,
                           {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus},
                           {"window.dispatchEvent(new Event('resize'));"}},
                      Case{"Minimize", brevanto::hide_main_window, {WindowOp::Minimize}, {}},
                      Case{"ToTray", brevanto::hide_main_window_to_tray, {WindowOp::Hide}, {}},
                      Case{"Maximize", brevanto::maximize_main_window, {WindowOp::Maximize}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
