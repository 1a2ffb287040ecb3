// Start-up of the launcher against a minimal GTK + WebKitGTK program of our
// own showing the same start document (ref_page_shell): time from process
// start to the first paint of the start screen, and the memory of the whole
// process tree (program plus WebKit web and network processes) as PSS.
// Runs in an X server and a session bus of its own; prints both figures
// and the ratios.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

struct Sample {
  double paint_ms = 0;
  double pss_mb = 0;
};

std::optional<Sample> measure(const std::vector<std::string>& args, const bench::Session& x) {
  bench::Home home;
  Display* d = XOpenDisplay(x.display().c_str());
  std::optional<Sample> out;
  const auto t0 = Clock::now();
  pid_t pid = bench::spawn(args, home.env(x.display(), x.bus()));
  if (d && pid > 0) {
    while (Clock::now() - t0 < 60s) {
      if (bench::shows_start_screen(d, "Minecraft Brevanto")) {
        Sample s;
        s.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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
  std::vector<double> ours_ms, ref_ms, ours_mb, ref_mb;
  const std::vector<std::string> ours = {BREVANTO_EXE};
  const std::vector<std::string> ref = {REF_EXE, PAGE_DIR};
  for (int i = 0; i < kRuns; ++i) {
    if (auto s = measure(ours, x)) {
      ours_ms.push_back(s->paint_ms);
      ours_mb.push_back(s->pss_mb);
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
  return 0;
}
