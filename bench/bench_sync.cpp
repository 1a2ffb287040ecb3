// The synchronisation run on loopback HTTPS, against the yardsticks a user
// would name, in one run:
// - a cold sync of 2,000 files / 1 GiB with `parallel` 8 against
//   `curl --parallel --parallel-max 8` fetching the same URLs from the same
//   server into a folder (curl hashes nothing): the ratio is curl's time
//   over ours, 1.0 or more is as fast as curl;
// - a no-op sync of 2,000 and of 20,000 files against one `stat` of each
//   file of the same tree: the ratio is our time over the walk's;
// - the run's peak memory (RSS) for a pack of 32 MiB and one of 1 GiB of
//   the same file count: it must not grow with the pack's bytes;
// - a Play click on an installed pack of 2,000 and of 20,000 files (and the
//   game's own few), up to the game's start: the whole launch with the
//   index, the session service and the pack's server on loopback and a fake
//   game, against the same `stat` walk of the pack's files.
// Each sync runs in a child process of its own (this program again), so
// its peak memory is its own; the server is a separate process too.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "launch_pipeline.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/pack_index.hpp"
#include "minecraft/sync_run.hpp"
#include "support/fake_app.hpp"
#include "support/fake_game.hpp"
#include "support/operator.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/test_pki.hpp"
#include "utils/fetchmanifest.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kHost = "dl.brevanto.test";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sync: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

class NullApp : public brevanto::AppHandle {
 public:
  brevanto::Status emit(std::string_view, std::string) override { return {}; }
  void window(brevanto::WindowOp) override {}
  void eval_script(std::string) override {}
  void exit(int) override {}
  bool has_main_window() const override { return false; }
  bool has_default_icon() const override { return false; }
};

// The child: one sync of `game` by the signed index in `index_file`, with
// the server at `port`; prints "<seconds> <peak RSS in KiB>".
int run_sync(const fs::path& game, const fs::path& index_file, const std::string& port) {
  ::setenv("BREVANTO_TEST_CONNECT_TO", ("127.0.0.1:" + port).c_str(), 1);
  std::ifstream in(index_file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto signed_index = brevanto::record::read<ms::SignedIndex>(text);
  if (!signed_index) die(signed_index.error());
  auto index = ms::parse_signed_index(*signed_index);
  if (!index) die(index.error());
  brevanto::launcher::tuning::apply({{"sync", {{"parallel", 8}}}});
  // In the launcher a sync follows the index fetch: libcurl and the
  // runtime's pools are up by then, so they are here too.
  (void)brevanto::utils::fetchmanifest::build_download_client();
  brevanto::rt::Runtime::get().submit_blocking([] {}).get();
  NullApp app;
  const auto t0 = Clock::now();
  auto st = ms::sync_v3(app, game, *index);
  const double secs = seconds_since(t0);
  if (!st) die(st.error());
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%.6f %ld\n", secs, ru.ru_maxrss);
  return 0;
}

// The child of a Play click: a home of its own with the launcher's
// settings, the operator on loopback with a pack of `files` files beside the
// game's own, a fake game; one launch installs the pack, then the best of
// three launches on the installed pack is timed, each up to the game's
// start. Prints "<seconds> <stat walk seconds>".
int run_play(std::size_t files) {
  namespace ls = brevanto::minecraft::launch_state;
  namespace gate = brevanto::minecraft::gate;
  using brevanto::test::Reply;
  brevanto::test::TempHome home;
  brevanto::test::Operator op;
  brevanto::test::FakePack pack{op};
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < files; ++i) {
    keys.push_back(fmt::format("mods/group-{:03}/file-{:05}.jar", i / 200, i));
    pack.file(keys.back(), fmt::format("content of file {}", i));
  }
  pack.publish();
  brevanto::test::FakeApp app;
  auto cfg = brevanto::launcher::config::UserConfig::defaults();
  cfg.username = "Steve_01";
  if (!brevanto::launcher::config::save_config(app, cfg)) die("config not saved");
  const fs::path game = cfg.get_absolute_game_dir(app);
  const fs::path rec = home.home() / "rec";
  brevanto::test::install_fake_game(game, rec);
  brevanto::test::write_file(rec / "mode", "0");
  const std::string gate_host(brevanto::deployment::kGateHost);
  op.route(gate_host, gate::kSessionPath, Reply::text("{}"));
  op.route(gate_host, gate::kRevokePath, Reply::text("{}"));

  brevanto::launch_pipeline::PipelineOptions options;
  options.fetch_release = [] { return std::nullopt; };
  options.sleep = [](std::chrono::milliseconds) { return true; };
  options.watch.session_end = [](const std::string&, std::optional<int>) {};
  options.watch.crash_report = [](const std::string&, const fs::path&, std::optional<int>) {};
  options.watch.revoke = [](const std::string&, const std::string&) -> brevanto::Status {
    return {};
  };
  options.heartbeat.sleep = [](std::chrono::milliseconds) { return false; };
  options.session_start = [](const std::string&) {};

  auto launch = [&] {
    const auto t0 = Clock::now();
    auto st = brevanto::launch_pipeline::execute_launch_pipeline(app, options);
    const double secs = seconds_since(t0);
    if (!st) die("launch failed: " + st.error());
    // The watcher ends the launch once the fake game has exited.
    while (ls::ACTIVE_MINECRAFT_PID.load() != 0 || ls::LAUNCH_IN_PROGRESS.load()) {
      ::usleep(1000);
    }
    return secs;
  };
  (void)launch();
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, launch());

  double walk = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    struct stat st {};
    for (const auto& key : keys) {
      if (::stat((game / key).c_str(), &st) != 0) die("stat failed");
    }
    walk = std::min(walk, seconds_since(t0));
  }
  std::printf("%.6f %.6f\n", best, walk);
  return 0;
}

struct Child {
  double seconds = 0;
  long rss_kib = 0;
};

std::string run_capture(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) die("popen failed");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) die("failed: " + command);
  return out;
}

Child child_sync(const std::string& self, const fs::path& game, const fs::path& index, int port) {
  auto out = run_capture(
      fmt::format("'{}' --sync '{}' '{}' {}", self, game.string(), index.string(), port));
  Child c;
  if (std::sscanf(out.c_str(), "%lf %ld", &c.seconds, &c.rss_kib) != 2) die("child said " + out);
  return c;
}

// A pack on the server's disk: `files` files of about `bytes_each`, content
// from a cheap generator, and its signed index next to it.
struct Pack {
  fs::path index_file;
  std::vector<std::string> keys;
  std::uint64_t bytes = 0;
};

Pack make_pack(const fs::path& server_root, const fs::path& index_file, const std::string& name,
               std::size_t files, std::size_t bytes_each) {
  Pack pack;
  pack.index_file = index_file;
  nlohmann::ordered_json doc = {{"schema", 3},
                                {"generated", 1767225600},
                                {"base_url", fmt::format("https://{}/{}/", kHost, name)},
                                {"managed_dirs", {"mods"}},
                                {"files", nlohmann::ordered_json::object()}};
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ files ^ bytes_each;
  std::string buf;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string key = fmt::format("mods/group-{:03}/file-{:05}.jar", i / 200, i);
    const std::size_t size = bytes_each / 2 + (i * 7919) % bytes_each;  // around bytes_each
    buf.resize(size);
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(buf.data() + k, &x, 8);
    }
    const fs::path path = server_root / name / key;
    fs::create_directories(path.parent_path());
    brevanto::test::write_file(path, buf);
    doc["files"][key] = {{"sha256", brevanto::digest::sha256_hex(buf)}, {"size", size}};
    pack.keys.push_back(key);
    pack.bytes += size;
  }
  auto signed_index = brevanto::test::sign_document(doc);
  brevanto::test::write_file(index_file, brevanto::record::write_compact(signed_index));
  return pack;
}

double stat_walk(const fs::path& game, const Pack& pack) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    struct stat st {};
    for (const auto& key : pack.keys) {
      if (::stat((game / key).c_str(), &st) != 0) die("stat failed");
    }
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

double curl_cold(const fs::path& dest, const Pack& pack, const std::string& name, int port,
                 const fs::path& work) {
  const fs::path config = work / (name + ".curl");
  {
    std::ofstream out(config);
    for (const auto& key : pack.keys) {
      out << "url = \"https://" << kHost << "/" << name << "/" << key << "\"\n";
      out << "output = \"" << (dest / key).string() << "\"\n";
    }
  }
  const auto t0 = Clock::now();
  run_capture(
      fmt::format("curl --parallel --parallel-max 8 --create-dirs --no-progress-meter -f --cacert "
                  "'{}' --connect-to "
                  "::127.0.0.1:{} "
                  "-K '{}'",
                  brevanto::test::test_pki().ca_file.string(), port, config.string()));
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--sync")
    return run_sync(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string_view(argv[1]) == "--play")
    return run_play(static_cast<std::size_t>(std::atoll(argv[2])));
  const std::string self = fs::canonical("/proc/self/exe");

  brevanto::test::TempDir work;
  const fs::path root = work / "server";
  std::fprintf(stderr, "bench_sync: making the packs...\n");
  const Pack big = make_pack(root, work / "big.json", "big", 2000, 512 * 1024);
  const Pack small = make_pack(root, work / "small.json", "small", 2000, 16 * 1024);
  const Pack many = make_pack(root, work / "many.json", "many", 20000, 1024);

  // The server, with its port on its first line.
  int to_server[2], from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) die("pipe");
  const pid_t server = ::fork();
  if (server == 0) {
    ::dup2(to_server[0], 0);
    ::dup2(from_server[1], 1);
    ::close(to_server[1]);
    ::close(from_server[0]);
    ::execl(SYNC_FILE_SERVER, SYNC_FILE_SERVER, root.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);
  char line[32] = {};
  if (::read(from_server[0], line, sizeof line - 1) <= 0) die("no server");
  const int port = std::atoi(line);

  std::fprintf(stderr, "bench_sync: cold runs...\n");
  double best_curl = 1e9, best_ours = 1e9;
  long rss_big = 0;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(work / "curl");
    fs::remove_all(work / "game");
    ::sync();
    best_curl = std::min(best_curl, curl_cold(work / "curl", big, "big", port, work.path()));
    ::sync();
    auto c = child_sync(self, work / "game", big.index_file, port);
    best_ours = std::min(best_ours, c.seconds);
    rss_big = std::max(rss_big, c.rss_kib);
  }
  const double noop_2k = child_sync(self, work / "game", big.index_file, port).seconds;
  const double walk_2k = stat_walk(work / "game", big);

  auto small_run = child_sync(self, work / "game-small", small.index_file, port);
  (void)child_sync(self, work / "game-many", many.index_file, port);
  double noop_20k = 1e9;
  for (int i = 0; i < 3; ++i) {
    noop_20k =
        std::min(noop_20k, child_sync(self, work / "game-many", many.index_file, port).seconds);
  }
  const double walk_20k = stat_walk(work / "game-many", many);

  ::close(to_server[1]);
  ::waitpid(server, nullptr, 0);

  std::fprintf(stderr, "bench_sync: Play clicks...\n");
  double play[2][2] = {};
  const std::size_t play_files[2] = {2000, 20000};
  for (int k = 0; k < 2; ++k) {
    auto out = run_capture(fmt::format("'{}' --play {}", self, play_files[k]));
    if (std::sscanf(out.c_str(), "%lf %lf", &play[k][0], &play[k][1]) != 2) die("play said " + out);
  }

  const double gib = static_cast<double>(big.bytes) / (1 << 30);
  std::printf(
      "cold sync, 2000 files / %.2f GiB, parallel 8: %.2f s, curl --parallel 8: %.2f s, "
      "ratio %.2f (curl / ours, aim >= 1.0)\n",
      gib, best_ours, best_curl, best_curl / best_ours);
  std::printf("no-op sync, 2000 files: %.1f ms, stat walk %.1f ms, ratio %.2f (aim <= 2)\n",
              noop_2k * 1e3, walk_2k * 1e3, noop_2k / walk_2k);
  std::printf("no-op sync, 20000 files: %.1f ms, stat walk %.1f ms, ratio %.2f (aim <= 2)\n",
              noop_20k * 1e3, walk_20k * 1e3, noop_20k / walk_20k);
  std::printf(
      "peak RSS of a cold sync: %.1f MiB for %.0f MiB, %.1f MiB for %.0f MiB, ratio %.2f "
      "(aim ~1: no growth with the bytes)\n",
      small_run.rss_kib / 1024.0, static_cast<double>(small.bytes) / (1 << 20), rss_big / 1024.0,
      static_cast<double>(big.bytes) / (1 << 20),
      static_cast<double>(rss_big) / static_cast<double>(small_run.rss_kib));
  for (int k = 0; k < 2; ++k) {
    std::printf(
        "Play click to the game's start, installed pack of %zu files: %.1f ms, stat walk %.1f ms, "
        "ratio %.2f\n",
        play_files[k], play[k][0] * 1e3, play[k][1] * 1e3, play[k][0] / play[k][1]);
  }
  return 0;
}
