// Start-up of the launcher against a minimal GTK + WebKitGTK program of our
// own showing the same start document (ref_page_shell): time from process
// start to the first paint (start screen or page), and the memory of the
// whole process tree (program plus WebKit web and network processes) as PSS.
// Also the time to the page root's first paint (the shell drawn over the
// start screen) against a goal of about one second, and the compressed size
// of the page's script and stylesheet against a goal of 120 KB.
// Runs in an X server and a session bus of its own; prints the figures
// and the ratios.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr auto kSettle = 1500ms;  // after the first paint, before memory is read

long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

enum class Paint { Blank, StartScreen, Shell };

Paint classify(unsigned long centre, unsigned long nav) {
  auto rgb = [](unsigned long p) {
    return std::array<int, 3>{int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
  };
  auto c = rgb(centre);
  if (std::abs(c[0] - 0x12) <= 6 && std::abs(c[1] - 0x16) <= 6 && std::abs(c[2] - 0x24) <= 6)
    return Paint::StartScreen;
  // The page's active navigation entry: a light grey glass over the dark sidebar.
  auto n = rgb(nav);
  bool grey = std::abs(n[0] - n[2]) < 20 && std::abs(n[0] - n[1]) < 12;
  if (grey && n[0] >= 0x26 && n[0] <= 0x70) return Paint::Shell;
  return Paint::Blank;
}

// What the window named `title` shows now.
Paint painted(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  Paint seen = Paint::Blank;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return seen;
  for (unsigned i = 0; i < n && seen == Paint::Blank; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (!XFetchName(d, children[i], &name) || !name) continue;
    bool match = title == name;
    XFree(name);
    if (!match) continue;
    XImage* img = XGetImage(d, children[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) continue;
    seen = classify(XGetPixel(img, a.width / 2, a.height / 2), XGetPixel(img, 16, 79));
    XDestroyImage(img);
  }
  if (children) XFree(children);
  return seen;
}

// The deflate size of the page's script and stylesheet (gzip adds 18 bytes a file).
double page_gzip_kb() {
  double total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(PAGE_DIR) / "assets", ec)) {
    const auto ext = e.path().extension();
    if (ext != ".js" && ext != ".css") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    uLongf size = compressBound(raw.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 9);
    total += static_cast<double>(size) + 18;
  }
  return total / 1024.0;
}

struct Sample {
  double paint_ms = 0;
  double pss_mb = 0;
  double root_ms = 0;  // the page root's first paint; 0 when it never came
};

std::optional<Sample> measure(const std::vector<std::string>& args, const bench::Session& x) {
  bench::Home home;
  Display* d = XOpenDisplay(x.display().c_str());
  std::optional<Sample> out;
  const auto t0 = Clock::now();
  pid_t pid = bench::spawn(args, home.env(x.display(), x.bus()));
  if (d && pid > 0) {
    auto since = [&] {
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    while (Clock::now() - t0 < 60s) {
      Paint p = painted(d, "Minecraft Brevanto");
      if (p != Paint::Blank) {
        Sample s;
        s.paint_ms = since();
        // The root follows the start screen within a few seconds, or never
        // (the reference shows the start document only).
        for (auto until = Clock::now() + 5s; p != Paint::Shell && Clock::now() < until;
             p = painted(d, "Minecraft Brevanto")) {
          std::this_thread::sleep_for(2ms);
        }
        if (p == Paint::Shell) s.root_ms = since();
        std::this_thread::sleep_for(kSettle);
        long kb = 0;
        for (pid_t p : bench::tree(pid)) kb += pss_kb(p);
        s.pss_mb = kb / 1024.0;
        out = s;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  bench::end_tree(pid);
  if (d) XCloseDisplay(d);
  return out;
}

}  // namespace

int main() {
  bench::Session x;
  if (!x.ok()) {
    std::fprintf(stderr, "bench_startup: Xvfb or the session bus did not start\n");
    return 1;
  }
  std::vector<double> ours_ms, ref_ms, ours_mb, ref_mb, root_ms;
  const std::vector<std::string> ours = {BREVANTO_EXE};
  const std::vector<std::string> ref = {REF_EXE, PAGE_DIR};
  for (int i = 0; i < kRuns; ++i) {
    if (auto s = measure(ours, x)) {
      ours_ms.push_back(s->paint_ms);
      ours_mb.push_back(s->pss_mb);
      if (s->root_ms > 0) root_ms.push_back(s->root_ms);
    }
    if (auto s = measure(ref, x)) {
      ref_ms.push_back(s->paint_ms);
      ref_mb.push_back(s->pss_mb);
    }
  }
  if (ours_ms.empty() || ref_ms.empty()) {
    std::fprintf(stderr, "bench_startup: no start screen appeared (%zu/%zu runs)\n", ours_ms.size(),
                 ref_ms.size());
    return 1;
  }
  using bench::median;
  std::printf("startup (median of %d runs, X server and session bus of its own)\n", kRuns);
  std::printf("  first paint   launcher %7.1f ms   reference %7.1f ms   ratio %.2f\n",
              median(ours_ms), median(ref_ms), median(ours_ms) / median(ref_ms));
  std::printf("  tree PSS      launcher %7.1f MB   reference %7.1f MB   ratio %.2f\n",
              median(ours_mb), median(ref_mb), median(ours_mb) / median(ref_mb));
  if (root_ms.empty()) {
    std::printf("  page root     no first paint of the page root seen\n");
  } else {
    std::printf("  page root     launcher %7.1f ms   goal      %7.1f ms   ratio %.2f\n",
                median(root_ms), 1000.0, median(root_ms) / 1000.0);
  }
  const double kb = page_gzip_kb();
  std::printf("  page size     JS+CSS gzip %.1f KB   goal 120.0 KB   ratio %.2f\n", kb, kb / 120.0);
  return 0;
}
