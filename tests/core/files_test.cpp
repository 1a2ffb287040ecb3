/*
 * Tests the file helpers against paths where something other than the expected file may lie: a
 * FIFO, a socket, a device, a folder, a link or an oversized file. The tests cover reading,
 * opening for append, creating a temporary file exclusively, and writing it and renaming it over
 * its target. Besides the result they check what is left on disk, since a refusal must not harm
 * what was there. Errors are mostly compared by their full text, including the system's error
 * number.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "support/planted.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace files = brevanto::files;
using brevanto::test::HangGuard;
using brevanto::test::Plant;
using brevanto::test::plant_name;
using brevanto::test::read_file;
using brevanto::test::TempDir;
using brevanto::test::write_file;

namespace {

TEST(ReadRegular, RefusesWhatIsNotARegularFileOfASaneSize) {
  TempDir dir;
  const fs::path file = dir / "f";
  // All kinds are planted in turn at the same path, with no clean-up between them.
  for (Plant p : brevanto::test::kPlants) {
    SCOPED_TRACE(plant_name(p));
    brevanto::test::plant(file, p);
    // Opening a FIFO in blocking mode waits for the other end, so the guard is set before the
    // call.
    HangGuard guard(std::string("read_regular of a ") + std::string(plant_name(p)));
    auto got = files::read_regular(file);
    if (p == Plant::NotUtf8) {
      // Bytes are bytes here; their text form is the caller's rule.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, "\xff");
    } else {
      ASSERT_FALSE(got);
      // A socket already fails in the open call, hence the system's text. The oversized file fails
      // the default cap of 16777216 bytes, which is 16 MiB; the others are refused for their type.
      EXPECT_EQ(got.error(), p == Plant::Huge     ? "larger than 16777216 bytes"
                             : p == Plant::Socket ? "No such device or address (os error 6)"
                                                  : "not a regular file")
          << plant_name(p);
    }
  }
}

TEST(ReadRegular, CapAndLinks) {
  TempDir dir;
  write_file(dir / "f", "12345");
  // The cap is inclusive: five bytes pass a cap of 5 and fail a cap of 4.
  EXPECT_EQ(*files::read_regular(dir / "f", 5), "12345");
  auto over = files::read_regular(dir / "f", 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "larger than 4 bytes");
  write_file(dir / "empty", "");
  // A cap of zero still admits an empty file.
  EXPECT_EQ(*files::read_regular(dir / "empty", 0), "");

  // A link to a regular file is read like the file (a settings file kept in
  // a folder of dotfiles).
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(*files::read_regular(dir / "link"), "12345");
  auto missing = files::read_regular(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(OpenRegular, AnAppendingWriterRefusesEveryStandIn) {
  TempDir dir;
  const fs::path file = dir / "log";
  for (Plant p : {Plant::Fifo, Plant::Socket, Plant::Device, Plant::Folder}) {
    SCOPED_TRACE(plant_name(p));
    brevanto::test::plant(file, p);
    HangGuard guard(std::string("open_regular of a ") + std::string(plant_name(p)));
    EXPECT_FALSE(files::open_regular(file, O_WRONLY | O_CREAT | O_APPEND));
    // Refusing is not enough: the open must not have removed or replaced what it found.
    EXPECT_TRUE(brevanto::test::still_planted(file, p));
  }
  // The last plant was a folder, so a plain remove might not do; with the path free, O_CREAT makes
  // a regular file.
  fs::remove_all(file);
  auto made = files::open_regular(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(CreateExclusive, ReplacesAStandInWithoutFollowingIt) {
  TempDir dir;
  const fs::path victim = dir / "victim";
  const fs::path tmp = dir / "x.json.tmp";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture and receive both paths as
    // arguments.
    void (*setup)(const fs::path& tmp, const fs::path& victim);
  };
  const Case cases[] = {
      {"link to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"dangling link",
       [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".none", t); }},
      {"link to a folder",
       [](const fs::path& t, const fs::path& v) {
         fs::create_directory_symlink(v.parent_path(), t);
       }},
      {"stale file", [](const fs::path& t, const fs::path&) { write_file(t, "half a record"); }},
      {"FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
      {"nothing", [](const fs::path&, const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(victim, "precious");
    // Removes a link itself and not its target, so each case starts with the name free and the
    // victim whole.
    fs::remove(tmp);
    c.setup(tmp, victim);
    HangGuard guard(std::string("create_exclusive over a ") + c.what);
    auto fd = files::create_exclusive(tmp, 0600);
    ASSERT_TRUE(fd) << fd.error();
    // Written before the victim is checked: had the link been followed, these bytes would now be
    // in the victim.
    ASSERT_EQ(files::write_all(fd->get(), "new"), 0);
    EXPECT_EQ(read_file(victim), "precious");
    // symlink_status looks at the name itself, so a link left in place would show even though
    // reading through it works.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tmp)));
    EXPECT_EQ(read_file(tmp), "new");
  }

  // A folder is never removed in passing.
  fs::remove(tmp);
  // The entry inside makes the folder non-empty, and the last check shows that its contents
  // survived.
  fs::create_directories(tmp / "inside");
  auto refused = files::create_exclusive(tmp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(tmp / "inside"));
}

TEST(WriteAndRename, ATargetThatCannotBeReplacedKeepsItselfAndLosesTheTemporary) {
  TempDir dir;
  const fs::path target = dir / "x.json";
  const fs::path tmp = dir / "x.json.tmp";
  auto fd = files::create_exclusive(tmp);
  ASSERT_TRUE(fd) << fd.error();
  // The descriptor is moved in, so the caller gives it up whether or not the rename succeeds.
  ASSERT_TRUE(files::write_and_rename(std::move(*fd), tmp, target, "one"));
  EXPECT_EQ(read_file(target), "one");
  // The rename moved the temporary's name to the target, so nothing is left to clean up.
  EXPECT_FALSE(fs::exists(tmp));

  // A folder with an entry under the target's name: no rename replaces it.
  fs::remove(target);
  fs::create_directories(target / "inside");
  fd = files::create_exclusive(tmp);
  ASSERT_TRUE(fd) << fd.error();
  auto refused = files::write_and_rename(std::move(*fd), tmp, target, "two");
  ASSERT_FALSE(refused);
  // This is the system's error for renaming a file over a folder: it comes from the last step,
  // when the data has already been written.
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // Asks about the name itself, so even a dangling link left there would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
}

TEST(OpenRegular, ThePlantedFailureStandsForAFileNobodyMayRead) {
  TempDir dir;
  write_file(dir / "f", "x");
  // The failure is planted because permission bits would not stop a test run as root.
  files::testing::fail_opens_of(dir / "f", EACCES);
  auto got = files::read_regular(dir / "f");
  // Cleared before the assertions: a failed ASSERT leaves the test at once, and later tests would
  // inherit the planted error.
  files::testing::fail_opens_of({}, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Permission denied (os error 13)");
  EXPECT_EQ(*files::read_regular(dir / "f"), "x");
}

}  // namespace
