// What the window benchmarks share: an X server and a session bus of their
// own, programs started with a given environment and their process trees,
// a private HOME, and the windows on the display.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Starts a helper that prints one line on the given descriptor; gives its
// pid and that line.
inline std::pair<pid_t, std::string> spawn_reporting(std::vector<std::string> args,
                                                     const std::string& flag) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  // "-displayfd N" (Xvfb) or "--print-address=N" (dbus-daemon).
  if (flag.ends_with("=")) {
    args.push_back(flag + std::to_string(fds[1]));
  } else {
    args.push_back(flag);
    args.push_back(std::to_string(fds[1]));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  return {pid, line};
}

inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

inline std::vector<pid_t> tree(pid_t root) {
  auto table = parents();
  std::vector<pid_t> list{root};
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const auto& [pid, ppid] : table) {
      if (ppid == list[i] && std::find(list.begin(), list.end(), pid) == list.end())
        list.push_back(pid);
    }
  }
  return list;
}

// Ends a program and everything it started.
inline void end_tree(pid_t pid) {
  if (pid <= 0) return;
  auto all = tree(pid);
  for (auto it = all.rbegin(); it != all.rend(); ++it) kill(*it, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(200ms);
}

// A viewable top-level window of that title, or 0.
inline Window viewable_window(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (!XFetchName(d, children[i], &name) || !name) continue;
    if (title == name) found = children[i];
    XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// The launcher's start screen: its backdrop in the middle of the window.
inline bool shows_start_screen(Display* d, const std::string& title) {
  Window w = viewable_window(d, title);
  if (!w) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  XImage* img = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return std::abs(r - 0x12) <= 6 && std::abs(g - 0x16) <= 6 && std::abs(b - 0x24) <= 6;
}

// An X server and a session bus for the whole run.
class Session {
 public:
  Session() {
    // Windows come and go while the tree is walked; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    auto [xvfb, number] =
        spawn_reporting({"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, "-displayfd");
    xvfb_ = xvfb;
    if (xvfb_ > 0 && !number.empty()) display_ = ":" + number;
    auto [bus, address] =
        spawn_reporting({"dbus-daemon", "--session", "--nofork"}, "--print-address=");
    bus_ = bus;
    bus_address_ = address;
  }
  ~Session() {
    for (pid_t p : {xvfb_, bus_}) {
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
  }
  bool ok() const { return !display_.empty() && !bus_address_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_address_; }

 private:
  pid_t xvfb_ = -1, bus_ = -1;
  std::string display_, bus_address_;
};

// A private HOME with its own XDG folders, removed at the end.
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/brevanto-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  std::vector<std::string> env(const std::string& display, const std::string& bus) const {
    std::vector<std::string> out = {
        "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "DISPLAY=" + display,
        "DBUS_SESSION_BUS_ADDRESS=" + bus,
        "HOME=" + dir_.string(),
        "XDG_CONFIG_HOME=" + (dir_ / ".config").string(),
        "XDG_DATA_HOME=" + (dir_ / ".local/share").string(),
        "XDG_CACHE_HOME=" + (dir_ / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
        "WEBKIT_DISABLE_DMABUF_RENDERER=1",
    };
    // A sanitized build under the bench keeps the caller's sanitizer options.
    if (const char* asan = getenv("ASAN_OPTIONS"))
      out.push_back(std::string("ASAN_OPTIONS=") + asan);
    return out;
  }

 private:
  fs::path dir_;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bench
