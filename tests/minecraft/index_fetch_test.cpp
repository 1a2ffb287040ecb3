/*
 * Checks how a signed pack index is fetched from several mirrors, verified, stored and, when no
 * mirror serves a good one, read back from disk. Operator plays the mirrors; tests publish an
 * index with its signature, then look at the result, the stored file and the log lines. The
 * `generated` number tells which copy won. fetch_index_v3_verified may answer from the stored copy
 * and marks that as stale, while fresh_index_or_error turns such an answer into an error. A stale
 * answer therefore needs an earlier good fetch or a planted file.
 */
#include "minecraft/index_fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/record.hpp"
#include "launcher/config.hpp"
#include "launcher/remote_config.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
namespace blog = brevanto::log;
using brevanto::test::entry_names;
using brevanto::test::FakeApp;
using brevanto::test::index_document;
using brevanto::test::Operator;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::sign_document;
using brevanto::test::TempHome;
using brevanto::test::TestKey;
using brevanto::test::write_file;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// The two built-in mirrors. They stay in the list behind the ones named in the remote settings, so
// a test that wants no fresh index must leave them unpublished or take them down.
constexpr std::string_view kDl = "dl.brevanto.test";
constexpr std::string_view kDlPath = "/cloud/index_v3.json";
constexpr std::string_view kRaw = "raw.codehost.test";
constexpr std::string_view kRawPath =
    "/fennowisp-dev/lirenta-launcher-minecraft/main/cloud/index_v3.json";
constexpr std::string_view kNoIndex =
    "Сервер сборки недоступен, а проверенной копии индекса на этом компьютере нет. Проверьте "
    "подключение к интернету.";

// A signed 50-file index whose `generated` stamp tells copies apart.
ms::SignedIndex pack(std::uint64_t generated, TestKey key = TestKey::ContentPrimary,
                     std::size_t files = 50) {
  // The default of 50 files is the smallest count these tests see accepted: 49 and 10 are both
  // refused as not being a pack, even with a good signature.
  auto doc = index_document(files);
  doc["generated"] = generated;
  return sign_document(doc, key);
}

class IndexFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture holds `this`, so TearDown has to remove it before the fixture goes. The lock is
    // there because fetches may log from several threads at once. Other targets are dropped, which
    // lets the tests list the expected lines in full.
    blog::set_capture([this](blog::Level level, std::string_view target, std::string_view msg) {
      if (target != "Brevanto::minecraft::sync") return;
      std::lock_guard lock(mu_);
      lines_.push_back(fmt::format("{} {}", level == blog::Level::Warn ? "WARN" : "INFO", msg));
    });
  }
  void TearDown() override { blog::set_capture(nullptr); }

  std::vector<std::string> logged() {
    // The flush comes before the lock because the capture takes the same mutex: a flush that
    // waited for a pending line while holding it would never return. Emptying the list means each
    // call gives just the lines since the previous one.
    blog::flush();
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

  void publish(std::string_view host, std::string_view path, const ms::SignedIndex& copy) {
    // A mirror serves two documents, the index and, at the same path with `.sig` added, its
    // signature. Both must come from the same copy or verification fails.
    op.route(host, path, Reply::text(copy.body));
    op.route(host, std::string(path) + ".sig", Reply::text(copy.signature));
  }
  void take_down(std::string_view host, std::string_view path) {
    op.route(host, path, Reply::text("down", 503));
    op.route(host, std::string(path) + ".sig", Reply::text("down", 503));
  }

  ms::SignedIndex stored() {
    auto copy = brevanto::record::read<ms::SignedIndex>(read_file(cache()));
    EXPECT_TRUE(copy.ok()) << copy.error();
    return copy.ok() ? *copy : ms::SignedIndex{};
  }
  fs::path cache() const { return game / ".v3_index_signed.json"; }

  TempHome home;
  Operator op;
  fs::path game = home.home() / "games" / "Brevanto";  // not there yet
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(IndexFetchTest, FreshFromTheFirstVerifyingMirrorThenTheCachedCopy) {
  const std::string m1 = Operator::url("m1.brevanto.test", "/pack/index_v3.json");
  const std::string m2 = Operator::url("m2.brevanto.test", "/pack/index_v3.json");
  auto forged = pack(1);
  // A known key, but a signature made over other text, so the first mirror answers normally and is
  // still passed over.
  forged.signature = brevanto::test::signature_doc(TestKey::ContentPrimary, "another body");
  publish("m1.brevanto.test", "/pack/index_v3.json", forged);
  publish("m2.brevanto.test", "/pack/index_v3.json", pack(2, TestKey::ContentReserve));
  publish(kDl, kDlPath, pack(3));

  auto got = ms::fetch_index_v3_verified(game, std::vector<std::string>{m1, m2});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(got->stale);
  EXPECT_EQ(got->index.generated, 2u);
  // The rejected first mirror leaves no line of its own under this target; the log names the
  // mirror that was used and the key that signed its index.
  EXPECT_THAT(logged(), ElementsAre("INFO [Sync] Индекс с " + m2 + ", подпись content-reserve"));
  // The game folder was made; the copy is the compact pair of texts as fetched.
  const auto served = pack(2, TestKey::ContentReserve);
  // Signing the same document again has to give the same bytes for this comparison to hold.
  EXPECT_EQ(read_file(cache()), brevanto::record::write_compact(served));
  EXPECT_THAT(entry_names(game), ElementsAre(".v3_index_signed.json"));

  // The first mirror still serves its forged pair and nothing is published on the code host, so no
  // mirror can give a good index and the stored one is used.
  take_down("m2.brevanto.test", "/pack/index_v3.json");
  take_down(kDl, kDlPath);
  got = ms::fetch_index_v3_verified(game, std::vector<std::string>{m1, m2});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->stale);
  EXPECT_EQ(got->index.generated, 2u);
  EXPECT_THAT(logged(),
              ElementsAre("WARN [Sync] Сервер сборки недоступен, работаем по проверенной копии "
                          "индекса"));

  // The maintenance commands never work from the copy.
  FakeApp app;
  auto fresh = ms::fresh_index_or_error(app, game);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(),
            "Сервер сборки сейчас недоступен, сверять не с чем. Проверьте интернет и повторите.");
  EXPECT_EQ(read_file(cache()), brevanto::record::write_compact(served));  // left as it was
}

TEST_F(IndexFetchTest, MirrorListOrder) {
  // Without candidates: the download host, then the code host.
  publish(kDl, kDlPath, pack(1));
  publish(kRaw, kRawPath, pack(2));
  auto got = ms::fetch_index_v3_verified(game, {});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->index.generated, 1u);

  // The remote settings' mirrors come first; a built-in one named there is
  // tried once, at its remote place; plain http is never asked.
  FakeApp app;
  brevanto::launcher::config::RemoteConfig remote;
  // What remains of this list is the code host, with the space and line break trimmed, and then
  // m1. The download host's http address is dropped, but its built-in https one still follows at
  // the end. The code host therefore wins with `generated` 2, although the download host won the
  // call before.
  remote.index_mirrors = {Operator::http_url(kDl, kDlPath),
                          " " + Operator::url(kRaw, kRawPath) + "\n",
                          Operator::url("m1.brevanto.test", "/index_v3.json")};
  auto path = brevanto::launcher::config::get_remote_config_path(app);
  ASSERT_TRUE(path.ok());
  write_file(*path, brevanto::record::write_pretty(remote));
  publish("m1.brevanto.test", "/index_v3.json", pack(3));

  auto fresh = ms::fresh_index_or_error(app, game);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->generated, 2u);
  // The code host was asked in the first call too, although the download host won it. So mirrors
  // are asked even when an earlier one has a good copy, and their place in the list decides which
  // answer is used.
  EXPECT_EQ(op.count(kRaw, kRawPath), 2u);  // once for each call
  EXPECT_EQ(op.count(kDl, kDlPath), 2u);
  EXPECT_EQ(op.count("m1.brevanto.test", "/index_v3.json"), 1u);
  for (const auto& seen : op.requests()) EXPECT_TRUE(seen.tls) << seen.host << seen.path;
  // Every request carries the cache-buster.
  for (const auto& seen : op.requests(kRaw, kRawPath)) EXPECT_THAT(seen.query, StartsWith("t="));
}

TEST_F(IndexFetchTest, ARefusedFreshCopyFallsBackToTheCachedOne) {
  publish(kDl, kDlPath, pack(7));
  ASSERT_TRUE(ms::fetch_index_v3_verified(game, {}).ok());
  (void)logged();
  const std::string before = read_file(cache());

  // This copy is newer and properly signed, but one file short of 50. It must neither be returned
  // nor replace the stored copy, which still holds `generated` 7.
  publish(kDl, kDlPath, pack(8, TestKey::ContentPrimary, 49));
  auto got = ms::fetch_index_v3_verified(game, {});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->stale);
  EXPECT_EQ(got->index.generated, 7u);
  EXPECT_THAT(logged(),
              ElementsAre("WARN [Sync] Подписанный индекс отвергнут: в индексе 49 файлов, это не "
                          "сборка",
                          "WARN [Sync] Сервер сборки недоступен, работаем по проверенной копии "
                          "индекса"));
  EXPECT_EQ(read_file(cache()), before);
}

TEST_F(IndexFetchTest, AnIndexRefusedForAnUnsafePathIsNamedSoToThePlayer) {
  constexpr std::string_view kRefused =
      "Индекс сборки с сервера отклонён: в нём есть недопустимые пути к файлам. Игру нельзя "
      "обновить, пока администрация сервера не исправит сборку.";
  auto doc = index_document(50);
  // The entry has a digest of the right length and brings the count to 51, so its path is the one
  // thing left to refuse.
  doc["files"]["../../.bashrc"] = {{"sha256", std::string(64, 'a')}, {"size", 1}};
  publish(kDl, kDlPath, sign_document(doc));

  // No copy to fall back on: the server answered, so no word of the network.
  auto got = ms::fetch_index_v3_verified(game, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kRefused);
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), StartsWith("WARN [Sync] Подписанный индекс отвергнут: "));
  EXPECT_NE(lines.front().find("../../.bashrc"), std::string::npos) << lines.front();

  // With a copy the launch may go on from it; a verification says why not.
  publish(kDl, kDlPath, pack(7));
  ASSERT_TRUE(ms::fetch_index_v3_verified(game, {}).ok());
  publish(kDl, kDlPath, sign_document(doc));
  got = ms::fetch_index_v3_verified(game, {});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->stale);
  // `stale` alone would read as an unreachable server. `refused` keeps the real reason, which
  // fresh_index_or_error below reports in place of its usual advice to check the internet.
  EXPECT_TRUE(got->refused);
  FakeApp app;
  auto fresh = ms::fresh_index_or_error(app, game);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), kRefused);
}

TEST_F(IndexFetchTest, CachedCopiesThatCannotBeTrusted) {
  // Nothing is published in this test, so each fetch depends on the stored file. The folder is
  // made by hand because mkfifo needs it to exist.
  fs::create_directories(game);
  const auto good = pack(5);
  auto edited = good;
  edited.body.replace(edited.body.find("https://dl.brevanto.test/pack/"), 8, "https://evil");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;  // or its beginning, when it ends in ": "
  };
  // The cases fall into three groups. A copy that cannot be read as text (none, bad UTF-8, a FIFO,
  // a folder) counts as no copy. One that is not a complete pair is reported as damaged; column 13
  // is the closing brace of the 13-character text. One that parses but fails verification gives
  // the reason. Opening a FIFO to read normally waits for a writer, so that case would hang if the
  // file type were not considered.
  const Case cases[] = {
      {"none", [] {}, std::string(kNoIndex)},
      {"edited by hand", [&] { write_file(cache(), brevanto::record::write_compact(edited)); },
       "копия индекса не прошла проверку: подпись не сошлась"},
      {"not JSON", [&] { write_file(cache(), "<html>oops</html>"); }, "копия индекса повреждена: "},
      {"a pair without its signature", [&] { write_file(cache(), R"({"body":"{}"})"); },
       "копия индекса повреждена: missing field `signature` at line 1 column 13"},
      {"signed by an unknown key",
       [&] {
         // The signature itself is genuine, but this key is not among those accepted for an index,
         // and the error names it.
         write_file(cache(), brevanto::record::write_compact(pack(5, TestKey::ReleaseReserve)));
       },
       "копия индекса не прошла проверку: неизвестный ключ подписи «release-reserve»"},
      {"too few digests",
       [&] {
         write_file(cache(), brevanto::record::write_compact(pack(5, TestKey::ContentPrimary, 10)));
       },
       "копия индекса не прошла проверку: в индексе 10 файлов, это не сборка"},
      {"not UTF-8", [&] { write_file(cache(), "{\"body\":\"\xff\",\"signature\":\"\"}"); },
       std::string(kNoIndex)},
      {"a FIFO, which must not block", [&] { ASSERT_EQ(::mkfifo(cache().c_str(), 0644), 0); },
       std::string(kNoIndex)},
      {"a folder", [&] { fs::create_directories(cache()); }, std::string(kNoIndex)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The previous case may have left a file, a FIFO or a folder; remove_all clears each of them,
    // and the error code keeps a missing path from throwing.
    fs::remove_all(cache(), ec);
    c.plant();
    auto got = ms::fetch_index_v3_verified(game, {});
    ASSERT_FALSE(got.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(got.error(), StartsWith(c.error));
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // The same copy untouched gives the index.
  fs::remove_all(cache());
  // This shows that the edited copy above failed because of the edit and not because of the index
  // it was made from.
  write_file(cache(), brevanto::record::write_compact(good));
  auto got = ms::fetch_index_v3_verified(game, {});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->stale);
}

// Storing the copy is a convenience: when it fails the fresh index still
// comes back, and no temporary file is left behind.
TEST_F(IndexFetchTest, AFolderThatCannotTakeTheCopyStillGivesTheFreshIndex) {
  publish(kDl, kDlPath, pack(4));
  struct Case {
    const char* name;
    fs::path game_dir;
    std::function<void(const fs::path&)> plant;
  };
  // A path below a regular file can never be made into a folder, which gives the first case its
  // failure for every user, root included.
  const fs::path file = home.home() / "a-file";
  write_file(file, "x");
  const Case cases[] = {
      {"the folder cannot be made", file / "game", [](const fs::path&) {}},
      {"a folder stands where the copy goes", home.home() / "g1",
       [](const fs::path& g) { fs::create_directories(g / ".v3_index_signed.json"); }},
      {"a read-only folder", home.home() / "g2",
       [](const fs::path& g) {
         // The folder has to be made first, since the second call takes away the right to write in
         // it.
         fs::create_directories(g);
         fs::permissions(g, fs::perms::owner_read | fs::perms::owner_exec);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(c.game_dir);
    auto got = ms::fetch_index_v3_verified(c.game_dir, {});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_FALSE(got->stale);
    EXPECT_EQ(got->index.generated, 4u);
    std::error_code ec;
    // Write access is given back so that the folder can be cleaned up afterwards. In the first
    // case the folder does not exist, and the error code absorbs that.
    fs::permissions(c.game_dir, fs::perms::owner_all, ec);
    for (const auto& name : entry_names(c.game_dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    EXPECT_THAT(logged(), ElementsAre(StartsWith("INFO [Sync] Индекс с ")));
  }
  // Root is not held back by permission bits and could store the copy in the read-only folder, so
  // this check is made for other users only.
  if (::geteuid() != 0) {
    EXPECT_FALSE(fs::exists(home.home() / "g2" / ".v3_index_signed.json"));
  }
}

TEST_F(IndexFetchTest, WritersAtTheSameTimeLeaveOneWholeCopy) {
  publish(kDl, kDlPath, pack(6));
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 6; ++i) {
    // launch::async gives each fetch its own thread, so the six really compete for the same stored
    // file. Each must also return a fresh index, whoever writes last.
    runs.push_back(std::async(std::launch::async, [&] {
      auto got = ms::fetch_index_v3_verified(game, {});
      return got.ok() && !got->stale;
    }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  // Reading waits until all six results are in. The exact text rules out a mix of two writers, and
  // the single entry rules out a forgotten temporary file.
  EXPECT_EQ(read_file(cache()), brevanto::record::write_compact(pack(6)));
  EXPECT_THAT(entry_names(game), ElementsAre(".v3_index_signed.json"));
}

}  // namespace
