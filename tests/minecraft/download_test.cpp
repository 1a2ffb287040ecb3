/*
 * Downloads files from a test operator into a temporary folder and checks the digest, retries,
 * replacement of the destination, links on the way, the parallel limit, stopping and progress
 * events. get() sends one file through download_atomic; tests that need a job's own fields, such
 * as the cap, temporary or root, call download_all. Both use options_, whose pause hook notes the
 * wanted wait and does not sleep, so the retry tests end quickly. The progress tests use no
 * network and pass explicit time points.
 */
#include "minecraft/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "utils/fetchmanifest.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using brevanto::digest::sha256_hex;
using brevanto::test::FakeApp;
using brevanto::test::Operator;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::Seen;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr std::string_view kDl = "dl.brevanto.test";

// Directory order is unspecified, so the names are sorted for ElementsAre. The full list also
// shows a temporary left behind, whatever it is called.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : client_(brevanto::utils::fetchmanifest::build_download_client().value()) {
    // Replaces the wait between attempts and keeps what was asked for. Locked because transfers
    // may run on other threads.
    options_.pause = [this](std::chrono::milliseconds wanted) {
      std::lock_guard lock(mu_);
      pauses_.push_back(wanted);
      return 0ms;
    };
  }

  // Reads options_ at the time of the call, so a test changes them beforehand. The destination's
  // parent folders need not exist.
  brevanto::Result<ms::Downloaded> get(std::string_view path, const fs::path& dest,
                                       std::string_view sha256,
                                       ms::DownloadProgress* progress = nullptr) {
    return ms::download_atomic(client_, Operator::url(kDl, path), dest, sha256, progress, options_);
  }

  Operator op_;
  TempDir dir_;
  brevanto::http::Client client_;
  ms::DownloadOptions options_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(DownloadTest, PutsAVerifiedFileInPlace) {
  const std::string body(300000, 'x');
  op_.route(kDl, "/pack/a.jar", Reply::text(body));
  // An older file is already there, so this also covers replacement.
  write_file(dir_ / "mods/a.jar", "old");
  // Upper case and a trailing line feed are fine.
  std::string want = sha256_hex(body);
  std::transform(want.begin(), want.end(), want.begin(), ::toupper);
  auto got = get("/pack/a.jar", dir_ / "mods/a.jar", want + "\n");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(dir_ / "mods/a.jar"), body);
  // The result holds the digest as sha256_hex writes it, not the upper case text with a line feed
  // that was passed in.
  EXPECT_EQ(got->digest, sha256_hex(body));
  EXPECT_EQ(got->size, body.size());
  EXPECT_THAT(names(dir_ / "mods"), ElementsAre("a.jar"));

  // An empty body with the digest of empty input gives an empty file, in
  // a folder made on the way.
  op_.route(kDl, "/pack/empty", Reply::text(""));
  got = get("/pack/empty", dir_ / "new/deep/empty", sha256_hex(""));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::is_regular_file(dir_ / "new/deep/empty"));
  EXPECT_EQ(fs::file_size(dir_ / "new/deep/empty"), 0u);

  // A temporary name of the caller's choice, gone once the file is in place.
  ms::DownloadJob job{Operator::url(kDl, "/pack/a.jar"), dir_ / "java.tar.gz", sha256_hex(body)};
  job.temporary = dir_ / "java.tar.part";
  // A span over the one job; its result is the front of the results.
  auto results = ms::download_all(client_, std::span(&job, 1), options_, nullptr);
  ASSERT_TRUE(results.front()) << results.front().error();
  EXPECT_EQ(read_file(dir_ / "java.tar.gz"), body);
  EXPECT_FALSE(fs::exists(dir_ / "java.tar.part"));
}

TEST_F(DownloadTest, ThreeFailedAttemptsWaitTwoAndFourSeconds) {
  op_.route(kDl, "/pack/x", Reply::text("oops", 500));
  const auto started = std::chrono::steady_clock::now();
  auto got = get("/pack/x", dir_ / "x", sha256_hex("x"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "HTTP 500 Internal Server Error для " + Operator::url(kDl, "/pack/x"));
  EXPECT_EQ(op_.count(kDl, "/pack/x"), 3u);
  // Pauses lie only between attempts: 2000 ms after the first, 4000 ms after the second and none
  // after the third, which is the last.
  EXPECT_THAT(pauses_, ElementsAre(2000ms, 4000ms));
  // Injected, not slept: the pauses alone would take 6 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "x.tmp"));
}

TEST_F(DownloadTest, BadBodiesNeverReachTheDestination) {
  const std::string good(200000, 'g');
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::uint64_t> cap;
    std::string error_start;
  };
  // The connection ends after 1000 of the 200000 bytes, so this fails while reading and never gets
  // as far as the digest.
  Reply cut = Reply::text(good);
  cut.drop_after = 1000;
  Reply endless;
  endless.endless = true;
  // The "wrong" body has the right length, so only the digest can tell it apart. "longer" has
  // 200004 bytes against a cap of 200000 and fails in the read, not at the digest. "endless" has
  // no end of its own, so the cap is what stops it.
  std::vector<Case> cases = {
      {"truncated", cut, std::nullopt, "Чтение потока "},
      {"wrong", Reply::text(std::string(200000, 'w')), std::nullopt, "SHA-256 не совпал для "},
      {"longer", Reply::text(good + "more"), good.size(), "Чтение потока "},
      {"missing", Reply::text("no", 404), std::nullopt, "HTTP 404 Not Found для "},
      {"endless", endless, good.size(), "Чтение потока "},
  };
  options_.retries = 2;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A body longer than the cap fails even when its digest would be
    // checked only at the end.
    op_.route(kDl, "/pack/" + c.name, c.reply);
    const fs::path dest = dir_ / c.name;
    // Each case starts with a file in place, which has to survive the failed download unchanged.
    write_file(dest, "the good old file");
    ms::DownloadJob job{Operator::url(kDl, "/pack/" + c.name), dest, sha256_hex(good), c.cap};
    FakeApp app;
    ms::DownloadProgress progress(app, good.size());
    auto got = ms::download_all(client_, std::span(&job, 1), options_, &progress);
    ASSERT_FALSE(got.front());
    EXPECT_THAT(got.front().error(), StartsWith(c.error_start));
    EXPECT_EQ(read_file(dest), "the good old file");
    EXPECT_FALSE(fs::exists(dir_ / (c.name + ".tmp")));
    // Failed attempts leave nothing in the count, even for "wrong", where all 200000 bytes arrived
    // before the digest failed.
    EXPECT_EQ(progress.downloaded(), 0u);
  }
}

TEST_F(DownloadTest, RetryCountsTheFileOnce) {
  const std::string good(100000, 'g');
  std::atomic<int> calls{0};
  op_.route(kDl, "/pack/flaky", [&](const Seen&) {
    // The first body has the right length but the wrong digest, so a whole transfer is thrown away
    // before the second succeeds.
    return Reply::text(calls++ == 0 ? std::string(100000, 'b') : good);
  });
  FakeApp app;
  ms::DownloadProgress progress(app, good.size());
  auto got = get("/pack/flaky", dir_ / "flaky", sha256_hex(good), &progress);
  ASSERT_TRUE(got) << got.error();
  // 100000, not the 200000 bytes that crossed the wire: the first attempt's bytes do not stay in
  // the total.
  EXPECT_EQ(progress.downloaded(), good.size());
  EXPECT_THAT(pauses_, ElementsAre(2000ms));
}

TEST_F(DownloadTest, AFolderAtTheDestinationFailsWithoutRetry) {
  op_.route(kDl, "/pack/f", Reply::text("f"));
  // A file cannot be renamed over a folder, and another attempt would meet the same folder, so one
  // request is all that is made.
  fs::create_directories(dir_ / "f" / "inside");
  auto got = get("/pack/f", dir_ / "f", sha256_hex("f"));
  ASSERT_FALSE(got);
  // The temporary kept by a failed rename is the download's own.
  EXPECT_THAT(got.error(), StartsWith("Переименование " + (dir_ / "f.").string()));
  // Together with the check above this fixes the temporary's name to begin with "f." and end in
  // ".tmp", and leaves the middle open.
  EXPECT_THAT(got.error(), HasSubstr(".tmp -> " + (dir_ / "f").string() + ": "));
  EXPECT_EQ(op_.count(kDl, "/pack/f"), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "f" / "inside"));

  // A parent that cannot be made fails before any request.
  write_file(dir_ / "plain", "a file");
  got = get("/pack/f", dir_ / "plain" / "sub" / "f", sha256_hex("f"));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("mkdir " + (dir_ / "plain" / "sub").string() + ": "));
  // Still the one request from the first half of the test.
  EXPECT_EQ(op_.count(kDl, "/pack/f"), 1u);
}

TEST_F(DownloadTest, NeverMoreThanParallelTransfers) {
  std::atomic<int> now{0}, most{0};
  op_.route(kDl, "/pack/slow", [&](const Seen&) {
    // The number of requests in progress, this one included.
    int n = ++now;
    int seen = most.load();
    // Raises most to n unless another thread has already stored as much. A failed exchange reloads
    // seen: with n = 3 and seen = 1, if another thread stores 2 first, seen becomes 2 and the next
    // try stores 3.
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    // Holds the request open long enough for others to overlap it if the client sends them.
    std::this_thread::sleep_for(100ms);
    // Lowered before the reply goes out, so the request that follows this one is not counted
    // beside it. Otherwise a limit of 1 could appear as 2.
    --now;
    return Reply::text("s");
  });
  for (std::size_t parallel : {1u, 3u}) {
    most = 0;
    std::vector<ms::DownloadJob> jobs;
    for (int i = 0; i < 12; ++i) {
      // The address is shared but each job has its own destination, so the jobs do not meet on
      // disk.
      jobs.push_back({Operator::url(kDl, "/pack/slow"), dir_ / std::to_string(i), sha256_hex("s")});
    }
    options_.parallel = parallel;
    std::vector<std::size_t> started;
    options_.on_start = [&](std::size_t i) { started.push_back(i); };
    auto results = ms::download_all(client_, jobs, options_, nullptr);
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    EXPECT_LE(most.load(), static_cast<int>(parallel)) << parallel;
    // The transfers do overlap when they may.
    if (parallel > 1) {
      // Two is enough to prove an overlap; a busy machine may not bring all three together.
      EXPECT_GE(most.load(), 2);
    }
    EXPECT_EQ(started.size(), jobs.size());
    // Jobs are started in the order of the list, even where they run side by side.
    EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
  }
}

TEST_F(DownloadTest, AStopEndsTheDownloads) {
  Reply hang;
  hang.never_answer = true;
  op_.route(kDl, "/pack/hang", hang);
  std::stop_source stop;
  // The token has to be in the options before get() is called, since get() blocks until the stop
  // arrives.
  options_.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto got = get("/pack/hang", dir_ / "hang", sha256_hex("h"));
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(got);
  // A stop has a fixed text of its own, so it can be told from a network error.
  EXPECT_EQ(got.error(), ms::kDownloadStoppedText);
  EXPECT_FALSE(fs::exists(dir_ / "hang.tmp"));
}

TEST(DownloadProgressTest, ThrottlesAndFillsTheEvent) {
  using Clock = ms::DownloadProgress::Clock;
  FakeApp app;
  const auto t0 = Clock::now();
  // The start time counts as the last event for the throttle, so the first event also has to wait
  // its turn.
  ms::DownloadProgress p(app, 4 * 1048576, t0);
  p.add(1048576, t0 + 150ms);  // within 200 ms of the start: no event
  EXPECT_TRUE(app.events().empty());
  p.add(1048576, t0 + 200ms);  // 200 ms is not yet more than 200
  EXPECT_TRUE(app.events().empty());
  p.set_stage("Загрузка файлов...");
  // The event covers the two silent adds as well: 3 MiB in the second since t0 gives 3.0 MiB/s,
  // and 40 + 50 * 3/4 = 77.5 becomes 77.
  p.add(1048576, t0 + 1000ms);
  ASSERT_EQ(app.events().size(), 1u);
  auto e = json::parse(app.events()[0].payload);
  EXPECT_EQ(app.events()[0].name, "launch-status");
  EXPECT_EQ(e["status"], "Загрузка файлов...");
  EXPECT_EQ(e["progress"], 77);  // 3/4 of the way from 40 to 90, truncated
  EXPECT_DOUBLE_EQ(e["speed_mb_s"].get<double>(), 3.0);
  EXPECT_EQ(e["eta_seconds"], 0);  // 1 MiB left at 3 MiB/s: 0.33 s
  EXPECT_DOUBLE_EQ(e["downloaded_mb"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(e["total_mb"].get<double>(), 4.0);
  // The key is left out, not sent as null, until a current file is set.
  EXPECT_FALSE(e.contains("current_file"));

  p.set_current_file("mod.jar");
  p.add(10, t0 + 1150ms);  // 150 ms after the last event
  EXPECT_EQ(app.events().size(), 1u);
  p.add(10, t0 + 1250ms);
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(json::parse(app.events()[1].payload)["current_file"], "mod.jar");

  // A status goes out at once, whatever the throttle says. It keeps the percentage reached, since
  // 20 more bytes do not move 77, and gives the speed as 0.
  p.emit_status("Очистка устаревших файлов...");
  e = json::parse(app.events().back().payload);
  EXPECT_EQ(e["status"], "Очистка устаревших файлов...");
  EXPECT_EQ(e["progress"], 77);
  EXPECT_EQ(e["speed_mb_s"], 0.0);
}

TEST(DownloadProgressTest, EmptyTotal) {
  using Clock = ms::DownloadProgress::Clock;
  FakeApp app;
  const auto t0 = Clock::now();
  ms::DownloadProgress p(app, 0, t0);
  // With a total of 0 there is no fraction to work out: the bar stays at its lower end, 40, while
  // nothing has arrived.
  p.emit_status("x");
  p.add(5, t0 + 300ms);
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(json::parse(app.events()[0].payload)["progress"], 40);
  // Five bytes against a total of 0 put the bar at its upper end, 90, and not beyond.
  EXPECT_EQ(json::parse(app.events()[1].payload)["progress"], 90);
}

}  // namespace

TEST_F(DownloadTest, ALinkOnTheWayFromTheRootFailsBeforeAnyRequest) {
  op_.route(kDl, "/pack/a.jar", Reply::text("pack file"));
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "deep");
  write_file(outside / "a.jar", "the user's own file");
  write_file(outside / "deep/a.jar", "another of theirs");
  // Compared again after each case, to show that nothing behind the links was changed, added or
  // removed.
  const auto before = brevanto::test::tree_digests(outside);
  const fs::path game = dir_ / "game";
  fs::create_directories(game / "config");
  fs::create_directory_symlink(outside, game / "mods");
  fs::create_directory_symlink(outside, game / "config" / "linked");

  struct Case {
    std::string rel;     // the destination below the game folder
    std::string linked;  // the folder on the way that is a link
  } cases[] = {
      {"mods/a.jar", "mods"},
      {"mods/deep/a.jar", "mods"},
      {"config/linked/deep/a.jar", "config/linked"},
  };
  // In the second and third cases the link is not the file's direct parent: "deep" is a plain
  // folder inside the linked one. Looking at the last folder alone would miss it, so each folder
  // below the root has to be looked at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    ms::DownloadJob job{Operator::url(kDl, "/pack/a.jar"), game / c.rel, sha256_hex("pack file")};
    // The search for links begins below this folder.
    job.root = game;
    auto got = ms::download_all(client_, std::span(&job, 1), options_, nullptr);
    ASSERT_FALSE(got.front());
    // The error names the folder that was wanted and then the link that was met: for
    // mods/deep/a.jar these are game/mods/deep and game/mods.
    EXPECT_EQ(got.front().error(), "mkdir " + (game / c.rel).parent_path().string() + ": " +
                                       (game / c.linked).string() +
                                       " — символическая ссылка, запись через неё запрещена");
    EXPECT_EQ(op_.count(kDl, "/pack/a.jar"), 0u);
    EXPECT_EQ(brevanto::test::tree_digests(outside), before);
  }

  // The game folder itself may be reached through a link; below it, plain
  // folders are made as needed.
  fs::create_directory_symlink(game, dir_ / "game-link");
  ms::DownloadJob job{Operator::url(kDl, "/pack/a.jar"), dir_ / "game-link" / "config/new/a.jar",
                      sha256_hex("pack file")};
  job.root = dir_ / "game-link";
  auto got = ms::download_all(client_, std::span(&job, 1), options_, nullptr);
  ASSERT_TRUE(got.front()) << got.front().error();
  // Read by the real path, which shows that the write through game-link landed in the same folder.
  EXPECT_EQ(read_file(game / "config/new/a.jar"), "pack file");
  EXPECT_EQ(brevanto::test::tree_digests(outside), before);
}

TEST_F(DownloadTest, KeysThatDifferByATmpEndingNeverShareATemporary) {
  // A neighbour named like the other's temporary is left alone.
  op_.route(kDl, "/pack/x", Reply::text("x body"));
  // This is the name a plain "destination plus .tmp" scheme would pick for x, and so would
  // overwrite.
  write_file(dir_ / "x.tmp", "the key x.tmp, up to date");
  auto got = get("/pack/x", dir_ / "x", sha256_hex("x body"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(dir_ / "x"), "x body");
  EXPECT_EQ(read_file(dir_ / "x.tmp"), "the key x.tmp, up to date");

  // Both at once, the one named first slower: each ends up with its own body.
  Reply slow = Reply::text("slow x");
  // Keeps y in transfer while y.tmp is finished and put in place, the moment at which a shared
  // name would mix the two.
  slow.delay = 500ms;
  op_.route(kDl, "/pack/y", slow);
  op_.route(kDl, "/pack/y.tmp", Reply::text("quick y.tmp"));
  std::vector<ms::DownloadJob> jobs{
      {Operator::url(kDl, "/pack/y"), dir_ / "y", sha256_hex("slow x")},
      {Operator::url(kDl, "/pack/y.tmp"), dir_ / "y.tmp", sha256_hex("quick y.tmp")}};
  // With one transfer at a time the two would never overlap.
  options_.parallel = 2;
  auto results = ms::download_all(client_, jobs, options_, nullptr);
  for (const auto& r : results) ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir_ / "y"), "slow x");
  EXPECT_EQ(read_file(dir_ / "y.tmp"), "quick y.tmp");
  // Just the four destinations: no temporary of any name is left.
  EXPECT_THAT(names(dir_.path()), ElementsAre("x", "x.tmp", "y", "y.tmp"));
}
