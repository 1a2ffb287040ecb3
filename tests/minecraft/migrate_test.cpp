/*
 * Runs the local conversion of an old game folder against real temporary directories and checks
 * what it leaves on disk, what it logs and which progress events it emits. The first two tests
 * cover the building blocks: recognising the old layout, writing the marker file and moving a
 * folder. The fixture then lays out a complete old installation with a matching index, which
 * run_local_migration converts. Its results are read back through the file tree, the hash cache
 * and the archive markers.
 */
#include "minecraft/migrate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/hash_cache.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixture.hpp"

namespace brevanto::minecraft::migrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Parent folders are created first because writing a file does not create them. With no bytes
// given the file is empty, which is enough where only its presence matters.
void put(const fs::path& p, std::string_view bytes = "") {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

std::string zip_of(std::vector<std::pair<std::string, std::string>> entries) {
  std::vector<test::ZipEntry> z;
  for (auto& [name, data] : entries) {
    test::ZipEntry e;
    e.name = name;
    e.data = data;
    z.push_back(e);
  }
  return test::make_zip(z);
}

// Every file below `root` with its content, links as their targets.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link adds one entry and the
  // tree behind it stays out of the snapshot.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // The link test has to come first: is_regular_file follows links, so a link to a file would
    // otherwise be recorded with the target's bytes.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

TEST(LayoutMarker, WhatCountsAsOldAndAsMigrated) {
  TempDir dir;
  const fs::path g = dir.path();
  EXPECT_FALSE(is_migrated(g));
  EXPECT_FALSE(detect_legacy(g));  // a new folder is no old layout
  fs::create_directories(g / "assets");
  EXPECT_TRUE(detect_legacy(g));  // assets alone suffices
  put(g / "mods");                // a file named mods is no folder
  fs::remove_all(g / "assets");
  EXPECT_FALSE(detect_legacy(g));
  // The file has to go before a folder of the same name can be created in its place.
  fs::remove(g / "mods");
  fs::create_directories(g / "mods");
  fs::create_directories(g / ".v3_migrated");  // a folder is no marker
  EXPECT_FALSE(is_migrated(g));
  EXPECT_TRUE(detect_legacy(g));
  // The folder blocks the marker's path, so it is removed before write_lockfile puts a regular
  // file there.
  fs::remove(g / ".v3_migrated");

  ASSERT_TRUE(write_lockfile(g));
  EXPECT_TRUE(is_migrated(g));
  EXPECT_FALSE(detect_legacy(g));
  // The pattern wants a version line and then a number of at least ten digits with no leading
  // zero, so a zero or missing time would fail.
  EXPECT_TRUE(std::regex_match(read_file(g / ".v3_migrated"),
                               std::regex("v3\\.0\\.0\nmigrated_at=[1-9][0-9]{9,}\n")));
  EXPECT_FALSE(write_lockfile(g / "absent"));  // the folder is not created
}

TEST(RenameIfAbsent, OnlyAFolderOntoNothing) {
  TempDir dir;
  test::LogCapture log;
  EXPECT_FALSE(rename_if_absent(dir / "missing", dir / "to"));
  put(dir / "file");
  EXPECT_FALSE(rename_if_absent(dir / "file", dir / "to"));
  put(dir / "from/data.bin", "d");
  put(dir / "taken/x");
  EXPECT_FALSE(rename_if_absent(dir / "from", dir / "taken"));
  // None of the three refusals (missing source, source that is a file, target already present) is
  // logged. This also means the single Info record below belongs to the successful move.
  EXPECT_TRUE(log.records().empty());

  // The parents deep/er do not exist yet, so the move has to create them before renaming.
  EXPECT_TRUE(rename_if_absent(dir / "from", dir / "deep/er/to"));
  EXPECT_EQ(read_file(dir / "deep/er/to/data.bin"), "d");
  EXPECT_FALSE(fs::exists(dir / "from"));
  auto infos = log.at(log::Level::Info);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], fmt::format("Перенос данных мода: \"{}\" -> \"{}\"", (dir / "from").string(),
                                  (dir / "deep/er/to").string()));
}

// An old installation in which each file or folder stands for one rule of the conversion, with an
// index that matches only part of it. The member dir is declared before g because g is built from
// it.
class OldLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tuning values are process-wide, so whatever an earlier test applied is cleared before
    // the conversion reads them.
    launcher::tuning::CURRENT.test_reset();
    fs::create_directories(g / "versions");
    fs::create_directories(g / "assets/indexes");
    fs::create_directories(g / "assets/objects");
    fs::create_directories(g / "libraries/com");
    put(g / "mods.zip", zip_of({{"mods/pack.jar", "pack"}, {"config/pack.toml", "x=1"}}));
    put(g / "config.zip", "not a zip at all");
    put(g / ".tmp_download", "t");
    put(g / ".tmp_folder/keep", "k");
    put(g / "sub/.tmp_inner", "k");
    put(g / "java.zip", "old java");
    put(g / "runtime/java/bin/java", "old runtime");
    put(g / "options.txt", "user");

    index.base_url = "https://dl.brevanto.test/files/";
    // The digest and the size 4 describe the text "pack", the content that mods.zip holds for this
    // path. The file appears on disk only after unpacking, so it can enter the hash cache only if
    // hashing runs later.
    index.files["mods/pack.jar"] = {digest::sha256_hex("pack"), 4};
    index.files["mods\\win.jar"] = {std::string(64, 'a'), 1};
    index.files["missing/file.bin"] = {std::string(64, 'b'), 1};
    // The folders made above decide which archives get a marker: assets has both indexes and
    // objects, libraries has only com, and nothing on disk corresponds to other.zip.
    index.archives["packs/assets.zip"] = {std::string(64, 'c'), 1, ""};
    index.archives["libraries.zip"] = {std::string(64, 'd'), 1, ""};
    index.archives["versions.zip"] = {std::string(64, 'e'), 1, ""};
    index.archives["other.zip"] = {std::string(64, 'f'), 1, ""};
    // A marker with a value unlike the index digest shows whether the conversion overwrites what
    // is already recorded.
    sync::save_archive_markers(g, {{"versions.zip", "kept"}});
  }

  std::vector<std::pair<std::string, int>> statuses() const {
    std::vector<std::pair<std::string, int>> out;
    for (auto& e : app.events()) {
      auto j = nlohmann::json::parse(e.payload);
      // A payload lacking either member fails the test here, because converting a JSON null to a
      // string or a number throws.
      out.emplace_back(j["status"], j["progress"]);
    }
    return out;
  }

  TempDir dir;
  fs::path g = dir / "game";
  sync::IndexV3 index;
  test::FakeApp app;
};

TEST_F(OldLayout, IsConvertedOnceAndASecondRunChangesNothing) {
  ASSERT_TRUE(detect_legacy(g));
  test::LogCapture log;
  ASSERT_TRUE(run_local_migration(g, index, app));

  using S = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(statuses(), (S{{"Миграция клиента v2 на v3...", 40},
                           {"Распаковка легаси-архива config.zip...", 42},
                           {"Распаковка легаси-архива mods.zip...", 42},
                           {"Удаление устаревшей Java (v2)...", 44},
                           {"Построение локальной таблицы SHA-256...", 46},
                           {"Миграция подготовлена, сверка с сервером...", 50}}));
  // Archives: unpacked or, when damaged, dropped.
  EXPECT_EQ(read_file(g / "mods/pack.jar"), "pack");
  EXPECT_EQ(read_file(g / "config/pack.toml"), "x=1");
  EXPECT_FALSE(fs::exists(g / "mods.zip"));
  EXPECT_FALSE(fs::exists(g / "config.zip"));
  EXPECT_TRUE(log.contains(log::Level::Warn, "Легаси-архив config.zip повреждён ("));
  // Leftovers: top-level files only.
  EXPECT_FALSE(fs::exists(g / ".tmp_download"));
  EXPECT_FALSE(fs::exists(g / "java.zip"));
  EXPECT_FALSE(fs::exists(g / "runtime/java"));
  EXPECT_TRUE(fs::exists(g / ".tmp_folder/keep"));
  EXPECT_TRUE(fs::exists(g / "sub/.tmp_inner"));
  EXPECT_TRUE(fs::exists(g / "options.txt"));
  // The hash cache knows the file already here, and only that one.
  auto cache = sync::HashCache::load(g);
  // The index lists three files, but two of them have no counterpart on disk and are left out.
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.at("mods/pack.jar").sha256, digest::sha256_hex("pack"));
  EXPECT_TRUE(log.contains(log::Level::Info, "Локальная таблица SHA-256 построена: 1 файлов"));
  // Markers: evidence by the last name component; existing markers stay.
  EXPECT_EQ(
      sync::load_archive_markers(g),
      (sync::ArchiveMarkers{{"packs/assets.zip", std::string(64, 'c')}, {"versions.zip", "kept"}}));
  EXPECT_FALSE(is_migrated(g));  // the marker follows the first synchronisation

  const auto before = snapshot(g);
  test::FakeApp again;
  ASSERT_TRUE(run_local_migration(g, index, again));
  // The snapshot compares contents and not just names, so a rewritten cache or marker file with
  // different bytes would show up too.
  EXPECT_EQ(snapshot(g), before);
  ASSERT_EQ(again.events().size(), 3u);  // 40, 46, 50: nothing left to unpack or remove
}

TEST_F(OldLayout, EvidenceMustBeCompleteForEachArchive) {
  // With objects gone, the indexes folder alone is not enough evidence, so packs/assets.zip is
  // missing from the expected markers.
  fs::remove_all(g / "assets/objects");
  // A second folder beside com is what turns libraries into sufficient evidence; in the test above
  // com alone gave no marker.
  put(g / "libraries/org/x");
  // Even with a game jar present, the existing marker "kept" is not replaced by the index digest.
  put(g / "versions/1.21.1/1.21.1.jar");
  // An empty shaderpacks folder suffices, and it is matched to extra/shaderpacks.zip by the last
  // part of the archive's name.
  fs::create_directories(g / "shaderpacks");
  index.archives["extra/shaderpacks.zip"] = {"s", 1, ""};
  ASSERT_TRUE(run_local_migration(g, index, app));
  EXPECT_EQ(sync::load_archive_markers(g),
            (sync::ArchiveMarkers{{"extra/shaderpacks.zip", "s"},
                                  {"libraries.zip", std::string(64, 'd')},
                                  {"versions.zip", "kept"}}));
}

}  // namespace
}  // namespace brevanto::minecraft::migrate
