/*
 * Runs whole syncs of a signed pack index between a loopback operator and a temporary game folder,
 * then checks the disk, the request counts, the events and the log. A test fills a pack, which
 * keeps index entry, served reply and expected content in step, takes a parsed index from it and
 * passes that to the sync with the fixture's hooks. A reply routed on the operator after the pack
 * has set its own replaces the good one, which is how failures, stalls and hangs are staged. An
 * index is a snapshot, so later changes to the pack do not reach it.
 */
#include "minecraft/sync_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/log.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/download.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/hash_cache.hpp"
#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixture.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
namespace blog = brevanto::log;
namespace tuning = brevanto::launcher::tuning;
using brevanto::digest::sha256_hex;
using brevanto::test::FakeApp;
using brevanto::test::make_zip;
using brevanto::test::Operator;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::Seen;
using brevanto::test::sign_document;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

constexpr std::string_view kDl = "dl.brevanto.test";

// A pack published on the loopback operator: about 200 files in mods and
// config, two archives, and a signed index over them.
class Pack {
 public:
  // With the default count, 190 mods, 10 config files and the user-owned keys.toml make 201 listed
  // files, the number the first sync must report in its log.
  explicit Pack(Operator& op, int mods = 190) : op_(op) {
    doc_ = {{"schema", 3},
            {"generated", 1767225600},
            {"base_url", Operator::url(kDl, "/pack/")},
            {"managed_dirs", {"mods", "config", "saves"}},
            {"user_owned", {"config/mymod/"}},
            {"files", json::object()},
            {"archives", json::object()}};
    for (int i = 0; i < mods; ++i) {
      // The size grows with the number, so no two mods share a digest although the letters repeat
      // after 26: mod 27 is 1999 bytes of 'b', mod 1 is 1037.
      file(fmt::format("mods/mod-{:03}.jar", i), std::string(1000 + i * 37, char('a' + i % 26)));
    }
    for (int i = 0; i < 10; ++i) file(fmt::format("config/c{}.toml", i), fmt::format("c = {}", i));
    file("config/mymod/keys.toml", "keys = default");
    archive("packs/base.zip", "", make_zip({{"defaultconfigs/base.toml", "base"}}));
    archive("shaders.zip", "shaderpacks",
            make_zip({{"pack/shader.txt", "shader"}, {"pack/sub/", ""}}));
  }

  // Digest, size and reply are taken from the same bytes, and the string is moved away only after
  // all of them have read it. Calling it again with the same key replaces all three records.
  void file(const std::string& key, std::string content) {
    doc_["files"][key] = {{"sha256", sha256_hex(content)}, {"size", content.size()}};
    op_.route(kDl, "/pack/" + key, Reply::text(content));
    contents_[key] = std::move(content);
  }
  // Archives are not added to contents_, so expect_installed does not look at them; a test has to
  // check the unpacked files itself.
  void archive(const std::string& name, const std::string& extract_to, std::string bytes) {
    doc_["archives"][name] = {
        {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}, {"extract_to", extract_to}};
    op_.route(kDl, "/pack/" + name, Reply::text(bytes));
  }

  // Signs the document as it stands at the call, so entries must be added before it. EXPECT is
  // used because the ASSERT macros return without a value and do not compile in a function that
  // returns one.
  ms::IndexV3 index() const {
    auto parsed = ms::parse_signed_index(sign_document(doc_));
    EXPECT_TRUE(parsed) << parsed.error();
    return std::move(parsed).value();
  }
  const std::map<std::string, std::string>& contents() const { return contents_; }
  json& doc() { return doc_; }

 private:
  Operator& op_;
  json doc_;
  std::map<std::string, std::string> contents_;
};

class SyncRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::CURRENT.test_reset();
    // Waits are recorded and answered with 0ms, so retries need not slow the tests. The lock is
    // there because downloads may run in parallel and the hook can then be called from several
    // threads.
    hooks_.pause = [this](std::chrono::milliseconds wanted) {
      std::lock_guard lock(mu_);
      pauses_.push_back(wanted);
      return 0ms;
    };
    hooks_.removal_pause = 0ms;
    // Keeps the lines of the sync's own log target. Any level other than Warn is written down as
    // INFO.
    blog::set_capture([this](blog::Level level, std::string_view target, std::string_view msg) {
      if (target != "Brevanto::minecraft::sync") return;
      std::lock_guard lock(mu_);
      logged_.push_back(fmt::format("{} {}", level == blog::Level::Warn ? "WARN" : "INFO", msg));
    });
  }
  // The capture refers to this fixture and must be gone before its members are. The tuning is
  // global, so a changed "parallel" would otherwise leak into the next test.
  void TearDown() override {
    blog::set_capture(nullptr);
    tuning::CURRENT.test_reset();
  }

  brevanto::Status sync(const ms::IndexV3& index) {
    return ms::sync_v3(app_, game_, index, hooks_);
  }
  // Hands over the lines gathered since the last call and empties the list. The flush comes before
  // the lock, since the capture takes the same mutex and could not deliver a pending line while it
  // is held here.
  std::vector<std::string> logged() {
    blog::flush();
    std::lock_guard lock(mu_);
    return std::exchange(logged_, {});
  }
  std::size_t gets() const { return op_.requests().size(); }

  // Skips keys.toml, which belongs to the user once present and may rightly differ from the pack.
  // Digests are compared so that a mismatch prints two short strings, not whole files.
  void expect_installed(const Pack& pack) {
    for (const auto& [key, content] : pack.contents()) {
      if (key == "config/mymod/keys.toml") continue;
      EXPECT_EQ(sha256_hex(read_file(game_ / key)), sha256_hex(content)) << key;
    }
  }

  Operator op_;
  TempDir dir_;
  // Built from dir_, so it must be declared after it. The folder itself is not created here; a
  // first sync starts without it unless the test makes it.
  fs::path game_ = dir_ / "game";
  FakeApp app_;
  ms::SyncHooks hooks_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<std::string> logged_;
};

TEST_F(SyncRunTest, SyncsAnEmptyFolderThenDoesNothingThenRepairs) {
  Pack pack(op_);
  const ms::IndexV3 index = pack.index();

  auto st = sync(index);
  ASSERT_TRUE(st) << st.error();
  expect_installed(pack);
  EXPECT_EQ(read_file(game_ / "defaultconfigs/base.toml"), "base");
  EXPECT_EQ(read_file(game_ / "shaderpacks/pack/shader.txt"), "shader");
  EXPECT_TRUE(fs::is_directory(game_ / "shaderpacks/pack/sub"));
  EXPECT_FALSE(fs::exists(game_ / ".dl_base.zip"));
  EXPECT_EQ(ms::load_archive_markers(game_).size(), 2u);
  EXPECT_EQ(ms::HashCache::load(game_).entries.size(), pack.contents().size());
  // The archive came from base_url + its name.
  EXPECT_EQ(op_.count(kDl, "/pack/packs/base.zip"), 1u);
  auto events = app_.events();
  ASSERT_FALSE(events.empty());
  auto first = json::parse(events.front().payload);
  EXPECT_EQ(first, json({{"status", "Сверка файлов с сервером..."}, {"progress", 56}}));
  EXPECT_THAT(logged(),
              Contains(StartsWith("INFO V3 delta-sync: 201 скачать, 0 удалить, 2 архивов, ")));

  // The rerun asks nothing and reads no file content.
  const auto requests = gets();
  const auto reads = ms::testing::content_reads();
  const auto events_before = app_.events().size();
  st = sync(index);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(gets(), requests);
  EXPECT_EQ(ms::testing::content_reads(), reads);
  EXPECT_EQ(app_.events().size(), events_before + 1);

  // Damage: a corrupt, a missing and a stale file; protected and user
  // files of the player.
  write_file(game_ / "mods/mod-007.jar", "corrupt");
  fs::remove(game_ / "mods/mod-100.jar");
  write_file(game_ / "mods/stale.jar", "stale");
  write_file(game_ / "mods/leftover.jar.tmp", "half");
  write_file(game_ / "config/mymod/keys.toml", "keys = mine");
  fs::create_directories(game_ / "saves/world");
  write_file(game_ / "saves/world/level.dat", "my world");
  st = sync(index);
  ASSERT_TRUE(st) << st.error();
  // One request each for mod-007 and mod-100. Stale files are removed without asking the server,
  // and the changed keys.toml is not fetched because it is user-owned and present.
  EXPECT_EQ(gets(), requests + 2);
  expect_installed(pack);
  EXPECT_FALSE(fs::exists(game_ / "mods/stale.jar"));
  EXPECT_FALSE(fs::exists(game_ / "mods/leftover.jar.tmp"));
  EXPECT_EQ(read_file(game_ / "config/mymod/keys.toml"), "keys = mine");
  EXPECT_EQ(read_file(game_ / "saves/world/level.dat"), "my world");
}

TEST_F(SyncRunTest, NeverMoreThanParallelTransfers) {
  Pack pack(op_, 40);
  std::atomic<int> now{0}, most{0};
  for (int i = 0; i < 24; ++i) {
    const std::string key = fmt::format("mods/slow-{:02}.jar", i);
    pack.file(key, "slow " + key);
    // Replaces the plain reply that file() has just routed. The key is captured by copy because
    // the handler runs long after this loop step has ended.
    op_.route(kDl, "/pack/" + key, [&, key](const Seen&) {
      int n = ++now;
      int seen = most.load();
      // Raises the maximum to n unless another thread has stored a larger one. A failed exchange
      // reloads seen, so the comparison is made again with the fresh value.
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      // Holds the transfer open long enough for others to overlap with it; instant replies could
      // hide a limit that is not kept.
      std::this_thread::sleep_for(60ms);
      --now;
      return Reply::text("slow " + key);
    });
  }
  const ms::IndexV3 index = pack.index();
  tuning::apply({{"sync", {{"parallel", 1}}}});
  auto st = sync(index);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(most.load(), 1);

  // Removes the files together with the markers and the hash cache, so that the second run has
  // everything to fetch again.
  fs::remove_all(game_);
  most = 0;
  tuning::apply({{"sync", {{"parallel", 4}}}});
  st = sync(index);
  ASSERT_TRUE(st) << st.error();
  EXPECT_LE(most.load(), 4);
  // The lower bound shows that the new setting took effect. Exactly 4 is not demanded, since the
  // overlap depends on timing.
  EXPECT_GE(most.load(), 2);
}

TEST_F(SyncRunTest, AFailingSecondArchiveKeepsTheFirstOnesMarker) {
  Pack pack(op_);
  pack.archive("zz.zip", "", make_zip({{"zz.txt", "zz"}}));
  // Comes after archive(), which routes a good reply of its own; the index still lists the archive
  // with its real digest.
  op_.route(kDl, "/pack/zz.zip", Reply::text("gone", 404));
  const ms::IndexV3 index = pack.index();
  auto st = sync(index);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "HTTP 404 Not Found для " + Operator::url(kDl, "/pack/zz.zip"));
  auto markers = ms::load_archive_markers(game_);
  // The markers of base.zip and shaders.zip survive the failed run, so the next one need not
  // unpack them again.
  EXPECT_EQ(markers.size(), 2u);
  EXPECT_FALSE(markers.contains("zz.zip"));
  // A failed run stores no hash cache.
  EXPECT_FALSE(fs::exists(game_ / ".v3_hash_cache.json"));

  // Routes the good reply again in place of the 404. The count below stays at 1 over both runs
  // because the marker of base.zip still matches.
  pack.archive("zz.zip", "", make_zip({{"zz.txt", "zz"}}));
  st = sync(pack.index());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(op_.count(kDl, "/pack/packs/base.zip"), 1u);
  EXPECT_EQ(read_file(game_ / "zz.txt"), "zz");
}

TEST_F(SyncRunTest, ThreeFailingFilesReportTheFirstInPlanOrder) {
  Pack pack(op_);
  // Listed out of order on purpose: the error must name mod-020, the first in the plan, and not
  // the first routed here or the first to fail.
  for (const char* key : {"mods/mod-150.jar", "mods/mod-020.jar", "mods/mod-090.jar"}) {
    op_.route(kDl, std::string("/pack/") + key, Reply::text("no", 503));
  }
  auto st = sync(pack.index());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "mods/mod-020.jar: HTTP 503 Service Unavailable для " +
                            Operator::url(kDl, "/pack/mods/mod-020.jar"));
  // Every download ran to its end, the failing ones with all their attempts.
  EXPECT_EQ(op_.count(kDl, "/pack/mods/mod-150.jar"), 3u);
  EXPECT_EQ(read_file(game_ / "mods/mod-151.jar"), pack.contents().at("mods/mod-151.jar"));
}

TEST_F(SyncRunTest, BusyStaleFiles) {
  Pack pack(op_);
  pack.doc()["managed_dirs"] = {"config", "mods"};
  const ms::IndexV3 index = pack.index();
  ASSERT_TRUE(sync(index));
  write_file(game_ / "mods/busy.jar", "held by the game");
  write_file(game_ / "config/busy.toml", "held");
  std::atomic<int> removals{0};
  // Matches both busy.jar and busy.toml by their prefix. Both stay on disk, as the hook reports an
  // error and removes nothing.
  hooks_.remove_file = [&](const fs::path& p) {
    if (p.filename().string().starts_with("busy")) {
      ++removals;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    return std::error_code();
  };
  // Renaming fails as well, so neither way of getting the old mod out of the folder is left and
  // the run has to fail.
  hooks_.move_aside = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  auto st = sync(index);
  ASSERT_FALSE(st);
  // The busy file outside mods is passed over (config comes first).
  EXPECT_EQ(st.error(), fmt::format(fmt::runtime(ms::kBusyModText), "busy.jar"));
  // Six attempts over the two busy files, so a removal is retried before the file is given up.
  EXPECT_EQ(removals.load(), 6);
  EXPECT_THAT(logged(), Contains("WARN [Sync] Устаревший мод занят и не удаляется: busy.jar"));

  // When it can be moved aside, it waits for the next run under a ".tmp" name.
  hooks_.move_aside = {};
  // An empty hook leaves the real move in place, while remove_file still reports the file as busy.
  st = sync(index);
  ASSERT_TRUE(st) << st.error();
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(game_ / "mods")) {
    if (e.path().filename().string().starts_with("busy.jar.")) aside.push_back(e.path().filename());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0], ::testing::MatchesRegex(R"(busy\.jar\.[0-9]+\.tmp)"));
  EXPECT_THAT(logged(), Contains("INFO [Sync] busy.jar занят, отложен до следующего запуска"));
}

TEST_F(SyncRunTest, OneRunPerFolder) {
  Pack pack(op_);
  // The lock must stay alive until the sync has returned. No request may be made, so the lock is
  // tried before anything is fetched.
  auto held = ms::FolderLock::try_lock(game_);
  ASSERT_TRUE(held);
  auto st = sync(pack.index());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), ms::kFolderBusyText);
  EXPECT_EQ(gets(), 0u);
}

TEST_F(SyncRunTest, WarnsOfAnArchiveUnpackedIntoAManagedFolder) {
  Pack pack(op_);
  // The target lies below the managed folder "mods", and x.jar is not among the listed files, so a
  // later stale walk would pick it up. The run only warns and still succeeds.
  pack.archive("extra.zip", "mods/extra", make_zip({{"x.jar", "x"}}));
  ASSERT_TRUE(sync(pack.index()));
  EXPECT_THAT(
      logged(),
      Contains(StartsWith("WARN [Sync] Архив extra.zip распаковывается в управляемую папку mods")));
}

TEST_F(SyncRunTest, ALinkedModsFolderIsNeverWrittenThrough) {
  Pack pack(op_, 45);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "deep");
  // Has the name of a pack file but other content, so a write through the link would show up in
  // the digests compared below.
  write_file(outside / "mod-000.jar", "the user's own mod under a pack name");
  write_file(outside / "notes.txt", "theirs");
  const auto before = brevanto::test::tree_digests(outside);
  fs::create_directories(game_);
  fs::create_directory_symlink(outside, game_ / "mods");

  auto st = sync(pack.index());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "mods/mod-000.jar: mkdir " + (game_ / "mods").string() + ": " +
                            (game_ / "mods").string() +
                            " — символическая ссылка, запись через неё запрещена");
  EXPECT_EQ(brevanto::test::tree_digests(outside), before);
  // The link is refused before the download starts, not when the finished file is put in place.
  EXPECT_EQ(op_.count(kDl, "/pack/mods/mod-000.jar"), 0u);
  // What lies in plain folders was still brought in line.
  EXPECT_EQ(read_file(game_ / "config/c1.toml"), "c = 1");
}

TEST_F(SyncRunTest, AStalledMirrorFailsEachAttemptWithinTheLowSpeedWindow) {
  Pack pack(op_, 45);
  Reply stalled = Reply::text(std::string(200000, 's'));
  stalled.stall_after = 100;
  pack.file("mods/stalled.jar", std::string(200000, 's'));
  // The index lists the full 200000 bytes, but this reply stops after 100, so the transfer begins
  // and then goes quiet.
  op_.route(kDl, "/pack/mods/stalled.jar", stalled);
  hooks_.low_speed_time = 1s;
  std::stop_source stop;
  hooks_.stop = stop.get_token();

  const auto started = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] { return sync(pack.index()); });
  // Three attempts of about a second each; a run that waits for the
  // request limit instead is stopped here and fails.
  const bool ended = running.wait_for(60s) == std::future_status::ready;
  // Without the stop, get() below could block for as long as the stalled transfer does. The result
  // is collected before the assertion, so the run is over when the test fails.
  if (!ended) stop.request_stop();
  auto st = running.get();
  ASSERT_TRUE(ended) << "the stalled download held the run";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);
  ASSERT_FALSE(st);
  // Each attempt ends in the window; one may fail sooner on a pooled
  // connection the mirror has dropped meanwhile.
  EXPECT_THAT(st.error(), StartsWith("mods/stalled.jar: "));
  const auto asked = op_.count(kDl, "/pack/mods/stalled.jar");
  EXPECT_GE(asked, 1u) << st.error();
  EXPECT_LE(asked, 3u) << st.error();
  EXPECT_FALSE(fs::exists(game_ / "mods/stalled.jar"));
  EXPECT_EQ(read_file(game_ / "mods/mod-001.jar"), pack.contents().at("mods/mod-001.jar"));
}

TEST_F(SyncRunTest, AStopEndsARunningSyncPromptly) {
  Pack pack(op_, 45);
  Reply hang;
  hang.never_answer = true;
  pack.file("mods/hang.jar", "h");
  op_.route(kDl, "/pack/mods/hang.jar", hang);
  std::stop_source stop;
  hooks_.stop = stop.get_token();
  auto running = std::async(std::launch::async, [&] { return sync(pack.index()); });
  // Waits until the request has reached the operator, so the stop hits a transfer under way and
  // not one still waiting to start.
  ASSERT_TRUE(
      brevanto::test::eventually([&] { return op_.count(kDl, "/pack/mods/hang.jar") > 0; }, 30s));
  stop.request_stop();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto st = running.get();
  ASSERT_FALSE(st);
  // Whichever download was still going comes first in plan order.
  EXPECT_THAT(st.error(), ::testing::EndsWith(": " + std::string(ms::kDownloadStoppedText)));
  // The prefix also covers temporary names made from hang.jar, so no partial download may be left
  // behind.
  for (const auto& e : fs::directory_iterator(game_ / "mods")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("hang.jar")) << e.path();
  }
}

}  // namespace
