// The main window of the real program under a window manager (openbox in
// the test's own X display and session bus, see in_session.sh): a second
// start ends at once and brings a minimized window forward, and the page
// sees one resize event, with and without a session bus; the tray icon
// registers with a tray host, its hide item takes the window off the screen
// and the task bar and its open item brings it back; closing the window ends
// the program with 0 and the recorded game's process tree with it, also
// when the closing task hangs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/desktop/session.hpp"
#include "support/operator.hpp"
#include "support/process_tree.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"

// After these: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "window/webdriver.hpp"
#include "window/x11_helpers.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brevanto::test::ProcessTree;
using brevanto::test::ScopedEnv;
using brevanto::test::TempHome;
using brevanto::test::desktop::FakeStatusNotifierWatcher;
using Clock = std::chrono::steady_clock;

using namespace brevanto::test::x11;
using brevanto::test::webdriver::Driven;
using brevanto::test::webdriver::spawn;

namespace {

constexpr const char* kTitle = "Minecraft Brevanto";

// The exit status, or nothing while it still runs at the deadline.
std::string title_of(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// ICCCM's WM_STATE as the window manager keeps it.
enum class WmState { Withdrawn = 0, Normal = 1, Iconic = 3 };

struct X {
  Display* d = nullptr;

  std::vector<Window> clients() const {
    std::vector<Window> out;
    for (auto w : window_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (title_of(d, w) == kTitle) out.push_back(w);
    }
    return out;
  }
  WmState state(Window w) const {
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    auto v = window_property(d, w, "WM_STATE", wm_state);
    return v.empty() ? WmState::Withdrawn : static_cast<WmState>(v[0]);
  }
  bool viewable(Window w) const {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }
  Window active() const {
    auto v = window_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : v[0];
  }
  bool listed(Window w) const {
    for (auto c : clients()) {
      if (c == w) return true;
    }
    return false;
  }
  // On the screen, in the task bar and in front.
  bool forward(Window w) const {
    return state(w) == WmState::Normal && viewable(w) && listed(w) && active() == w;
  }
  pid_t pid_of(Window w) const {
    auto v = window_property(d, w, "_NET_WM_PID", XA_CARDINAL);
    return v.empty() ? -1 : static_cast<pid_t>(v[0]);
  }
  void minimize(Window w) const {
    XIconifyWindow(d, w, DefaultScreen(d));
    XFlush(d);
  }
  // The title bar's close button: WM_DELETE_WINDOW.
  void close(Window w) const { send_close(d, w); }
};

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/window/in_session.sh";
    wm_ = spawn({"openbox", "--sm-disable"});
  }
  static void TearDownTestSuite() {
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
  }

  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    x_.d = XOpenDisplay(nullptr);
    ASSERT_NE(x_.d, nullptr);
    ASSERT_TRUE(eventually(
        [&] {
          return !window_property(x_.d, DefaultRootWindow(x_.d), "_NET_SUPPORTING_WM_CHECK",
                                  XA_WINDOW)
                      .empty();
        },
        30s))
        << "no window manager on the display";
    env_.push_back(
        std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (home_.home() / ".cache").string()));
    env_.push_back(std::make_unique<ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
  }
  void TearDown() override {
    for (pid_t p : pids_) {
      if (waitpid(p, nullptr, WNOHANG) == 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    }
    // The driver's child: ended here only when it outlived its session.
    if (driven_ > 0 && kill(driven_, 0) == 0) kill(driven_, SIGKILL);
    if (x_.d) XCloseDisplay(x_.d);
  }

  void set(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  pid_t start() {
    pid_t p = spawn({BREVANTO_EXE});
    EXPECT_GT(p, 0);
    pids_.push_back(p);
    return p;
  }
  // The one window of the program once the window manager shows it.
  Window wait_for_window() {
    Window w = 0;
    eventually(
        [&] {
          auto found = x_.clients();
          if (found.size() != 1 || !x_.viewable(found[0])) return false;
          w = found[0];
          return x_.state(w) == WmState::Normal;
        },
        60s);
    return w;
  }
  std::string log_text() const {
    std::ifstream in(home_.log_file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static pid_t wm_;
  TempHome home_;
  // Answers the closing sequence's record and revocation at once, so no
  // close waits on a name lookup of the deployment's hosts.
  brevanto::test::Operator op_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  X x_;
  std::vector<pid_t> pids_;
  pid_t driven_ = -1;
};
pid_t MainWindow::wm_ = -1;

struct BusCase {
  const char* name;
  bool with_bus;
};

void PrintTo(const BusCase& c, std::ostream* os) {
  *os << c.name;
}

class SecondStart : public MainWindow, public ::testing::WithParamInterface<BusCase> {};

// Without a reachable session bus the run-time folder's lock and socket
// carry the hand-over.
TEST_P(SecondStart, EndsAtOnceAndBringsTheMinimizedWindowForwardWithOneResize) {
  if (!GetParam().with_bus) set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  set("BREVANTO_TEST_AUTOMATION_UNIQUE", "1");
  Driven page;
  Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window";
  driven_ = x_.pid_of(w);
  ASSERT_TRUE(eventually(
      [&] { return page.run("return document.readyState === 'complete';") == true; }, 30s));
  ASSERT_EQ(page.run("window.__resizes = 0;"
                     "window.addEventListener('resize', () => { window.__resizes += 1; });"
                     "return true;"),
            true);

  x_.minimize(w);
  ASSERT_TRUE(eventually([&] { return x_.state(w) == WmState::Iconic && !x_.viewable(w); }, 10s))
      << "the window manager did not minimize the window";
  EXPECT_TRUE(x_.listed(w)) << "a minimized window stays in the task bar";

  set("BREVANTO_TEST_AUTOMATION_UNIQUE", std::nullopt);
  auto began = Clock::now();
  pid_t second = start();
  auto status = wait_exit(second, 5s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  EXPECT_EQ(status, std::optional<int>(0));
  EXPECT_LT(took.count(), 1000) << "the second start took " << took.count() << " ms";

  EXPECT_TRUE(eventually([&] { return x_.forward(w); }, 10s))
      << "state " << static_cast<int>(x_.state(w)) << ", viewable " << x_.viewable(w) << ", active "
      << x_.active() << " (window " << w << ")";
  EXPECT_EQ(x_.clients().size(), 1u);
  ASSERT_TRUE(eventually([&] { return page.run("return window.__resizes;") == 1; }, 10s));
  // A second one would come right after the first.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(page.run("return window.__resizes;"), 1);
}

INSTANTIATE_TEST_SUITE_P(Window, SecondStart,
                         ::testing::Values(BusCase{"WithBus", true}, BusCase{"WithoutBus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tray host on the test bus sees the icon "brevanto"; its hide item takes
// the window off the screen and the task bar without minimizing it, its
// open item brings the window forward again, and its quit item ends the
// program with 0.
TEST_F(MainWindow, TrayIconRegistersAndItsHideAndOpenItemsWork) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  FakeStatusNotifierWatcher host(bus);
  pid_t program = start();
  Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window";
  ASSERT_TRUE(host.wait_for_item(30s).has_value()) << "no tray icon registered";
  EXPECT_EQ(host.item_property("Id"), std::optional<std::string>("brevanto"));
  EXPECT_EQ(host.item_property("Title"), std::optional<std::string>("Brevanto"));

  ASSERT_TRUE(host.click_menu_item("Свернуть в трей"));
  EXPECT_TRUE(eventually(
      [&] { return !x_.viewable(w) && x_.state(w) == WmState::Withdrawn && !x_.listed(w); }, 10s))
      << "state " << static_cast<int>(x_.state(w)) << ", viewable " << x_.viewable(w) << ", listed "
      << x_.listed(w);

  ASSERT_TRUE(host.click_menu_item("Открыть лаунчер"));
  EXPECT_TRUE(eventually([&] { return x_.forward(w); }, 10s))
      << "state " << static_cast<int>(x_.state(w)) << ", viewable " << x_.viewable(w) << ", active "
      << x_.active() << " (window " << w << ")";
  EXPECT_EQ(x_.clients().size(), 1u);

  // The quit item runs the shutdown sequence too.
  ASSERT_TRUE(host.click_menu_item("Выйти"));
  EXPECT_EQ(wait_exit(program, 4500ms), std::optional<int>(0));
}

// No tray host on the bus: the program runs on all the same. Closing the
// window runs the shutdown sequence: the recorded game's three nested
// processes are gone and the program ends with 0 within 4.5 s.
TEST_F(MainWindow, WithoutATrayHostClosingEndsTheRecordedGameAndThenTheProgram) {
  ProcessTree game({{}, {}, {}});
  set("BREVANTO_TEST_GAME_PID", std::to_string(game.root()));
  pid_t program = start();
  Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window";
  // A moment for the tray's attempt: the window must outlive it.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(wait_exit(program, 0ms), std::nullopt) << "the program ended without a tray host";
  ASSERT_TRUE(game.alive(0) && game.alive(1) && game.alive(2));

  x_.close(w);
  EXPECT_EQ(wait_exit(program, 4500ms), std::optional<int>(0));
  EXPECT_TRUE(game.wait_all_gone(1s)) << "the game's tree outlived the launcher";
  EXPECT_NE(log_text().find("[KILL_PROCESS] Завершение дерева процессов PID " +
                            std::to_string(game.root())),
            std::string::npos);
}

// A game that shrugs off SIGTERM and a revocation that never answers: the
// wait is cut at 4 s, the game's tree gets SIGKILL and the program ends
// with 0 within 4.5 s of the close.
TEST_F(MainWindow, RealTimeAHangingClosingTaskIsCutAtFourSeconds) {
  ProcessTree game({{true}, {true}, {true}});
  set("BREVANTO_TEST_GAME_PID", std::to_string(game.root()));
  set("BREVANTO_TEST_REVOKE_HANGS", "1");
  pid_t program = start();
  Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window";

  auto began = Clock::now();
  x_.close(w);
  auto status = wait_exit(program, 8s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  EXPECT_EQ(status, std::optional<int>(0));
  EXPECT_GE(took.count(), 3900) << "the hanging revocation was not waited for";
  EXPECT_LE(took.count(), 4500) << "the close took " << took.count() << " ms";
  EXPECT_TRUE(game.wait_all_gone(1s)) << "the game's tree outlived the launcher";
}

// The close sends the launcher-exit record with the stored name, and it
// reaches the operator before the program ends, inside the 4 s wait.
TEST_F(MainWindow, ClosingSendsTheExitRecordBeforeTheProgramEnds) {
  brevanto::test::TelemetryReceiver receiver(op_);
  std::filesystem::create_directories(home_.config() / "com.corvalen.brevanto");
  brevanto::test::write_file(home_.config() / "com.corvalen.brevanto" / "config.json",
                             R"({"username":"Steve","memory_mb":6000,"width":1000,"height":700})");
  pid_t program = start();
  Window w = wait_for_window();
  ASSERT_NE(w, 0u) << "no window";

  x_.close(w);
  EXPECT_EQ(wait_exit(program, 30s), std::optional<int>(0));
  std::vector<std::string> exits;
  for (const auto& p : receiver.payloads()) {
    if (p.rfind(R"({"text":"e4|)", 0) == 0) exits.push_back(p);
  }
  ASSERT_EQ(exits.size(), 1u) << "payloads: " << receiver.payloads().size();
  auto record = nlohmann::json::parse(exits[0])["text"].get<std::string>();
  EXPECT_EQ(record.rfind("e4|Steve|", 0), 0u) << record;
  EXPECT_NE(record.find("|v7.0.0|"), std::string::npos) << record;
}

}  // namespace
