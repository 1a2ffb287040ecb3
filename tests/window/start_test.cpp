// The real program in a real X display: the window "main" opens with the
// start screen (saved as a screenshot), a second start hands over to the
// running instance, and closing the window ends the program with status 0.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_keys.hpp"
#include "window/x11_helpers.hpp"
#include "window/x11_image.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace brevanto::test::x11;

namespace {

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// A private HOME with its own XDG folders.
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/brevanto-window-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string_view v(*p);
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("ASAN_OPTIONS="))
        continue;
      e.emplace_back(v);
    }
    e.push_back("HOME=" + dir_.string());
    e.push_back("XDG_CONFIG_HOME=" + (dir_ / ".config").string());
    e.push_back("XDG_DATA_HOME=" + (dir_ / ".local/share").string());
    e.push_back("XDG_CACHE_HOME=" + (dir_ / ".cache").string());
    e.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    e.push_back("ASAN_OPTIONS=detect_leaks=0");
    // The page root would replace the start screen this test photographs.
    e.push_back("BREVANTO_TEST_HOLD_START_SCREEN=1");
    for (const auto& x : extra_) e.push_back(x);
    return e;
  }
  fs::path runtime() const { return dir_ / "run"; }
  const fs::path& dir() const { return dir_; }
  // More variables for the program, after the defaults.
  std::vector<std::string> extra_;

 private:
  fs::path dir_;
};

pid_t start(const Home& home) {
  auto env = home.env();
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = BREVANTO_EXE;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// Waits for the process; nothing when it is still running at the deadline.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows come and go while the tree is walked; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "needs an X display (run under tests/window/in_session.sh)";
  }
  void TearDown() override {
    // Only children still unreaped: a reaped pid may belong to someone else now.
    for (pid_t p : pids_) {
      int status = 0;
      if (waitpid(p, &status, WNOHANG) == 0) {
        kill(p, SIGKILL);
        waitpid(p, &status, 0);
      }
    }
    if (display_) XCloseDisplay(display_);
  }

  // The window once the start screen's backdrop is on it.
  Window wait_for_start_screen(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto found = windows_named(display_, "Minecraft Brevanto");
      if (found.size() == 1) {
        XWindowAttributes a;
        XGetWindowAttributes(display_, found[0], &a);
        XImage* img =
            XGetImage(display_, found[0], a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
        if (img) {
          Rgb c = pixel(img, 0, 0);
          XDestroyImage(img);
          if (near(c, {0x12, 0x16, 0x24}, 6)) return found[0];
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  Display* display_ = nullptr;
  std::vector<pid_t> pids_;
};

}  // namespace

struct StartCase {
  const char* name;
  bool with_bus;
  bool fountain;  // a cached signed live document turns the sprite fountain on
};

class Starts : public Program, public ::testing::WithParamInterface<StartCase> {};

// Whether any of the pumpkin sprite's oranges shows in the window.
bool shows_sprites(XImage* img) {
  for (int y = 0; y < img->height; y += 3) {
    for (int x = 0; x < img->width; x += 3) {
      Rgb c = pixel(img, x, y);
      if (c.r > 120 && c.g > 50 && c.g < c.r - 40 && c.b < 60) return true;
    }
  }
  return false;
}

void plant_live_document(const Home& home) {
  const std::string body =
      R"({"revision":1,"settings":{"note":"window test"},"decor":{"splash":{"enabled":true,"count":60}}})";
  nlohmann::json cache = {
      {"body", body},
      {"signature", brevanto::test::signature_doc(brevanto::test::TestKey::ContentPrimary, body)}};
  fs::path dir = home.dir() / ".config" / "com.corvalen.brevanto";
  fs::create_directories(dir);
  std::ofstream(dir / "live_signed.json") << cache.dump();
}

// With the private session bus, with none reachable (the run-time folder's
// lock and socket then keep one instance), and with the fountain on.
TEST_P(Starts, OpenTheStartScreenHandOverASecondStartAndCloseWithZero) {
  Home home;
  const StartCase& c = GetParam();
  const bool with_bus = c.with_bus;
  if (!with_bus) home.extra_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  if (c.fountain) plant_live_document(home);
  pid_t first = start(home);
  pids_.push_back(first);
  Window w = wait_for_start_screen(60s);
  ASSERT_NE(w, 0u) << "no window with the start screen";

  XWindowAttributes a;
  XGetWindowAttributes(display_, w, &a);
  EXPECT_EQ(a.width, 900);
  EXPECT_EQ(a.height, 600);
  XImage* img = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  if (c.fountain) {
    // get_live answers within the start screen's wait: the sprites fly.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    bool flying = false;
    while (!flying && std::chrono::steady_clock::now() < deadline) {
      XDestroyImage(img);
      img = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
      ASSERT_NE(img, nullptr);
      flying = shows_sprites(img);
      if (!flying) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(flying) << "no sprite of the fountain on the start screen";
  } else {
    EXPECT_FALSE(shows_sprites(img)) << "sprites without a live document";
  }
  fs::path shot = fs::path(BREVANTO_BUILD_DIR) / "window-screenshots" /
                  (std::string("start-screen-") + c.name + ".png");
  fs::create_directories(shot.parent_path());
  write_png(shot, img);
  if (!c.fountain) {
    // The backdrop's radial gradient: lighter in the middle, near black at the corners.
    EXPECT_TRUE(near(pixel(img, a.width / 2, a.height / 2), {0x12, 0x16, 0x24}, 6));
    Rgb corner = pixel(img, 2, 2);
    EXPECT_TRUE(near(corner, {0x08, 0x09, 0x0d}, 6))
        << corner.r << "," << corner.g << "," << corner.b;
  }
  XDestroyImage(img);

  // A second start hands over and ends; still one window.
  pid_t second = start(home);
  pids_.push_back(second);
  EXPECT_EQ(wait_exit(second, 20s), std::optional<int>(0));
  EXPECT_EQ(windows_named(display_, "Minecraft Brevanto").size(), 1u);
  EXPECT_FALSE(wait_exit(first, 0ms).has_value());

  // The title bar's close button.
  send_close(display_, w);
  EXPECT_EQ(wait_exit(first, 20s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Window, Starts,
                         ::testing::Values(StartCase{"WithBus", true, false},
                                           StartCase{"WithoutBus", false, false},
                                           StartCase{"Fountain", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
