// The setup hook in the real program, under a window manager in an X
// display of its own and with a private HOME: the leftovers of an update
// beside a copy of the program go with their log lines, a stored shortcut
// mark is left alone, a cached signed live document that asks for it gives
// a maximized window, and with the consent off the start-up report still
// starts, once. Closing the window ends the program with status 0.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "launcher/config.hpp"
#include "support/log_lines.hpp"
#include "support/operator.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

// After these: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "window/x11_helpers.hpp"

// The tests run the real program as a child process and judge it from outside, by its log, its
// settings file, the window manager's properties and a telemetry receiver. The usual path is to
// plant files, call start(), then wait on the log or the client list before checking anything. One
// openbox process serves the whole suite, while each test has a fresh home, display connection and
// child. A child that close_window() did not see exit is killed in TearDown().
extern char** environ;

namespace fs = std::filesystem;
namespace config = brevanto::launcher::config;
using namespace std::chrono_literals;
using brevanto::test::read_file;
using brevanto::test::TempDir;

using namespace brevanto::test::x11;

namespace {

constexpr const char* kTitle = "Minecraft Brevanto";
constexpr const char* kConsentOff = "[Telemetry] Согласие на отчёты о сбоях: нет";
constexpr const char* kConsentOn = "[Telemetry] Согласие на отчёты о сбоях: да";
constexpr const char* kReportStarts = "[Telemetry] Отчёт о запуске через 3000 мс";

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The arguments exclude the program name, which becomes argv[0]. Both vectors are taken by value
// because the pointer arrays point into their strings, which must stay alive and writable until
// posix_spawnp returns. A name without a slash, such as "openbox", is looked up in PATH. A failed
// start gives -1.
pid_t spawn(const std::string& program, std::vector<std::string> args,
            std::vector<std::string> env) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  return pid;
}

// Entries are matched by prefix, so "HOME=" drops that one variable while "XDG_" drops the whole
// family. Callers append their own values afterwards; an inherited entry left in place would come
// first and could win over the new one.
std::vector<std::string> env_without(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (char** p = environ; *p; ++p) {
    std::string_view v(*p);
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](auto x) { return v.starts_with(x); })) {
      continue;
    }
    out.emplace_back(v);
  }
  return out;
}

// ---------------------------------------------------------------------------
// X: the window manager's client list and the state it keeps per window.

std::optional<Window> client_named(Display* d, const std::string& title) {
  // The window manager maintains this list on the root window, so a window is found only once it
  // is managed, not as soon as it is created.
  for (unsigned long w : window_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    char* name = nullptr;
    // The title is compared only after the name is known to be non-null, since a window may have
    // no name at all.
    bool match = XFetchName(d, w, &name) && name && title == name;
    if (name) XFree(name);
    if (match) return static_cast<Window>(w);
  }
  return std::nullopt;
}

// Both directions must be set: a window maximized only vertically does not count.
bool maximized(Display* d, Window w) {
  auto state = window_property(d, w, "_NET_WM_STATE", XA_ATOM);
  auto has = [&](const char* atom) {
    return std::find(state.begin(), state.end(), XInternAtom(d, atom, False)) != state.end();
  };
  return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// ---------------------------------------------------------------------------

class SetupHookWindow : public ::testing::Test {
 protected:
  // One window manager for the whole X display of this run.
  static void SetUpTestSuite() {
    wm_home_ = new TempDir;
    auto env = env_without({"HOME="});
    env.push_back("HOME=" + wm_home_->path().string());
    wm_ = spawn("openbox", {"--sm-disable"}, env);
  }
  static void TearDownTestSuite() {
    // The check matters beyond tidiness: after a failed spawn the pid is -1, and kill(-1, ...)
    // would signal every process this user may signal. Waiting before the delete lets openbox end
    // while its home still exists.
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
    delete wm_home_;
  }

  void SetUp() override {
    // Xlib's default handler ends the process on a protocol error. A window can vanish between
    // being listed and being queried, so such errors are ignored and the polling goes on.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "needs an X display (run under tests/window/in_session.sh)";
    ASSERT_GT(wm_, 0) << "openbox did not start";
    // A valid pid only says that openbox was launched. This root property appears once a window
    // manager has taken over the display, and the tests depend on its client list.
    ASSERT_TRUE(eventually(
        [&] {
          return !window_property(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK",
                                  XA_WINDOW)
                      .empty();
        },
        30s))
        << "no window manager on the display";
  }
  void TearDown() override {
    // After close_window() has seen the exit, the pid may already belong to another process, so it
    // must not be signalled again.
    if (program_ > 0 && !exited_) {
      kill(program_, SIGKILL);
      waitpid(program_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
  }

  fs::path config_dir() const { return home_.path() / ".config" / "com.corvalen.brevanto"; }
  fs::path settings_file() const { return config_dir() / "config.json"; }
  fs::path log_file() const { return home_.path() / ".local/share/Brevanto/launcher.log"; }

  void write_settings(const config::UserConfig& c) {
    write_file(settings_file(), brevanto::record::write_pretty(c));
  }
  // Settings that normalising leaves as they are, so that only the
  // shortcut mark could make the program write them.
  static config::UserConfig stable_settings() {
    config::UserConfig c;
    c.username = "Steve";
    c.memory_mb = 4096;
    c.memory_manual = true;
    return c;
  }
  void cache_live(const std::string& body) {
    // The body is stored as a string, not as nested JSON, because the signature covers its exact
    // bytes; serialising it again could reorder keys or change spacing.
    nlohmann::json cache = {{"body", body},
                            {"signature", brevanto::test::signature_doc(
                                              brevanto::test::TestKey::ContentPrimary, body)}};
    write_file(config_dir() / "live_signed.json", cache.dump());
  }

  void start(const fs::path& program = BREVANTO_EXE) {
    fs::create_directories(home_.path() / "run");
    // The XDG run-time folder must be accessible to its owner alone, so the mode is set explicitly
    // instead of being left to the umask.
    fs::permissions(home_.path() / "run", fs::perms::owner_all);
    // Everything else is inherited, including DISPLAY, which the program needs to reach the same X
    // server.
    auto env = env_without({"HOME=", "XDG_", "ASAN_OPTIONS=", "APPIMAGE=", "BREVANTO_LOG="});
    env.push_back("HOME=" + home_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (home_.path() / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home_.path() / ".local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (home_.path() / ".cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_.path() / "run").string());
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    env.push_back(
        "BREVANTO_LOG=info,Brevanto::setup_hook=debug,"
        "Brevanto::utils::crash_log_handler=debug");
    program_ = spawn(program.string(), {}, env);
    ASSERT_GT(program_, 0);
  }

  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    for (const auto& line : brevanto::test::read_log(log_file())) out.push_back(line.message);
    return out;
  }
  // Counts messages equal to the whole text, not those containing it. The log is read anew on each
  // call, so polling sees new lines.
  std::size_t logged(std::string_view text) const {
    auto lines = log_messages();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
  // The hook has run past its consent step.
  void wait_for_hook() {
    // Either consent line will do, as the answer depends on the test's settings. A failed ASSERT
    // here returns from this helper only, not from the calling test.
    ASSERT_TRUE(eventually([&] { return logged(kConsentOn) + logged(kConsentOff) > 0; }, 60s))
        << read_file(log_file());
  }
  Window wait_for_window() {
    std::optional<Window> w;
    EXPECT_TRUE(eventually([&] { return (w = client_named(display_, kTitle)).has_value(); }, 60s));
    // Zero stands for no window. The EXPECT above does not stop the test, so callers assert on the
    // result before using it.
    return w.value_or(0);
  }

  // The title bar's close button.
  void close_window(Window w) {
    send_close(display_, w);
    auto code = wait_exit(program_, 20s);
    // With no exit within 20 seconds the code is empty: the comparison below fails, and exited_
    // stays false so that TearDown() kills the program.
    exited_ = code.has_value();
    EXPECT_EQ(code, std::optional<int>(0));
  }

  static inline pid_t wm_ = -1;
  static inline TempDir* wm_home_ = nullptr;
  // Members are destroyed after TearDown(), so the child is gone before its home is removed.
  TempDir home_;
  Display* display_ = nullptr;
  pid_t program_ = -1;
  bool exited_ = false;
};

TEST_F(SetupHookWindow, LeftoversBesideACopyOfTheProgramGoWithTheirLogLines) {
  TempDir bin;
  const fs::path copy = bin.path() / "Brevanto";
  // Running a copy keeps the clean-up inside the temporary folder and away from the build
  // directory.
  fs::copy_file(BREVANTO_EXE, copy);
  write_file(bin.path() / "Brevanto.update.old", "the replaced launcher");
  write_file(bin.path() / "Brevanto.update.new", "a half-downloaded release");
  start(copy);
  // The checks below do not poll, so they rely on the removals and their log lines coming before
  // the consent line.
  wait_for_hook();

  EXPECT_FALSE(fs::exists(bin.path() / "Brevanto.update.old"));
  EXPECT_FALSE(fs::exists(bin.path() / "Brevanto.update.new"));
  auto lines = log_messages();
  auto at = [&](const fs::path& file) {
    return std::find(lines.begin(), lines.end(),
                     "[Update] Удалён остаток обновления: " + file.string());
  };
  auto old_line = at(bin.path() / "Brevanto.update.old");
  auto new_line = at(bin.path() / "Brevanto.update.new");
  ASSERT_NE(old_line, lines.end()) << read_file(log_file());
  ASSERT_NE(new_line, lines.end()) << read_file(log_file());
  // Both iterators point into the same snapshot of the log, so comparing them compares log order:
  // the old file goes first.
  EXPECT_LT(old_line, new_line);

  // No settings before: the mark is the one thing written.
  auto stored = brevanto::record::read<config::UserConfig>(read_file(settings_file()));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->shortcut_created);

  Window w = wait_for_window();
  ASSERT_NE(w, 0u);
  // No settings file existed at the start, so this also pins the default: consent is on.
  EXPECT_EQ(logged(kConsentOn), 1u);
  close_window(w);
}

TEST_F(SetupHookWindow, AStoredShortcutMarkIsNotRewritten) {
  config::UserConfig c = stable_settings();
  c.shortcut_created = true;
  write_settings(c);
  const std::string bytes = read_file(settings_file());
  struct stat before {};
  ASSERT_EQ(stat(settings_file().c_str(), &before), 0);

  start();
  wait_for_hook();
  Window w = wait_for_window();
  ASSERT_NE(w, 0u);
  struct stat after {};
  ASSERT_EQ(stat(settings_file().c_str(), &after), 0);
  // A replacement by rename changes the inode and a write in place changes the modification time,
  // so even a rewrite with identical bytes is caught.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(settings_file()), bytes);
  // Without a document that asks for it the window keeps its own size.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(maximized(display_, w));
}

TEST_F(SetupHookWindow, ACachedSignedDocumentWithStartMaximizedGivesAMaximizedWindow) {
  write_settings(stable_settings());
  cache_live(R"({"revision":2,"settings":{"note":"window test"},)"
             R"("launch":{"start_maximized":true}})");
  start();
  Window w = wait_for_window();
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(eventually([&] { return maximized(display_, w); }, 30s))
      << "the window manager never saw the window maximized";
  // The window manager sets the state before it resizes the window.
  EXPECT_TRUE(eventually(
      [&] {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        // The window opens 900 pixels wide, as start_test.cpp checks, so only a larger width
        // proves the resize. If the query fails, the zeroed width keeps the poll going.
        return a.width > 900;
      },
      30s))
      << "still the window's own width";
}

TEST_F(SetupHookWindow, WithTheConsentOffTheReportStillStartsOnce) {
  brevanto::test::Operator op;
  // The receiver is up before the program starts, so it cannot miss an early report.
  brevanto::test::TelemetryReceiver receiver(op);
  config::UserConfig c = stable_settings();
  c.send_crash_reports = false;
  write_settings(c);
  start();
  wait_for_hook();
  EXPECT_EQ(logged(kConsentOff), 1u);
  EXPECT_EQ(logged(kConsentOn), 0u);
  // The start-up record follows its pause whatever the consent says.
  ASSERT_TRUE(receiver.wait_for(1, 30s)) << read_file(log_file());
  // wait_for(1) is satisfied by the first report; the extra half second gives an unwanted second
  // one time to show up in the count.
  std::this_thread::sleep_for(500ms);
  auto payloads = receiver.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  // rfind with position 0 is a prefix test: it matches at the very start or not at all. "Steve"
  // comes from stable_settings().
  EXPECT_EQ(payloads[0].rfind(R"({"text":"e1|Steve|)", 0), 0u) << payloads[0];
  EXPECT_EQ(logged(kReportStarts), 1u);
}

}  // namespace
