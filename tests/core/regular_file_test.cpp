/*
 * Runs whole-file reads and two ways of writing against real files, links, folders and FIFOs in a
 * temporary folder of each test's own. Reads are judged by kind and bytes together. Replacing is
 * judged by what the folder holds afterwards, as it must swap the name and leave no temporary of
 * its own, while writing in place has to refuse a link or a FIFO and leave the link's target
 * alone.
 */
#include "core/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace rf = brevanto::regular_file;
using brevanto::test::entry_names;
using brevanto::test::read_file;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using Kind = rf::Read::Kind;

namespace {

TEST(RegularFileRead, OnlyWholeRegularFilesWithinTheCap) {
  TempDir dir;
  write_file(dir / "ok", "hello");
  // One byte over the cap of 100 that the loop passes: even the smallest excess gives Unreadable
  // with no bytes, not the first 100.
  write_file(dir / "big", std::string(101, 'x'));
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "ok", dir / "link");
  // Following this link ends at a name that does not exist, so it counts as Missing, not
  // Unreadable.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    Kind kind;
    std::string bytes;
  };
  const Case cases[] = {
      {"ok", Kind::Bytes, "hello"},   {"link", Kind::Bytes, "hello"},
      {"big", Kind::Unreadable, ""},  {"folder", Kind::Unreadable, ""},
      {"fifo", Kind::Unreadable, ""},  // and no waiting for a writer
      {"missing", Kind::Missing, ""}, {"dangling", Kind::Missing, ""},
  };
  for (const auto& c : cases) {
    auto got = rf::read(dir / c.name, 100);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
  }
}

TEST(RegularFileRead, AFileNobodyMayReadIsUnreadableNotMissing) {
  TempDir dir;
  write_file(dir / "cache.json", "{}");
  // Mode bits would not stop a process running as root; an injected EACCES fails the open for any
  // user.
  brevanto::files::testing::fail_opens_of(dir / "cache.json", EACCES);
  auto got = rf::read(dir / "cache.json", 100);
  // Ends the injected failure. The last read below depends on it: the same file must give Bytes
  // again.
  brevanto::files::testing::fail_opens_of({}, 0);
  EXPECT_EQ(got.kind, Kind::Unreadable);
  EXPECT_EQ(got.bytes, "");
  EXPECT_EQ(rf::read(dir / "cache.json", 100).kind, Kind::Bytes);
}

TEST(RegularFileReplace, ATemporaryOfItsOwnThenTheRename) {
  TempDir dir;
  const fs::path target = dir / "cache.json";
  ASSERT_TRUE(rf::replace(target, "one").ok());
  ASSERT_TRUE(rf::replace(target, "two").ok());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"cache.json"});

  // A link at the target is replaced, not written through.
  write_file(dir / "elsewhere", "keep");
  fs::remove(target);
  fs::create_symlink(dir / "elsewhere", target);
  ASSERT_TRUE(rf::replace(target, "three").ok());
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "three");

  // No folder, no file: nothing is created.
  EXPECT_FALSE(rf::replace(dir / "none" / "x", "y").ok());
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(RegularFileReplace, LeftoversOfDeadWritersGoThoseOfLiveOnesStay) {
  TempDir dir;
  const fs::path target = dir / "cache.json";
  // Beyond any process id the kernel hands out: that writer is gone.
  const std::string dead = "cache.json.2147483647-3.tmp";
  const std::string live = "cache.json.1-0.tmp";  // init never dies
  const std::string other = "other.json.2147483647-3.tmp";
  const std::string legacy = "cache.json.tmp";
  for (const auto& n : {dead, live, other, legacy}) write_file(dir / n, "x");
  ASSERT_TRUE(rf::replace(target, "new").ok());
  // Only the temporary that has both this target's name and a dead writer's id goes. The name
  // without an id stays, and so does the other target's.
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"cache.json", live, legacy, other}));
}

TEST(RegularFileWriteInPlace, NoLinksNoFifos) {
  TempDir dir;
  const fs::path target = dir / "markers.json";
  ASSERT_TRUE(rf::write_in_place(target, "long content").ok());
  // Shorter than what the file holds: without truncation it would read "shortcontent".
  ASSERT_TRUE(rf::write_in_place(target, "short").ok());
  EXPECT_EQ(read_file(target), "short");

  write_file(dir / "elsewhere", "keep");
  fs::remove(target);
  fs::create_symlink(dir / "elsewhere", target);
  EXPECT_FALSE(rf::write_in_place(target, "x").ok());
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");

  fs::remove(target);
  // A plain blocking open for writing would wait here until a reader came, and the test would
  // hang.
  ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  EXPECT_FALSE(rf::write_in_place(target, "x").ok());  // no reader: refused at once
}

}  // namespace
