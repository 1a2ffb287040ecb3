/*
 * Unpacks small archives built in memory with ms::extract_zip and checks the resulting tree, file
 * contents, modes, error prefixes and logged warnings. The fixture keeps both the archive and the
 * target folder inside one temporary directory, so anything written beside or above the target
 * shows up when that whole directory is listed. Its extract() helper writes the archive and
 * unpacks it, while a log hook set in SetUp gathers warnings until TearDown removes it. The name
 * cleaning that decides which entries are refused is also tested by itself, through a table of
 * names.
 */
#include "minecraft/extract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixture.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
namespace blog = brevanto::log;
using brevanto::test::make_zip;
using brevanto::test::read_file;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using brevanto::test::ZipEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Every path below `dir`, relative, sorted; links are listed, not followed.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable folder into the end iterator, so the
  // result is an empty or shortened list and not an exception.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory iteration has no fixed order, so the list is sorted to let callers compare it with
  // ElementsAre.
  std::sort(out.begin(), out.end());
  return out;
}

// Uses lstat, which reports a symbolic link itself and not what it points to, so S_ISREG on the
// result also proves that the path is no link. The value holds type bits as well as permission
// bits, hence the 07777 mask at the callers.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view msg) {
      if (level != blog::Level::Warn) return;
      std::lock_guard lock(mu_);
      warnings_.emplace_back(msg);
    });
    // The sandbox for what must not escape: the target is one level down.
    target_ = dir_ / "game" / "pack";
    archive_ = dir_ / "a.zip";
  }
  // The hook captures this, so it is taken off here, before the members it writes to are
  // destroyed.
  void TearDown() override { blog::set_capture(nullptr); }

  // Takes the warnings gathered since the last call and leaves the list empty. The flush comes
  // before the lock because the hook locks the same mutex to store a message.
  std::vector<std::string> warnings() {
    blog::flush();
    std::lock_guard lock(mu_);
    return std::exchange(warnings_, {});
  }

  // Overwrites the same archive file on repeated calls but leaves the target as it is, so a second
  // call in one test unpacks over the first one's result.
  brevanto::Status extract(const std::vector<ZipEntry>& entries, ms::ExtractOptions o = {}) {
    write_file(archive_, make_zip(entries));
    return ms::extract_zip(archive_, target_, o);
  }

  TempDir dir_;
  fs::path target_, archive_;
  // Guards warnings_, which the log hook fills and warnings() empties.
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

// Both slashes separate parts, and empty and "." parts drop out. A ".." may cancel an earlier part
// but not climb past the start: "a/../b" gives "b", while in "a/../../x" the second ".." has
// nothing left to cancel and the name is refused. Names that reduce to nothing are refused too.
TEST(SafeEntryName, CleansRelativeNamesAndRefusesEscapes) {
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  };
  // The name with a NUL is built with an explicit length of 3, since a plain literal would end at
  // the NUL and test just "a".
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"dir\\sub\\a.txt", "dir/sub/a.txt"},
      {"dir\\", "dir"},
      {"./a//b/./c", "a/b/c"},
      {"a/../b", "b"},
      {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:/x", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::safe_entry_name(c.name), c.want) << c.name;
}

TEST_F(ExtractTest, WritesFilesAndFoldersAndSkipsEveryEscape) {
  // The trailing backslash makes "config\" a folder entry. The jar has no folder entries of its
  // own, so its three parent folders must be made along the way.
  auto st = extract({
      {"/abs.txt", "x"},
      {"../up.txt", "x"},
      {"a\\..\\..\\back.txt", "x"},
      {"config\\", ""},
      {"mods/deep/implicit/m.jar", "jar"},
      {"config\\a.toml", "toml"},
      {"top.txt", "top"},
  });
  // Refused entries are skipped with a warning; they do not turn the extraction into a failure.
  ASSERT_TRUE(st) << st.error();
  EXPECT_THAT(tree(target_),
              ElementsAre("config", "config/a.toml", "mods", "mods/deep", "mods/deep/implicit",
                          "mods/deep/implicit/m.jar", "top.txt"));
  EXPECT_EQ(read_file(target_ / "mods/deep/implicit/m.jar"), "jar");
  // Nothing beside or above the target.
  EXPECT_THAT(
      tree(dir_.path()),
      ElementsAre("a.zip", "game", "game/pack", "game/pack/config", "game/pack/config/a.toml",
                  "game/pack/mods", "game/pack/mods/deep", "game/pack/mods/deep/implicit",
                  "game/pack/mods/deep/implicit/m.jar", "game/pack/top.txt"));
  auto w = warnings();
  // Three refused names give three warnings in archive order, so index 0 belongs to "/abs.txt" and
  // index 2 to "back.txt". The count is asserted because the indexing below relies on it.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], fmt::format("[Sync] Небезопасная запись в архиве {} пропущена: \"/abs.txt\"",
                              archive_.string()));
  EXPECT_THAT(w[2], HasSubstr("back.txt\""));
}

TEST_F(ExtractTest, ReadsDeflateBzip2AndZstdEntries) {
  std::string content;
  // The text comes to 208,890 bytes: 10 lines of 7 bytes, 90 of 8, 900 of 9, 9,000 of 10 and
  // 10,000 of 11.
  for (int i = 0; i < 20000; ++i) content += fmt::format("line {}\n", i);
  const auto crc = brevanto::test::crc32_of(content);
  const auto size = static_cast<std::uint32_t>(content.size());
  // The data is compressed beforehand, so the entries carry the zip method number (8 deflate, 12
  // bzip2, 93 zstd) together with the checksum and size of the uncompressed text.
  auto st = extract({{"d.txt", brevanto::test::deflate_raw(content), 0100644, 8, crc, size},
                     {"b.txt", brevanto::test::bzip2(content), 0100644, 12, crc, size},
                     {"z.txt", brevanto::test::zstd(content), 0100644, 93, crc, size}});
  ASSERT_TRUE(st) << st.error();
  for (const char* name : {"d.txt", "b.txt", "z.txt"})
    EXPECT_EQ(read_file(target_ / name), content) << name;
}

TEST_F(ExtractTest, ReplacesExistingFilesAndKeepsOthers) {
  fs::create_directories(target_ / "config");
  write_file(target_ / "config/a.toml", "old content, longer than the new");
  write_file(target_ / "config/mine.toml", "mine");
  ASSERT_TRUE(extract({{"config/a.toml", "new"}}));
  // An overwrite without truncation would leave the tail of the longer old text behind the three
  // new bytes.
  EXPECT_EQ(read_file(target_ / "config/a.toml"), "new");
  EXPECT_EQ(read_file(target_ / "config/mine.toml"), "mine");
}

TEST_F(ExtractTest, EmptyArchiveCreatesNothing) {
  auto st = extract({});
  ASSERT_TRUE(st) << st.error();
  // Even the target folder itself is not created when there is nothing to put in it.
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ExtractTest, BrokenArchivesFailWithTheirText) {
  // Begins with the signature of a zip entry but has no directory of entries, so the file opens
  // and then fails while being read.
  write_file(archive_, "PK\x03\x04 not really a zip");
  auto st = ms::extract_zip(archive_, target_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith(fmt::format("Чтение zip {}: ", archive_.string())));

  std::string whole = make_zip({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
  // The zip end record is the last thing in the file and takes 22 bytes without a comment, so
  // cutting 30 bytes removes it.
  write_file(archive_, whole.substr(0, whole.size() - 30));
  st = ms::extract_zip(archive_, target_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith("Чтение zip "));

  st = ms::extract_zip(dir_ / "missing.zip", target_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith("Открытие архива "));

  // Damage inside an entry: deflate data that does not inflate.
  st = extract({{"good.txt", "fine"},
                {"bad.bin", std::string("\xff\xfe\xfd garbage", 11), 0100644, 8, 0x12345678, 100}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind(fmt::format("Копирование {}: ", (target_ / "bad.bin").string()), 0),
            0u)
      << st.error();
  // Entries unpacked before the damaged one stay on disk; a failure does not roll them back.
  EXPECT_EQ(read_file(target_ / "good.txt"), "fine");
}

TEST_F(ExtractTest, NeverWritesThroughALink) {
  TempDir outside;
  write_file(outside / "victim.txt", "precious");
  fs::create_directories(target_);
  // A link where the archive puts a file: replaced by the file.
  fs::create_symlink(outside / "victim.txt", target_ / "options.txt");
  // A hard link to an outside file (same file system): replaced as well.
  write_file(outside / "hard.txt", "precious too");
  // A hard link looks like a regular file, so a write through it would show only in the content of
  // the outside name, which is checked below.
  fs::create_hard_link(outside / "hard.txt", target_ / "hard.txt");
  ASSERT_TRUE(extract({{"options.txt", "from archive"}, {"hard.txt", "from archive"}}));
  EXPECT_EQ(read_file(outside / "victim.txt"), "precious");
  EXPECT_EQ(read_file(outside / "hard.txt"), "precious too");
  EXPECT_TRUE(S_ISREG(mode_of(target_ / "options.txt")));
  EXPECT_EQ(read_file(target_ / "options.txt"), "from archive");

  // A link where the archive needs a folder: the extraction stops there.
  fs::create_directory_symlink(outside.path(), target_ / "config");
  // Unlike a link in a file's place, a link in a folder's place is not replaced. The error names
  // the folder, and the entry behind it is not written.
  auto st = extract({{"config/evil.toml", "x"}});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith(fmt::format("mkdir {}: ", (target_ / "config").string())));
  EXPECT_FALSE(fs::exists(outside / "evil.toml"));
}

TEST_F(ExtractTest, ModesNeverGoAbove0777) {
  // A fixed umask makes the expected modes independent of the environment: with 022, 0777 becomes
  // 0755.
  const mode_t old = ::umask(022);
  auto st = extract({{"bin/java", "#!", 0104755},
                     {"bin/setgid", "x", 0102777},
                     {"sticky/", "", 041777},
                     {"link", "target", 0120777}});
  ASSERT_TRUE(st) << st.error();
  // Without apply_modes the stored 0104755 has no effect, so the file gets neither the execute
  // bits nor the setuid bit.
  EXPECT_EQ(mode_of(target_ / "bin/java") & 07777, 0644u);
  EXPECT_EQ(mode_of(target_ / "sticky") & 07777, 0755u);
  // A link entry becomes a plain file holding its target's name.
  EXPECT_TRUE(S_ISREG(mode_of(target_ / "link")));
  EXPECT_EQ(read_file(target_ / "link"), "target");

  // Clears the first run's files so that the modes below come from the second extraction alone.
  fs::remove_all(target_);
  st = extract({{"bin/java", "#!", 0104755}, {"bin/setgid", "x", 0102777}, {"sticky/", "", 041777}},
               {.apply_modes = true});
  ASSERT_TRUE(st) << st.error();
  ::umask(old);
  // With apply_modes the execute bits arrive but setuid is dropped: 04755 gives 0755. The setgid
  // file stored as 02777 loses its special bit and, under umask 022, also ends at 0755.
  EXPECT_EQ(mode_of(target_ / "bin/java") & 07777, 0755u);
  EXPECT_EQ(mode_of(target_ / "bin/setgid") & 07777, 0755u);
  EXPECT_EQ(mode_of(target_ / "sticky") & 07777, 0755u);
}

}  // namespace
