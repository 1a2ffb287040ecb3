/*
 * Checks verify_and_repair on a game folder that a real sync_v3 run has first filled from a
 * scripted server. The fixture builds a pack document, serves each file it lists and signs the
 * document anew whenever an index is needed. Tests call install, damage the folder or its
 * surroundings, then call verify and examine the report, the disk and the progress events. The
 * position kept in seen_ separates the events of the installation from those of the verification.
 */
#include "minecraft/verify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "core/record.hpp"
#include "java/download.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/launch_event.hpp"
#include "support/fake_app.hpp"
#include "support/fake_java.hpp"
#include "support/operator.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixture.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
namespace tuning = brevanto::launcher::tuning;
using brevanto::digest::sha256_hex;
using brevanto::test::FakeApp;
using brevanto::test::make_zip;
using brevanto::test::Operator;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::sign_document;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

constexpr std::string_view kDl = "dl.brevanto.test";

// Files and archives start as empty objects for SetUp to fill. The base URL ends in a slash
// because keys are appended to it directly, which gives the /pack/ routes used below.
json pack_document() {
  return {{"schema", 3},
          {"generated", 1767225600},
          {"base_url", Operator::url(kDl, "/pack/")},
          {"managed_dirs", {"mods", "config"}},
          {"files", json::object()},
          {"archives", json::object()}};
}

class VerifyTest : public ::testing::Test {
 protected:
  // The tuning state is global to the process, so it is reset before and after each test to keep
  // one test from influencing the next.
  void SetUp() override {
    tuning::CURRENT.test_reset();
    doc_ = pack_document();
    file("mods/alpha.jar", std::string(4000, 'a'));
    file("mods/beta.jar", std::string(3000, 'b'));
    file("config/gamma.toml", "gamma = 1");
    // An index of fewer than 50 files is no pack.
    for (int i = 0; i < 50; ++i) file(fmt::format("config/filler-{:02}.toml", i), "f");
    // The entry sits in a pack folder inside the zip, so unpacking to shaderpacks yields
    // shaderpacks/pack/shader.txt.
    const std::string zip = make_zip({{"pack/shader.txt", "shader"}});
    doc_["archives"]["shaders.zip"] = {
        {"sha256", sha256_hex(zip)}, {"size", zip.size()}, {"extract_to", "shaderpacks"}};
    op_.route(kDl, "/pack/shaders.zip", Reply::text(zip));
  }
  void TearDown() override { tuning::CURRENT.test_reset(); }

  // Index entry and served body come from the same content, so a download passes its checks.
  // Calling it again with the same key replaces the entry.
  void file(const std::string& key, const std::string& content) {
    doc_["files"][key] = {{"sha256", sha256_hex(content)}, {"size", content.size()}};
    op_.route(kDl, "/pack/" + key, Reply::text(content));
  }
  // Signs doc_ as it stands at the time of the call. The check is an EXPECT because the fatal
  // gtest assertions cannot be used in a function that returns a value.
  ms::IndexV3 index() const {
    auto parsed = ms::parse_signed_index(sign_document(doc_));
    EXPECT_TRUE(parsed) << parsed.error();
    return std::move(parsed).value();
  }
  // A failed ASSERT here leaves only this helper, not the test that called it. Recording seen_
  // last hides the events of the sync from progress_values.
  void install() {
    auto st = ms::sync_v3(app_, game_, index());
    ASSERT_TRUE(st) << st.error();
    seen_ = app_.events().size();
  }
  // Falls back to the real runtime check unless a test supplied its own. The options are taken by
  // value, so the caller's copy stays unfilled.
  brevanto::Result<ms::IntegrityReport> verify(ms::VerifyOptions options = {}) {
    if (!options.runtime_sound) options.runtime_sound = brevanto::java::runtime_sound;
    return ms::verify_and_repair(app_, game_, index(), options);
  }
  // Returns the launch-status progress since the last reading and moves seen_ forward, so a second
  // call yields only what came later. Events with other names are consumed as well.
  std::vector<int> progress_values() {
    std::vector<int> out;
    const auto all = app_.events();
    const std::vector<FakeApp::Event> events(all.begin() + static_cast<std::ptrdiff_t>(seen_),
                                             all.end());
    seen_ = all.size();
    for (const auto& e : events) {
      if (e.name != "launch-status") continue;
      out.push_back(json::parse(e.payload)["progress"].get<int>());
    }
    return out;
  }

  Operator op_;
  brevanto::test::TempHome home_;
  fs::path game_ = home_.home() / "game";
  FakeApp app_;
  json doc_;
  std::size_t seen_ = 0;  // events before the verification under test
};

TEST_F(VerifyTest, ADamagedFolderIsReportedExactlyAndRepairedOnce) {
  install();
  // A change that keeps the size and the time: only a full re-hash sees it.
  const fs::path alpha = game_ / "mods/alpha.jar";
  // Kept so that it can be put back after the rewrite; 4000 bytes replace 4000 bytes, leaving size
  // and time as installed.
  const auto when = fs::last_write_time(alpha);
  put(alpha, std::string(4000, 'x'));
  fs::last_write_time(alpha, when);
  fs::remove(game_ / "mods/beta.jar");
  // Lies in mods, a managed folder, but is not in the index, so it has to be removed.
  put(game_ / "mods/stale.jar", "old");
  fs::remove_all(game_ / "shaderpacks");
  fs::create_directories(game_ / "shaderpacks");  // emptied, not gone

  auto report = verify();
  ASSERT_TRUE(report) << report.error();
  // Comparing the whole record pins the field order and the absence of further entries. The 53 are
  // the 3 named files plus 50 fillers; the archive is not counted among them.
  EXPECT_EQ(brevanto::record::write_compact(*report),
            R"({"checked":53,"restored":["mods/alpha.jar","mods/beta.jar"],)"
            R"("removed":["mods/stale.jar"],"archives":["shaders.zip"],"java_reinstall":false})");
  EXPECT_EQ(read_file(alpha), std::string(4000, 'a'));
  EXPECT_EQ(read_file(game_ / "mods/beta.jar"), std::string(3000, 'b'));
  EXPECT_FALSE(fs::exists(game_ / "mods/stale.jar"));
  EXPECT_EQ(read_file(game_ / "shaderpacks/pack/shader.txt"), "shader");
  const auto values = progress_values();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 20);
  EXPECT_EQ(values.back(), 95);

  // A second pass over the same folder shows that the repair left nothing to do.
  auto again = verify();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(brevanto::record::write_compact(*again),
            R"({"checked":53,"restored":[],"removed":[],"archives":[],"java_reinstall":false})");
}

TEST_F(VerifyTest, ACleanFolderRunsNoSyncAndARejectedRuntimeIsDeleted) {
  install();
  // Wrong digests remembered for every file: neither read nor kept.
  ms::HashCache wrong;
  // The loop ranges over a data member of the returned temporary, which keeps the whole index
  // alive until the loop ends.
  for (const auto& [key, meta] : index().files) {
    wrong.entries[key] = {meta.size, 1, std::string(64, '0'), std::nullopt};
  }
  wrong.save(game_);
  const fs::path runtime = game_ / "runtime" / "jre-21";
  // The program answers as Java 17 from the jre-21 folder, so the runtime check turns it down.
  brevanto::test::write_fake_java(
      runtime, brevanto::test::java_printing("", "openjdk version \"17.0.2\" 2022-01-18\n"));
  const std::size_t before = op_.requests().size();

  auto report = verify();
  ASSERT_TRUE(report) << report.error();
  EXPECT_THAT(report->restored, IsEmpty());
  EXPECT_THAT(report->removed, IsEmpty());
  EXPECT_THAT(report->archives, IsEmpty());
  EXPECT_EQ(report->checked, 53u);
  EXPECT_TRUE(report->java_reinstall);
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_EQ(op_.requests().size(), before);  // nothing fetched
  // The cache on disk now holds digests computed from the files, in place of those saved above.
  const auto stored = ms::HashCache::load(game_);
  ASSERT_EQ(stored.entries.size(), 53u);
  EXPECT_EQ(stored.entries.at("config/gamma.toml").sha256, sha256_hex("gamma = 1"));

  // A runtime that runs but lacks the mark of a whole unpacking from the
  // expected archive (a launcher killed half-way, an archive since
  // replaced) is deleted too.
  for (std::string_view mark : {"", "0123abcd"}) {
    SCOPED_TRACE(std::string(mark));
    // Written afresh in each round, since the verification before it deleted the folder.
    brevanto::test::write_fake_java(runtime);
    if (!mark.empty()) write_file(runtime / ".version_hash", mark);
    report = verify();
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->java_reinstall);
    EXPECT_FALSE(fs::exists(runtime));
  }

  // A valid runtime with its mark stays; a missing one is no reinstall.
  brevanto::test::write_fake_java(runtime);
  write_file(runtime / ".version_hash", brevanto::deployment::kJavaArchiveSha256);
  report = verify();
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->java_reinstall);
  EXPECT_TRUE(fs::exists(runtime));
  fs::remove_all(game_ / "runtime");
  report = verify();
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->java_reinstall);
}

TEST_F(VerifyTest, AModsFolderLinkedOutsideIsNeverWrittenThrough) {
  install();
  const fs::path outside = home_.home() / "my-mods";
  fs::create_directories(outside);
  // Shares its name with an indexed file but not its content, so a repair that followed the link
  // would overwrite it; theirs.jar is unknown to the index and would be removed as stale.
  write_file(outside / "alpha.jar", "the user's own alpha");
  write_file(outside / "theirs.jar", "theirs");
  // The installed folder is moved aside so that the link can take its name.
  fs::rename(game_ / "mods", home_.home() / "old-mods");
  fs::create_directory_symlink(outside, game_ / "mods");
  // Snapshots the whole outside tree, so an overwritten, added or deleted file would show.
  auto digests = [&] { return brevanto::test::tree_digests(outside); };
  const auto before = digests();

  auto report = verify();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "mods/alpha.jar: mkdir " + (game_ / "mods").string() + ": " +
                                (game_ / "mods").string() +
                                " — символическая ссылка, запись через неё запрещена");
  EXPECT_EQ(digests(), before);
  EXPECT_TRUE(fs::is_symlink(game_ / "mods"));
}

TEST_F(VerifyTest, ALibraryThatCannotBeFetchedGivesItsTextAndNoReport) {
  install();
  // The pack itself is intact after install, so this library is the only thing that can fail. Its
  // route answers 404, so the digest and size given here are never compared with a body.
  const json version = {{"libraries",
                         {{{"downloads",
                            {{"artifact",
                              {{"path", "org/example/lib/1.0/lib-1.0.jar"},
                               {"url", Operator::url(kDl, "/libraries/lib-1.0.jar")},
                               {"sha1", std::string(40, 'a')},
                               {"size", 10}}}}}}}}};
  put(game_ / "versions/1.21.1/1.21.1.json", version.dump());
  op_.route(kDl, "/libraries/lib-1.0.jar", Reply::text("gone", 404));

  auto report = verify();
  ASSERT_FALSE(report);
  EXPECT_THAT(report.error(), StartsWith("библиотеки не докачаны: "));
  // Something must follow the prefix: the reason why the download failed.
  EXPECT_GT(report.error().size(), std::string("библиотеки не докачаны: ").size());
}

TEST_F(VerifyTest, HashingReportsProgressWithinItsRange) {
  install();
  // Each read is slowed so that the hashing outlasts several intervals.
  ms::testing::set_before_read([] { std::this_thread::sleep_for(30ms); });
  ms::VerifyOptions options;
  options.progress_every = 5ms;
  // With one thread the delays add up: 53 files at 30 ms or more each take about 1.6 s, against an
  // interval of 5 ms.
  options.hash_threads = 1;
  auto report = verify(options);
  // Cleared before the first ASSERT, because a failure there would return and leave the delay in
  // place for later tests.
  ms::testing::set_before_read(nullptr);
  ASSERT_TRUE(report) << report.error();

  const auto values = progress_values();
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 20);
  EXPECT_EQ(values.back(), 95);
  int hashing = 0;
  // Looks at the values between the fixed first and last ones. They must stay within 20 to 55 and
  // never go back; writing i + 1 on the left avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < values.size(); ++i) {
    EXPECT_GE(values[i], 20);
    EXPECT_LE(values[i], 55);
    EXPECT_GE(values[i], values[i - 1]);
    ++hashing;
  }
  EXPECT_GE(hashing, 1);
}

TEST_F(VerifyTest, AFolderAnotherJobHoldsIsRefused) {
  install();
  // Stays locked until the test ends, so both verifications below meet a held folder.
  auto held = ms::FolderLock::try_lock(game_);
  ASSERT_TRUE(held);
  auto report = verify();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ms::kFolderBusyText);

  // Its own holder may verify under the lock it has.
  ms::VerifyOptions options;
  // Points into the optional above, which must outlive the call.
  options.sync.held = &*held;
  // Gives the run a file to restore, so the repair step also has to accept the lock and not just
  // the check.
  fs::remove(game_ / "mods/beta.jar");
  report = verify(options);
  ASSERT_TRUE(report) << report.error();
  EXPECT_THAT(report->restored, ElementsAre("mods/beta.jar"));
}

}  // namespace
