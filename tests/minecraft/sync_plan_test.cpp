#include "minecraft/sync_plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using brevanto::digest::sha256_hex;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

class SyncPlanTest : public ::testing::Test {
 protected:
  // Puts a file on disk and lists it in the index with its real digest.
  void listed(const std::string& rel, const std::string& content, bool on_disk = true) {
    index_.files[rel] = {sha256_hex(content), content.size()};
    if (on_disk) put(rel, content);
  }
  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((game_ / ms::forward_slashes(rel)).parent_path());
    write_file(game_ / ms::forward_slashes(rel), content);
  }
  ms::SyncPlan plan() { return ms::build_sync_plan(game_, index_, cache_); }
  std::vector<std::string> deleted(const ms::SyncPlan& p) {
    std::vector<std::string> out;
    for (const auto& path : p.to_delete) out.push_back(path.lexically_relative(game_).string());
    return out;
  }

  TempDir dir_;
  fs::path game_ = dir_.path();
  ms::IndexV3 index_;
  ms::SharedHashCache cache_;
};

TEST_F(SyncPlanTest, EmptyIndexGivesAnEmptyPlan) {
  put("mods/a.jar", "x");
  auto p = plan();
  EXPECT_THAT(p.to_download, IsEmpty());
  EXPECT_THAT(p.to_delete, IsEmpty());
  EXPECT_THAT(p.archives, IsEmpty());
  EXPECT_EQ(p.total_bytes, 0u);
}

TEST_F(SyncPlanTest, FetchesMissingAndDifferingFilesCaseFree) {
  listed("mods/same.jar", "same");
  listed("mods/missing.jar", "missing", false);
  listed("mods/changed.jar", "new content");
  put("mods/changed.jar", "old");
  listed("mods/upper.jar", "upper");
  index_.files["mods/upper.jar"].sha256 = upper(index_.files["mods/upper.jar"].sha256);
  // A key with backslashes is found on disk under slashes, listed as written.
  listed("config\\sub\\b.toml", "b", false);
  put("config/sub/b.toml", "b");
  listed("config\\sub\\c.toml", "c", false);

  auto p = plan();
  EXPECT_THAT(p.to_download,
              UnorderedElementsAre("mods/missing.jar", "mods/changed.jar", "config\\sub\\c.toml"));
  EXPECT_EQ(p.total_bytes, std::string("missing").size() + std::string("new content").size() + 1);
}

TEST_F(SyncPlanTest, UserOwnedFilesOnlyWhenAbsent) {
  index_.user_owned = {"config/mymod/"};
  listed("options.txt", "index version");
  put("options.txt", "the user's own");
  listed("config/mymod/keys.toml", "keys", false);
  listed("config/iris.properties", "x", false);
  fs::create_directories(game_ / "config/iris.properties");  // a folder counts as present
  auto p = plan();
  EXPECT_THAT(p.to_download, ElementsAre("config/mymod/keys.toml"));
  EXPECT_EQ(p.total_bytes, 4u);
}

TEST_F(SyncPlanTest, EmptyDigestIsNeverFetchedAndStaysKnown) {
  index_.managed_dirs = {"mods"};
  index_.files["mods/unsigned.jar"] = {"", 10};
  index_.files["mods/absent.jar"] = {"  ", 10};
  put("mods/unsigned.jar", "whatever");
  auto p = plan();
  EXPECT_THAT(p.to_download, IsEmpty());
  EXPECT_THAT(p.to_delete, IsEmpty());
}

TEST_F(SyncPlanTest, StaleWalkRules) {
  index_.managed_dirs = {"mods", "config", "config/sub", "saves", "absent"};
  index_.user_owned = {"config/mine.toml"};
  listed("mods/keep.jar", "k");
  listed("mods/listed.tmp", "t");  // ".tmp" is stale even when listed
  put("mods/extra.jar", "e");
  put("mods/deep/old.jar", "o");
  put("config/mine.toml", "m");
  put("config/sub/x.toml", "x");
  put("saves/world/level.dat", "w");
  put("outside/file.txt", "never stale");
  auto p = plan();
  // The overlapping managed folders list config/sub/x.toml twice.
  EXPECT_THAT(deleted(p),
              UnorderedElementsAre("mods/listed.tmp", "mods/extra.jar", "mods/deep/old.jar",
                                   "config/sub/x.toml", "config/sub/x.toml"));
}

TEST_F(SyncPlanTest, StaleWalkNeverFollowsALink) {
  TempDir outside;
  write_file(outside / "precious.txt", "p");
  fs::create_directories(outside / "loop");
  index_.managed_dirs = {"mods", "linked"};
  listed("mods/keep.jar", "k");
  fs::create_directory_symlink(outside.path(), game_ / "mods" / "elsewhere");
  fs::create_directory_symlink(game_ / "mods", game_ / "mods" / "cycle");
  fs::create_symlink(game_ / "mods" / "keep.jar", game_ / "mods" / "alias.jar");
  fs::create_symlink(game_ / "nowhere", game_ / "mods" / "dangling.jar");
  // A managed folder that is itself a link is not walked at all.
  fs::create_directory_symlink(outside.path(), game_ / "linked");

  auto p = plan();
  // The links themselves are stale; nothing behind them is listed.
  EXPECT_THAT(deleted(p), UnorderedElementsAre("mods/elsewhere", "mods/cycle", "mods/alias.jar",
                                               "mods/dangling.jar"));
}

// Listed files inside a managed folder are judged as by their own paths,
// links followed, however the walk meets them; a name that only reads like
// a listed path (a backslash in it, bytes that are not UTF-8) is never
// taken for that file, even with a cache entry that its state would match.
TEST_F(SyncPlanTest, ListedFilesInsideManagedFoldersAsByTheirPaths) {
  TempDir outside;
  write_file(outside / "x.jar", "x");
  index_.managed_dirs = {"mods"};
  listed("mods/keep.jar", "k");
  index_.files["mods/alias.jar"] = index_.files["mods/keep.jar"];
  fs::create_symlink(game_ / "mods" / "keep.jar", game_ / "mods" / "alias.jar");
  listed("mods/dangling.jar", "d", false);
  fs::create_symlink(game_ / "nowhere", game_ / "mods" / "dangling.jar");
  listed("mods/folder.jar", "f", false);
  fs::create_directories(game_ / "mods" / "folder.jar");
  listed("mods/elsewhere/x.jar", "x", false);
  fs::create_directory_symlink(outside.path(), game_ / "mods" / "elsewhere");

  listed("mods/a/b.jar", "b", false);
  write_file(game_ / "mods" / "a\\b.jar", "b");  // one name, not a folder
  const std::string replaced = "mods/\xEF\xBF\xBD.jar";
  listed(replaced, "r", false);
  write_file(game_ / "mods" / "\xff.jar", "r");
  const auto stamp = [&](const std::string& name, const std::string& key) {
    struct stat st {};
    ASSERT_EQ(::stat((game_ / "mods" / name).c_str(), &st), 0);
    cache_.with([&](ms::HashCache& c) {
      c.entries[key] = {static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::uint64_t>(st.st_mtim.tv_sec), index_.files[key].sha256,
                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    });
  };
  stamp("a\\b.jar", "mods/a/b.jar");
  stamp("\xff.jar", replaced);

  auto p = plan();
  EXPECT_THAT(p.to_download, UnorderedElementsAre("mods/dangling.jar", "mods/folder.jar",
                                                  "mods/a/b.jar", replaced));
  EXPECT_THAT(deleted(p), UnorderedElementsAre("mods/elsewhere"));
}

// A name that is not UTF-8 reads as the standard's repair gives it: each
// cut-off start of a sequence is one U+FFFD, not one for each of its bytes.
// The stray whose text is a listed name is therefore that name's, not stale.
TEST_F(SyncPlanTest, ANameThatIsNotUtf8ReadsWithOneReplacementPerMaximalSubpart) {
  index_.managed_dirs = {"mods"};
  const std::string r = "\xEF\xBF\xBD";
  const std::string cut = "mods/" + r + r + r + r + "A.jar";
  const std::string mixed = "mods/a" + r + r + r + "b" + r + "c" + r + r + "d.jar";
  listed(cut, "c", false);
  listed(mixed, "m", false);
  put("mods/\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41.jar", "c");
  put("mods/\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64.jar", "m");
  put("mods/stray.jar", "s");
  auto p = plan();
  EXPECT_THAT(p.to_download, UnorderedElementsAre(cut, mixed));
  EXPECT_THAT(deleted(p), ElementsAre("mods/stray.jar"));
}

// A pack large enough to be examined on several threads: every file gets
// its own verdict, in the index's order.
TEST_F(SyncPlanTest, ALargePackGetsEveryVerdict) {
  index_.managed_dirs = {"mods"};
  std::vector<std::string> wanted;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "mods/g" + std::to_string(i / 500) + "/m" + std::to_string(i) + ".jar";
    listed(key, "content " + std::to_string(i), i % 3 != 0);
    if (i % 3 == 1) put(key, "changed " + std::to_string(i));
    if (i % 3 != 2) wanted.push_back(key);
  }
  put("mods/g3/stray.jar", "s");
  std::sort(wanted.begin(), wanted.end());
  auto p = plan();
  EXPECT_EQ(p.to_download, wanted);
  EXPECT_THAT(deleted(p), ElementsAre("mods/g3/stray.jar"));
  EXPECT_EQ(p.hashed, 1667u + 1666u);  // the changed and the unchanged files, once
}

TEST_F(SyncPlanTest, ArchivesByMarkerCaseFree) {
  index_.archives["a.zip"] = {"aa" + std::string(62, 'b'), 100, ""};
  index_.archives["b.zip"] = {std::string(64, 'c'), 200, "config"};
  index_.archives["c.zip"] = {"", 300, ""};
  write_file(game_ / ".v3_archives.json", "{\"a.zip\": \"AA" + upper(std::string(62, 'b')) + "\"}");
  auto p = plan();
  EXPECT_THAT(p.archives, ElementsAre("b.zip"));
  EXPECT_EQ(p.total_bytes, 200u);
}

TEST_F(SyncPlanTest, RerunReadsNoContent) {
  for (int i = 0; i < 20; ++i) listed("mods/m" + std::to_string(i) + ".jar", std::to_string(i));
  auto first = plan();
  EXPECT_THAT(first.to_download, IsEmpty());
  const auto reads = ms::testing::content_reads();
  auto second = plan();
  EXPECT_THAT(second.to_download, IsEmpty());
  EXPECT_EQ(ms::testing::content_reads(), reads);
}

TEST(GamePath, ConfinesIndexPaths) {
  const fs::path g = "/games/pack";
  EXPECT_EQ(ms::game_path(g, "mods\\a.jar"), fs::path("/games/pack/mods/a.jar"));
  using std::string_view_literals::operator""sv;
  for (std::string_view bad : {""sv, "/etc/passwd"sv, "\\x"sv, "../x"sv, "mods/../../x"sv,
                               "C:\\x"sv, std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(ms::game_path(g, bad)) << bad;
  }
}

}  // namespace
