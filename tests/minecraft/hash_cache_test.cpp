/*
 * Tests a cache that maps a relative path to the SHA-256 of a file and reuses the digest while
 * size and modification time still match, along with the archive markers stored in the same
 * folder. A counter of content reads tells whether a digest was remembered or computed, and a hook
 * that runs before a read lets a test act in the middle of one. Other tests compare the stored
 * JSON byte for byte and load damaged files, which must count as empty. The last ones put links, a
 * FIFO or a folder where the marker file belongs.
 */
#include "minecraft/hash_cache.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using brevanto::digest::sha256_hex;
using brevanto::test::read_file;
using brevanto::test::TempDir;
using brevanto::test::write_file;

namespace {

// Sets a file's modification time exactly.
void set_mtime(const fs::path& file, time_t sec, long nsec) {
  // utimensat takes the access time first and the modification time second; both are set alike.
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The counter is not reset between tests, so callers compare it with a value taken beforehand and
// not with zero.
std::uint64_t reads() {
  return ms::testing::content_reads();
}

class HashCacheTest : public ::testing::Test {
 protected:
  // The hooks capture locals of a test by reference, so none may stay installed once the test has
  // ended.
  void TearDown() override { ms::testing::set_before_read(nullptr); }
  TempDir game;
};

TEST_F(HashCacheTest, AnUnchangedFileIsReadOnce) {
  fs::create_directories(game / "mods");
  const fs::path file = game / "mods/a.jar";
  write_file(file, "first");
  set_mtime(file, 1700000000, 5);
  ms::SharedHashCache cache;

  auto before = reads();
  EXPECT_EQ(ms::cached_sha256(game.path(), "mods/a.jar", cache), sha256_hex("first"));
  EXPECT_EQ(reads(), before + 1);
  EXPECT_EQ(ms::cached_sha256(game.path(), "mods/a.jar", cache), sha256_hex("first"));
  EXPECT_EQ(reads(), before + 1);  // size and time unchanged: no content read
  cache.with([](ms::HashCache& c) {
    const auto& e = c.entries.at("mods/a.jar");
    EXPECT_EQ(e.size, 5u);
    EXPECT_EQ(e.mtime, 1700000000u);
    EXPECT_EQ(e.mtime_nsec, 5u);
  });

  // Touched without a change: hashed again.
  set_mtime(file, 1700000100, 5);
  EXPECT_EQ(ms::cached_sha256(game.path(), "mods/a.jar", cache), sha256_hex("first"));
  EXPECT_EQ(reads(), before + 2);

  // Rewritten within the same second with the same size: the nanoseconds
  // tell, so the new content is read.
  write_file(file, "other");
  set_mtime(file, 1700000100, 6);
  // Both texts have five bytes and the seconds are equal, so the step from 5 to 6 nanoseconds is
  // the sole sign of the change.
  EXPECT_EQ(ms::cached_sha256(game.path(), "mods/a.jar", cache), sha256_hex("other"));
  EXPECT_EQ(reads(), before + 3);

  // Keys are compared exactly: a backslash spelling is another entry.
  EXPECT_EQ(ms::cached_sha256(game.path(), "mods\\a.jar", cache), std::nullopt);

  // Gone: nothing, and the remembered entry stays.
  fs::remove(file);
  // A missing file gives no digest even though an entry for it is still remembered.
  EXPECT_EQ(ms::cached_sha256(game.path(), "mods/a.jar", cache), std::nullopt);
  cache.with([](ms::HashCache& c) { EXPECT_EQ(c.entries.count("mods/a.jar"), 1u); });
}

TEST_F(HashCacheTest, EntriesOfTheSecondsOnlyFormatMatchOnTheSeconds) {
  write_file(game / "a", "abc");
  set_mtime(game / "a", 1600000000, 123456789);
  ms::HashCache old;
  // The fields are size, seconds, digest and nanoseconds. "remembered" is no real digest, so
  // getting it back proves that the file was not read. As the entry has no nanoseconds, the file's
  // 123456789 is not compared.
  old.entries["a"] = {3, 1600000000, "remembered", std::nullopt};
  ms::SharedHashCache cache(std::move(old));
  auto before = reads();
  EXPECT_EQ(ms::cached_sha256(game.path(), "a", cache), "remembered");
  EXPECT_EQ(reads(), before);
}

TEST_F(HashCacheTest, WhatCannotBeHashed) {
  write_file(game / "empty", "");
  // An empty file is no failure; it has a digest of its own.
  EXPECT_EQ(ms::cached_sha256(game.path(), "empty", *std::make_unique<ms::SharedHashCache>()),
            sha256_hex(""));
  fs::create_directories(game / "dir");
  // Opening a FIFO for reading normally blocks until a writer appears, so a test that gets past
  // this also shows that the code does not wait on it.
  ASSERT_EQ(::mkfifo((game / "fifo").c_str(), 0644), 0);
  ms::SharedHashCache cache;
  for (const char* rel : {"dir", "fifo", "missing"}) {
    EXPECT_EQ(ms::cached_sha256(game.path(), rel, cache), std::nullopt) << rel;
  }
  // Failed lookups leave no entries behind.
  cache.with([](ms::HashCache& c) { EXPECT_TRUE(c.entries.empty()); });
  EXPECT_FALSE(ms::compute_sha256(game / "fifo").ok());
  EXPECT_FALSE(ms::compute_sha256(game / "missing").ok());

  // Larger than the read buffer.
  std::string big(600 * 1024 + 7, '\0');
  // The file has 614,407 bytes, an odd number, so with an even buffer size the last read is a
  // partial one. The varying bytes would reveal chunks that were lost or swapped.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  write_file(game / "big", big);
  EXPECT_EQ(ms::compute_sha256(game / "big").value_or(""), sha256_hex(big));
}

TEST_F(HashCacheTest, TheCacheIsFreeWhileAFileIsRead) {
  write_file(game / "a", "abc");
  ms::SharedHashCache cache;
  bool free_meanwhile = false;
  // try_with reports whether it got hold of the cache. The flag starts as false, so the test also
  // fails if the hook does not run.
  ms::testing::set_before_read([&] { free_meanwhile = cache.try_with([](ms::HashCache&) {}); });
  EXPECT_EQ(ms::cached_sha256(game.path(), "a", cache), sha256_hex("abc"));
  EXPECT_TRUE(free_meanwhile);
}

TEST_F(HashCacheTest, AFileChangedWhileReadIsNotRemembered) {
  write_file(game / "a", "abc");
  ms::SharedHashCache cache;
  ms::testing::set_before_read([&] {
    ms::testing::set_before_read(nullptr);
    // The file grows from 3 to 6 bytes after the lookup has begun and before its content is read.
    write_file(game / "a", "abcdef");
  });
  // The caller still gets a digest, but it is not stored, because it may belong to a different
  // state of the file than the size and time seen before.
  EXPECT_TRUE(ms::cached_sha256(game.path(), "a", cache).has_value());
  cache.with([](ms::HashCache& c) { EXPECT_TRUE(c.entries.empty()); });
}

TEST_F(HashCacheTest, SaveAndLoad) {
  ms::HashCache c;
  c.entries["mods/a.jar"] = {5, 1700000000, std::string(64, 'a'), 5};
  c.entries["config/\"q\".toml"] = {0, 0, sha256_hex(""), std::nullopt};
  c.save(game.path());
  // Entries come out in key order, quotes in a key are escaped, and "mtime_nsec" is left out when
  // the entry has none.
  EXPECT_EQ(read_file(game / ".v3_hash_cache.json"),
            R"({"entries":{"config/\"q\".toml":{"size":0,"mtime":0,"sha256":")" + sha256_hex("") +
                R"("},"mods/a.jar":{"size":5,"mtime":1700000000,"sha256":")" +
                std::string(64, 'a') + R"(","mtime_nsec":5}}})");
  auto back = ms::HashCache::load(game.path());
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries.at("mods/a.jar").mtime_nsec, 5u);
  EXPECT_EQ(back.entries.at("config/\"q\".toml").mtime_nsec, std::nullopt);
  for (const auto& e : fs::directory_iterator(game.path())) {
    EXPECT_EQ(e.path().filename(), ".v3_hash_cache.json");  // no temporary left
  }

  // The folder is not created by a save.
  c.save(game / "missing");
  EXPECT_FALSE(fs::exists(game / "missing"));
}

// The stored bytes are the record writer's for any path a folder can hold:
// quotes, backslashes, control characters, Cyrillic, bytes that are not
// UTF-8, DEL; and a cache of 50,000 entries reads back whole.
TEST_F(HashCacheTest, StoredBytesAreTheRecordWritersForAnyPath) {
  ms::HashCache c;
  const std::string keys[] = {"mods/plain-1.0.jar", "a\\b",     "tab\there", "nl\nx",
                              "\x01\x1f",           "моды/мод", "bad\xff",   "del\x7f",
                              "slash/ok",           "",         "q\"q"};
  std::uint32_t n = 0;
  for (const auto& k : keys) {
    // Odd numbers get nanoseconds and even ones do not, so both stored forms occur among the
    // difficult keys.
    c.entries[k] = {n, 1700000000u + n, sha256_hex(k),
                    n % 2 ? std::optional<std::uint32_t>(n) : std::nullopt};
    ++n;
  }
  c.save(game.path());
  EXPECT_EQ(read_file(game / ".v3_hash_cache.json"), brevanto::record::write_compact(c));

  ms::HashCache big;
  for (int i = 0; i < 50000; ++i) {
    // 200 files share a folder, so 50,000 entries fill g-000 to g-249, and the last file, m-49999,
    // lies in g-249.
    big.entries[fmt::format("mods/g-{:03}/m-{:05}.jar", i / 200, i)] = {
        static_cast<std::uint64_t>(i), 1700000000, std::string(64, 'c'),
        static_cast<std::uint32_t>(i)};
  }
  big.save(game.path());
  const std::string text = read_file(game / ".v3_hash_cache.json");
  EXPECT_EQ(text, brevanto::record::write_compact(big));
  auto back = ms::HashCache::load(game.path());
  ASSERT_EQ(back.entries.size(), 50000u);
  EXPECT_EQ(back.entries.at("mods/g-249/m-49999.jar").mtime_nsec, 49999u);
  EXPECT_EQ(back.entries.at("mods/g-000/m-00000.jar").size, 0u);
}

TEST_F(HashCacheTest, ADamagedCacheFileIsReadAsEmpty) {
  const fs::path file = game / ".v3_hash_cache.json";
  const std::string digest(64, 'b');
  // The unknown member "later" is skipped on loading and does not count as damage.
  const std::string good =
      R"({"entries":{"a":{"size":1,"mtime":2,"sha256":")" + digest + R"(","later":[1]}}})";
  ms::HashCache::load(game.path());  // no file at all
  EXPECT_TRUE(ms::HashCache::load(game.path()).entries.empty());
  // A line break after the document is accepted, while other trailing text, as in the table below,
  // is not.
  write_file(file, good + "\n");
  EXPECT_EQ(ms::HashCache::load(game.path()).entries.size(), 1u);

  // One bad entry discards the whole cache: in the first row "a" lacks its time, and the sound "b"
  // is lost with it. The same goes for a negative size, a repeated member, an array in an entry's
  // place and a key that is not UTF-8.
  const std::string damaged[] = {
      R"({"entries":{"a":{"size":1,"sha256":"x"},"b":{"size":1,"mtime":2,"sha256":"y"}}})",
      good + " x",
      R"({"entries":5})",
      R"({"entries":{"a":{"size":-1,"mtime":2,"sha256":"x"}}})",
      R"({"entries":{"a":{"size":1,"mtime":2,"mtime":3,"sha256":"x"}}})",
      R"({"entries":{"a":[1,2]}})",
      "not json",
      "{\"entries\":{\"\xff\":{\"size\":1,\"mtime\":2,\"sha256\":\"x\"}}}",
  };
  for (const auto& text : damaged) {
    write_file(file, text);
    EXPECT_TRUE(ms::HashCache::load(game.path()).entries.empty()) << text;
  }
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_TRUE(ms::HashCache::load(game.path()).entries.empty());  // and does not block
}

TEST_F(HashCacheTest, ArchiveMarkersBytes) {
  // An empty set is written as "{}" on one line; otherwise members are indented by two blanks.
  // Neither form ends in a line break.
  EXPECT_EQ(ms::archive_markers_text({}), "{}");
  EXPECT_EQ(ms::archive_markers_text({{"shaders.zip", "ab"}}), "{\n  \"shaders.zip\": \"ab\"\n}");
  EXPECT_EQ(ms::archive_markers_text({{"a.zip", "1"}, {"b \"c\".zip", "2"}}),
            "{\n  \"a.zip\": \"1\",\n  \"b \\\"c\\\".zip\": \"2\"\n}");

  const fs::path file = game / ".v3_archives.json";
  ms::save_archive_markers(game.path(), {});
  EXPECT_EQ(read_file(file), "{}");
  ms::save_archive_markers(game.path(), {{"x.zip", "cd"}, {"ёж.zip", "ef"}});
  EXPECT_EQ(read_file(file), "{\n  \"x.zip\": \"cd\",\n  \"ёж.zip\": \"ef\"\n}");
  EXPECT_EQ(ms::load_archive_markers(game.path()),
            (ms::ArchiveMarkers{{"x.zip", "cd"}, {"ёж.zip", "ef"}}));
}

TEST_F(HashCacheTest, DamagedMarkersAreReadAsNone) {
  const fs::path file = game / ".v3_archives.json";
  EXPECT_TRUE(ms::load_archive_markers(game.path()).empty());
  write_file(file, R"( {"a":"1","a":"2"} )");
  // Blanks around the document are accepted, and the later of two equal names wins. That is more
  // lenient than the hash cache, where a repeated member of an entry empties the result.
  EXPECT_EQ(ms::load_archive_markers(game.path()), (ms::ArchiveMarkers{{"a", "2"}}));
  // As with the cache, one defect drops everything, including a valid "a".
  for (const char* text :
       {R"({"a":"1","b":2})", R"({"a":"1",})", R"(["a"])", R"({"a":"1"} x)", R"("a")", ""}) {
    write_file(file, text);
    EXPECT_TRUE(ms::load_archive_markers(game.path()).empty()) << text;
  }
}

TEST_F(HashCacheTest, MarkersAreNotWrittenThroughALinkOrIntoAFifo) {
  const fs::path file = game / ".v3_archives.json";
  write_file(game / "elsewhere", "keep");
  fs::create_symlink(game / "elsewhere", file);
  ms::save_archive_markers(game.path(), {{"a", "1"}});
  EXPECT_EQ(read_file(game / "elsewhere"), "keep");

  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  // The non-blocking open succeeds without a writer. With a reader in place, a save that opened
  // the FIFO would get through and its bytes would be found here.
  int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ms::save_archive_markers(game.path(), {{"a", "1"}});  // returns, writes nothing
  char buf[8];
  // The result is 0 when no writer is left and -1 when one is open but has sent nothing; both mean
  // that no data arrived.
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
}

TEST_F(HashCacheTest, AMarkerThatIsNotAPlainFileOfItsOwnIsReplacedByOne) {
  const fs::path file = game / ".v3_archives.json";
  const fs::path outside = game / "outside.txt";
  // plant puts an obstacle where the marker file belongs. The folder is not empty, so it cannot be
  // removed by a plain rmdir.
  struct Case {
    std::string what;
    std::function<void()> plant;
  } cases[] = {
      {"hard link to a file outside", [&] { fs::create_hard_link(outside, file); }},
      {"symbolic link to a file outside", [&] { fs::create_symlink(outside, file); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"folder", [&] { write_file(file / "inside", "x"); }},
  };
  const ms::ArchiveMarkers markers{{"packs/base.zip", std::string(64, 'b')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous round left. remove_all deletes a link itself and not its target,
    // and the outside file is written afresh afterwards.
    fs::remove_all(file);
    write_file(outside, "someone else's file");
    c.plant();
    ms::save_archive_markers(game.path(), markers);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // (Asserted: a test reading a FIFO left in place would wait for ever.)
    ASSERT_TRUE(S_ISREG(st.st_mode));
    // A link count of 1 shows that the marker no longer shares its data with the outside file.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(outside), "someone else's file");
    // The next run knows the archive is unpacked.
    EXPECT_EQ(ms::load_archive_markers(game.path()), markers);
    // A marker of its own is written again in place.
    const ino_t inode = st.st_ino;
    ms::save_archive_markers(game.path(), {});
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // The same inode means that the existing file was rewritten and not swapped for a new one.
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(read_file(file), "{}");
  }
  // Replacing an obstacle must not leave a temporary file behind in the folder.
  for (const auto& e : fs::directory_iterator(game.path())) {
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  }
}

}  // namespace
