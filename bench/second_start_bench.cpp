// A second start of the launcher while one runs: time from the second
// process's start to its exit after it has handed over to the first, with
// the session bus and without one (the run-time folder's lock and socket),
// against the least GtkApplication that hands over through the bus
// (ref_instance). Runs in an X server and a session bus of its own; prints
// the medians and the ratios.
#include <X11/Xlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 10;

struct Figures {
  std::vector<double> ms;
  int failed = 0;  // second starts that did not end with 0
};

// Starts the first instance, waits for its window, then times kRuns second
// starts one after the other.
std::optional<Figures> measure(const std::string& exe, const std::string& title,
                               const bench::Session& x, const std::string& bus) {
  bench::Home home;
  const auto env = home.env(x.display(), bus);
  Display* d = XOpenDisplay(x.display().c_str());
  if (!d) return std::nullopt;
  std::optional<Figures> out;
  pid_t first = bench::spawn({exe}, env);
  const auto t0 = Clock::now();
  bool shown = false;
  while (first > 0 && !shown && Clock::now() - t0 < 60s) {
    shown = bench::viewable_window(d, title) != 0;
    if (!shown) std::this_thread::sleep_for(10ms);
  }
  if (shown) {
    // The first instance settles (its page, its bus name) before the clock runs.
    std::this_thread::sleep_for(2s);
    Figures f;
    for (int i = 0; i < kRuns; ++i) {
      const auto began = Clock::now();
      pid_t second = bench::spawn({exe}, env);
      int status = -1;
      if (second > 0) waitpid(second, &status, 0);
      f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++f.failed;
    }
    out = f;
  }
  bench::end_tree(first);
  XCloseDisplay(d);
  return out;
}

}  // namespace

int main() {
  bench::Session x;
  if (!x.ok()) {
    std::fprintf(stderr, "bench_second_start: Xvfb or the session bus did not start\n");
    return 1;
  }
  const std::string no_bus = "unix:path=/nonexistent/bus";
  auto ref = measure(REF_EXE, "Brevanto reference", x, x.bus());
  auto with_bus = measure(BREVANTO_EXE, "Minecraft Brevanto", x, x.bus());
  auto without_bus = measure(BREVANTO_EXE, "Minecraft Brevanto", x, no_bus);
  if (!ref || !with_bus || !without_bus) {
    std::fprintf(stderr, "bench_second_start: a first instance showed no window\n");
    return 1;
  }
  using bench::median;
  const double base = median(ref->ms);
  std::printf("second start (median of %d, X server and session bus of its own)\n", kRuns);
  std::printf("  reference, bus      %7.1f ms\n", base);
  std::printf("  launcher, bus       %7.1f ms   ratio %.2f\n", median(with_bus->ms),
              median(with_bus->ms) / base);
  std::printf("  launcher, no bus    %7.1f ms   ratio %.2f\n", median(without_bus->ms),
              median(without_bus->ms) / base);
  const int failed = ref->failed + with_bus->failed + without_bus->failed;
  if (failed > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench_second_start: %d second starts did not end with 0\n", failed);
    return 1;
  }
  return 0;
}
