// The launcher at rest: the release program left open on its main screen,
// ready to play, against the loopback operator, once at the live document's
// default refresh periods and once at the shortest it allows, first visible
// and then minimized. Prints each process's share of one core in both
// states and the least-squares growth of its private memory (Pss_Anon) per
// hour after the warm-up, with the goals beside them. Runs in an X server, a
// window manager and a session bus of its own.
//
// BENCH_IDLE_SECONDS sets the length of one run (default 600: half visible,
// half minimized); BENCH_IDLE_EXE runs another build of the program in its
// place, for a before-and-after (its build folder's test-pki/ must hold this
// build's, so that it trusts the operator). The machine may be busy with
// other work: CPU figures of a fraction of a percent are noisy, the memory
// slope less so.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "launcher/config.hpp"
#include "session.hpp"
#include "support/operator.hpp"
#include "support/test_keys.hpp"
// Last: the X headers define words such as Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "window/x11_image.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using brevanto::test::Operator;
using brevanto::test::Reply;

namespace {

const char* const kTitle = "Minecraft Brevanto";

struct Probe {
  std::string name;
  double cpu_s = 0;     // user + system time so far
  double anon_mib = 0;  // Pss_Anon
};

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

bool probe(pid_t pid, Probe& out) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Fields after the name: state is the first; utime and stime are 12 and 13.
  std::vector<std::string> f;
  while (rest >> field && f.size() < 14) f.push_back(field);
  if (f.size() < 14) return false;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.cpu_s = (std::stod(f[11]) + std::stod(f[12])) / tick;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0;
  while (smaps >> key) {
    if (key == "Pss_Anon:") {
      smaps >> kb;
      break;
    }
    smaps.ignore(1 << 12, '\n');
  }
  out.anon_mib = kb / 1024.0;
  out.name = comm_of(pid);
  return true;
}

// The C library's extra malloc arenas of a process: each is a heap of 64 MiB
// of address space, aligned to its size, of which the used part is
// read-write and the rest reserved.
int arenas(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  int n = 0;
  constexpr unsigned long kHeap = 64ul << 20;
  while (std::getline(in, line)) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    unsigned long offset = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx", &from, &to, perms, &offset) != 4) continue;
    // Anonymous (no path after the inode) and on a heap boundary.
    const bool anon = line.find('/') == std::string::npos && line.find('[') == std::string::npos;
    if (anon && from % kHeap == 0 && to - from <= kHeap && perms[0] == 'r' && perms[1] == 'w') ++n;
  }
  return n;
}

int threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "Threads:") {
      int n = 0;
      in >> n;
      return n;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// One look at every process of the tree.
struct Sample {
  double t_s = 0;
  std::map<pid_t, Probe> procs;
};

Sample sample(pid_t root, Clock::time_point t0) {
  Sample s;
  s.t_s = std::chrono::duration<double>(Clock::now() - t0).count();
  for (pid_t p : bench::tree(root)) {
    Probe pr;
    if (probe(p, pr)) s.procs[p] = pr;
  }
  return s;
}

// Least squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  if (x.size() < 3) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// A live document of the size the operator publishes: a few hundred page
// texts beside the timings, the streamer and the mirrors.
std::string live_document(bool shortest) {
  const std::string dl(brevanto::deployment::kDownloadHost);
  std::string timings = shortest ? R"("timings":{"live_refresh_min":2,"stream_check_sec":30,)"
                                   R"("server_status_sec":10,"news_refresh_sec":15,)"
                                   R"("ban_recheck_sec":15},)"
                                 : "";
  std::string top = shortest ? R"("top_refresh":60,)" : "";
  std::string ui;
  for (int i = 0; i < 400; ++i) {
    ui += fmt::format(R"({}"bench.text.{}":"Строка интерфейса номер {} для проверки размера")",
                      i ? "," : "", i, i);
  }
  return fmt::format(
      R"({{"revision":5,{}"ui":{{{}}},"features":{{{}"hosts":[{{"login":"brevanto_one",)"
      R"("name":"Один"}}]}},"mirrors":{{"top":["https://{}/stats/top.json"],)"
      R"("news":["https://{}/news-v6.json"]}}}})",
      timings, ui, top, dl, dl);
}

std::string news_document() {
  std::string cards;
  for (int i = 0; i < 20; ++i) {
    cards +=
        fmt::format(R"({}{{"id":"n{}","title":"Новость {}","text":"{}","date":"2026-12-{:02}"}})",
                    i ? "," : "", i, i, std::string(400, 'x'), 1 + i);
  }
  return fmt::format(R"({{"version":6,"cards":[{}]}})", cards);
}

void serve(Operator& op, bool shortest) {
  namespace d = brevanto::deployment;
  const std::string dl(d::kDownloadHost);
  const std::string live = live_document(shortest);
  auto json = [](std::string body) {
    Reply r = Reply::text(std::move(body));
    r.content_type = "application/json";
    return r;
  };
  op.route(dl, "/live.json", json(live));
  op.route(
      dl, "/live.json.sig",
      Reply::text(brevanto::test::signature_doc(brevanto::test::TestKey::ContentPrimary, live)));
  op.route(std::string(d::kGateHost), "/api/v1/server",
           json(R"({"state":"online","players":3,"max":40,"guard":true})"));
  op.route(std::string(d::kUptimeHost), "/twitch/uptime/brevanto_one",
           Reply::text("1 hour, 2 minutes"));
  op.route(dl, "/news-v6.json", json(news_document()));
  op.route(dl, "/stats/top.json", json(R"({"yesterday":[{"name":"Steve","score":9}]})"));
  op.route(std::string(d::kCodehostApiHost),
           fmt::format("/repos/{}/releases/latest", d::kCodehostRepo),
           json(R"({"tag_name":"v7.0.0","name":"7.0.0","assets":[]})"));
}

// A player who has answered the first start's questions: the launcher
// opens on its main screen, ready to play, with no dialog over it.
void settle(const bench::Home& home) {
  const auto dir = home.path() / ".config" / std::string(brevanto::launcher::config::kAppId);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json")
      << R"({"username":"Steve","memory_mb":4096,"memory_manual":false,"width":1280,)"
         R"("height":720,"game_dir":null,"fullscreen":false,"send_crash_reports":false,)"
         R"("security_notice_accepted":true,"shortcut_created":true})";
}

// What the window shows while it is measured, as bench-idle-<run>.png in
// the working folder.
void picture(Display* d, Window w, const std::string& run) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return;
  if (XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
    brevanto::test::x11::write_png("bench-idle-" + run + ".png", img);
    XDestroyImage(img);
  }
}

// The whole tree's figures for one phase, from its first and last sample.
struct Share {
  std::map<std::string, double> by_name;  // percent of one core
  double total = 0;
};

Share share(const Sample& a, const Sample& b) {
  Share s;
  const double wall = b.t_s - a.t_s;
  if (wall <= 0) return s;
  for (const auto& [pid, pb] : b.procs) {
    auto it = a.procs.find(pid);
    const double before = it == a.procs.end() ? 0 : it->second.cpu_s;
    const double pct = 100.0 * (pb.cpu_s - before) / wall;
    s.by_name[fmt::format("{} ({})", pb.name, pid)] += pct;
    s.total += pct;
  }
  return s;
}

// The program's viewable window; under the window manager it sits inside a
// frame of its own.
Window find_in(Display* d, Window parent, int depth) {
  Window root = 0, up = 0, *children = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::string(name) == kTitle) found = children[i];
      XFree(name);
    }
    if (!found && depth > 0) found = find_in(d, children[i], depth - 1);
  }
  if (children) XFree(children);
  return found;
}

std::size_t connections(const Operator& op) {
  std::set<int> ports;
  for (const auto& seen : op.requests()) ports.insert(seen.remote_port);
  return ports.size();
}

Window find_window(Display* d) {
  return find_in(d, DefaultRootWindow(d), 2);
}

bool run(const bench::Session& x, bool shortest, double seconds) {
  Operator op(std::chrono::seconds(120), 100000);  // keeps connections as a production server does
  serve(op, shortest);
  bench::Home home;
  settle(home);
  auto env = home.env(x.display(), x.bus());
  for (const char* name : {"BREVANTO_TEST_CONNECT_TO", "BREVANTO_TEST_CONNECT_TO_HTTP"}) {
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  Display* d = XOpenDisplay(x.display().c_str());
  if (!d) return false;
  const auto t0 = Clock::now();
  const char* exe = getenv("BENCH_IDLE_EXE");
  const pid_t pid = bench::spawn({exe && *exe ? exe : BREVANTO_EXE}, env);
  Window w = 0;
  while (pid > 0 && !w && Clock::now() - t0 < 90s) {
    w = find_window(d);
    std::this_thread::sleep_for(100ms);
  }
  if (!w) {
    std::printf("  the window did not appear\n");
    bench::end_tree(pid);
    XCloseDisplay(d);
    return false;
  }
  // The first minutes: start-up, the first fetches, caches filling.
  const double warm = std::min(120.0, seconds / 5);
  const double half = (seconds - warm) / 2;
  const auto step = std::chrono::duration<double>(std::clamp(seconds / 60, 1.0, 10.0));
  std::vector<Sample> samples;
  auto take_until = [&](double end_s) {
    while (std::chrono::duration<double>(Clock::now() - t0).count() < end_s) {
      std::this_thread::sleep_for(step);
      samples.push_back(sample(pid, t0));
    }
  };
  take_until(warm);
  picture(d, w, shortest ? "shortest" : "default");
  const Sample visible_from = sample(pid, t0);
  take_until(warm + half);
  const Sample visible_to = sample(pid, t0);
  XIconifyWindow(d, w, DefaultScreen(d));
  XFlush(d);
  for (auto until = Clock::now() + 10s; find_window(d) && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  const bool minimized = !find_window(d);
  // A moment for the page to hear of it before the phase counts.
  std::this_thread::sleep_for(2s);
  const Sample min_from = sample(pid, t0);
  take_until(warm + 2 * half + 2);
  const Sample min_to = sample(pid, t0);
  std::printf("  requests served by the operator: %zu in %.0f s over %zu connections\n",
              op.requests().size(), min_to.t_s, connections(op));
  std::printf("  the launcher process: %d threads, %d extra malloc arenas\n", threads(pid),
              arenas(pid));
  bench::end_tree(pid);
  XCloseDisplay(d);

  const Share vis = share(visible_from, visible_to);
  const Share mini = share(min_from, min_to);
  std::printf("  %-34s %10s %10s %14s %10s %10s\n", "process", "visible %", "minimized %",
              "Pss_Anon MiB/h", "visible", "minimized");
  // Per process: the samples after the warm-up, and those of each phase.
  struct Series {
    std::vector<double> t, mib, vt, vmib, mt, mmib;
    double last = 0;
  };
  std::map<std::string, Series> series;
  const double split = visible_to.t_s;
  for (const auto& s : samples) {
    if (s.t_s < warm) continue;
    for (const auto& [p, pr] : s.procs) {
      auto& x = series[fmt::format("{} ({})", pr.name, p)];
      x.t.push_back(s.t_s / 3600.0);
      x.mib.push_back(pr.anon_mib);
      (s.t_s <= split ? x.vt : x.mt).push_back(s.t_s / 3600.0);
      (s.t_s <= split ? x.vmib : x.mmib).push_back(pr.anon_mib);
      x.last = pr.anon_mib;
    }
  }
  double worst = 0;
  for (const auto& [key, x] : series) {
    const double mib_h = slope(x.t, x.mib);
    worst = std::max(worst, std::abs(mib_h));
    std::printf("  %-34s %10.2f %10.2f %+14.2f %+10.2f %+10.2f   (now %.1f MiB)\n", key.c_str(),
                vis.by_name.count(key) ? vis.by_name.at(key) : 0.0,
                mini.by_name.count(key) ? mini.by_name.at(key) : 0.0, mib_h, slope(x.vt, x.vmib),
                slope(x.mt, x.mmib), x.last);
  }
  std::printf("  %-34s %10.2f %10.2f\n", "whole tree", vis.total, mini.total);
  if (!minimized) std::printf("  (the window manager did not minimize the window)\n");
  if (!shortest) {
    std::printf("  goal visible <= 3 %%: ratio %.2f; minimized <= 0.5 %%: ratio %.2f\n",
                vis.total / 3.0, mini.total / 0.5);
  }
  std::printf("  goal memory within 5 MiB/h: worst %.2f MiB/h, ratio %.2f\n", worst, worst / 5.0);
  return true;
}

}  // namespace

int main() {
  double seconds = 600;
  if (const char* s = getenv("BENCH_IDLE_SECONDS"); s && *s) seconds = std::max(60.0, std::atof(s));
  bench::Session x;
  if (!x.ok()) {
    std::printf("bench_idle: no X server or session bus\n");
    return 1;
  }
  // Minimizing needs a window manager to honour it.
  const pid_t wm = bench::spawn({"openbox"}, {"DISPLAY=" + x.display(), "PATH=/usr/bin:/bin"});
  std::this_thread::sleep_for(1s);
  std::printf("bench_idle: %.0f s a run (a busy machine makes CPU figures noisy)\n", seconds);
  for (bool shortest : {false, true}) {
    std::printf("%s periods:\n", shortest ? "shortest" : "default");
    run(x, shortest, seconds);
  }
  bench::end_tree(wm);
  return 0;
}
