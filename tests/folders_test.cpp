/*
 * Checks that a folder name becomes either one started opener with the right path or an error
 * text, and that the end of a log file is read within a fixed window. The fixture puts a script
 * named xdg-open first on PATH; open_folder starts it, the script leaves a record file, and the
 * tests wait for that record to learn the process id and argument. The game folder does not exist
 * until make_game_folder runs, which the test of missing folders depends on. The tail tests use
 * plain temporary files.
 */
#include "folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/texts.hpp"
#include "support/fake_app.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace folders = brevanto::folders;
using brevanto::test::FakeApp;
using brevanto::test::Plant;
using brevanto::test::read_lines;
using brevanto::test::ScopedEnv;
using brevanto::test::TempDir;
using brevanto::test::TempHome;
using brevanto::test::write_file;

namespace {

// The refusal is spelled out here, so a changed wording fails the tests, while kMissing follows
// the launcher's own table of texts.
constexpr std::string_view kRefused = "Эту папку открыть нельзя";
const std::string kMissing{brevanto::launcher::texts::kFolderMissing.fallback};

// A stand-in "xdg-open" first on PATH: it writes its process id and its
// arguments, one a line, to a record file (renamed into place, so a test
// never reads half of it).
class FakeOpener {
 public:
  FakeOpener()
      : record_(dir_ / "record"),
        record_env_("FAKE_OPENER_RECORD", record_.string()),
        path_env_("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")) {
    fs::create_directories(dir_ / "bin");
    // printf '%s\n' writes an argument as it stands, where echo could treat a leading dash or a
    // backslash specially. Called with one folder, the script leaves two lines: the process id,
    // then the path.
    write_file(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\n"
               "{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
               "> \"$FAKE_OPENER_RECORD.$$\"\n"
               "mv \"$FAKE_OPENER_RECORD.$$\" \"$FAKE_OPENER_RECORD\"\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  // The lines of the record (pid first), once it exists.
  std::optional<std::vector<std::string>> wait_record() const {
    // The limit matters only on failure: the loop returns as soon as the record shows up, and
    // nullopt makes the caller's assertion fail instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(record_)) return read_lines(record_);
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // Looks once without waiting, so false means only that there is no record so far.
  bool started() const { return fs::exists(record_); }
  // Needed between two openings in one test, or wait_record would return the earlier record at
  // once.
  void forget() const { fs::remove(record_); }

 private:
  // Keep dir_ first: record_ and both environment values are built from it in declaration order,
  // and it is destroyed last, after the environment guards.
  TempDir dir_;
  fs::path record_;
  ScopedEnv record_env_;
  ScopedEnv path_env_;
};

// A process that has ended but was not reaped still has /proc/<pid>, in state Z.
bool gone_or_zombie_for(const std::string& pid, bool want_gone) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return want_gone;
    std::this_thread::sleep_for(10ms);
  }
  return !want_gone;
}

class OpenFolder : public ::testing::Test {
 protected:
  fs::path game() const { return home_.home() / ".Brevanto"; }
  void make_game_folder() {
    for (std::string_view name : folders::kOpenable) fs::create_directories(game() / name);
  }

  TempHome home_;
  FakeOpener opener_;
  FakeApp app_;
};

// The order is fixed: white space goes first, then slashes of both kinds, each once. So "
// //\\mods/\/ " loses its outer spaces and then its slashes, while dots and inner slashes stay for
// the later list check to refuse.
TEST(BareName, TakesWhiteSpaceThenAnyRunOfSlashesOffBothEnds) {
  EXPECT_EQ(folders::bare_name("  mods  "), "mods");
  EXPECT_EQ(folders::bare_name("\\crash-reports"), "crash-reports");
  EXPECT_EQ(folders::bare_name(" //\\\\mods/\\/ "), "mods");
  EXPECT_EQ(folders::bare_name("/"), "");
  EXPECT_EQ(folders::bare_name("../mods"), "../mods");
  EXPECT_EQ(folders::bare_name("saves/world"), "saves/world");
  // White space inside the slashes is part of the name.
  EXPECT_EQ(folders::bare_name("/ mods /"), " mods ");
}

TEST_F(OpenFolder, OpensTheGameFolderOrAListedSubfolderByItsCanonicalPath) {
  make_game_folder();
  struct Case {
    std::string folder;
    fs::path opens;  // relative to the game folder
  };
  // The first three names are empty once stripped, and an empty name stands for the game folder
  // itself.
  std::vector<Case> cases = {{"", "."},
                             {"/", "."},
                             {"  \\\\ ", "."},
                             {"\\crash-reports", "crash-reports"},
                             {" //mods\\/ ", "mods"}};
  for (std::string_view name : folders::kOpenable) cases.push_back({std::string(name), name});

  for (const Case& c : cases) {
    SCOPED_TRACE("folder \"" + c.folder + "\"");
    ASSERT_TRUE(folders::open_folder(app_, c.folder).ok());
    auto record = opener_.wait_record();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), 2u) << "xdg-open takes the folder as its only argument";
    // The expected side is canonical too, so the comparison holds even if the temporary home is
    // reached through a link, and "." drops out.
    EXPECT_EQ(fs::path((*record)[1]), fs::canonical(game() / c.opens));
    opener_.forget();
  }
}

// The folder "saves" becomes a link to a directory elsewhere and "mods" a plain file, so two names
// that pass the list must still fail on what they lead to.
TEST_F(OpenFolder, RefusesEveryOtherNameAndWhatLeadsOutOfTheGameFolder) {
  make_game_folder();
  TempDir outside;
  fs::remove(game() / "saves");
  fs::create_directory_symlink(outside.path(), game() / "saves");
  fs::remove(game() / "mods");
  write_file(game() / "mods", "a plain file");
  // This folder exists, so the refusal of "world" cannot come from a missing directory.
  fs::create_directories(game() / "world");

  // Matching respects case, and "/ logs /" fails because taking off the slashes leaves " logs "
  // with its spaces.
  for (std::string folder : {"Mods", " /Mods/ ", "MODS", "../mods", "mods/..", "logs/../world",
                             "world", "unknown", "/ logs /", "mods",  // a plain file
                             "saves"}) {                              // a link out
    SCOPED_TRACE("folder \"" + folder + "\"");
    auto st = folders::open_folder(app_, folder);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), kRefused);
  }
  EXPECT_FALSE(opener_.started());
}

// The folder "packs" is not on the list, yet its subfolder opens through the listed name: what
// counts is that the resolved target stays inside the game folder. The opener gets the target, not
// the link.
TEST_F(OpenFolder, FollowsALinkThatStaysInsideTheGameFolder) {
  make_game_folder();
  fs::remove(game() / "shaderpacks");
  fs::create_directories(game() / "packs" / "shaders");
  fs::create_directory_symlink(game() / "packs" / "shaders", game() / "shaderpacks");

  ASSERT_TRUE(folders::open_folder(app_, "shaderpacks").ok());
  auto record = opener_.wait_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(fs::path(record->back()), fs::canonical(game() / "packs" / "shaders"));
}

TEST_F(OpenFolder, AFolderThatDoesNotExistYetGetsTheUserText) {
  // Here even the game folder is absent; below, it exists and only the subfolder is missing. Both
  // give the same text.
  for (std::string folder : {"", "saves"}) {
    auto st = folders::open_folder(app_, folder);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), kMissing);
  }
  fs::create_directories(game());
  auto st = folders::open_folder(app_, "saves");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), kMissing);
  // A name off the list is refused before any folder is looked at.
  st = folders::open_folder(app_, "unknown");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), kRefused);
  EXPECT_FALSE(opener_.started());
}

TEST_F(OpenFolder, AnOpenerThatCannotBeStartedGivesTheSystemsError) {
  make_game_folder();
  TempDir empty;
  // This guard hides the fixture's PATH and ends before the fixture's members do, so the two
  // changes are undone in nested order.
  ScopedEnv path("PATH", empty.path().string());
  auto st = folders::open_folder(app_, "logs");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("No such file or directory"), std::string::npos) << st.error();
}

// The script's own process id comes from its record. An ended child keeps its /proc entry until
// its parent waits for it, so the entry vanishing proves the reaping.
TEST_F(OpenFolder, TheEndedOpenerIsReapedAndLeavesNoZombie) {
  make_game_folder();
  ASSERT_TRUE(folders::open_folder(app_, "").ok());
  auto record = opener_.wait_record();
  ASSERT_TRUE(record);
  EXPECT_TRUE(gone_or_zombie_for(record->front(), /*want_gone=*/true))
      << "process " << record->front() << " still has an entry in /proc";
}

// ---------------------------------------------------------------------------

std::string lines_from(int first, int last, int width) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(static_cast<std::size_t>(width - 1), '.');
    out += line + "\n";
  }
  return out;
}

TEST(TailOfFile, Table) {
  TempDir dir;
  const std::size_t window = folders::kTailBytes;
  // 1 MiB of 64-byte lines: the window starts 64 * 12288 bytes in, at a line
  // start, so line 12288 (counting from 0) is whole and stays.
  const std::string aligned = lines_from(0, 16383, 64);
  // The same with 100-byte lines: the cut falls inside line 7864.
  const std::string unaligned = lines_from(0, 10485, 100);
  const std::size_t unaligned_first = (unaligned.size() - window) / 100 + 1;

  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::size_t n;
    std::string want;
  };
  // An n of 1000000 exceeds the line count, so only the window limits those results. The expected
  // texts lose one byte because the final line feed is not returned. In the UTF-8 row, \xff and
  // \xfe give one replacement character each, and the cut sequence \xe2\x82 gives one for both
  // bytes.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, 5, ""},
      {"empty file", "", 5, ""},
      {"n = 0", "a\nb\n", 0, ""},
      {"CRLF and a final LF", "one\ntwo\r\nthree\nfour\n", 3, "two\nthree\nfour"},
      {"CRLF everywhere", "a\r\nb\r\n", 10, "a\nb"},
      {"no final line feed", "a\nb", 1, "b"},
      {"a lone CR at the end stays", "a\nb\r", 1, "b\r"},
      {"empty lines count", "a\n\n\nb\n", 3, "\n\nb"},
      {"invalid UTF-8", "ok\nbad \xff\xfe end\n\xe2\x82\n", 2,
       "bad \xef\xbf\xbd\xef\xbf\xbd end\n\xef\xbf\xbd"},
      {"fewer lines than asked", "x\ny\n", 100, "x\ny"},
      {"cut at a line start keeps that line", aligned, 1000000,
       lines_from(12288, 16383, 64).substr(0, window - 1)},
      {"cut inside a line drops it", unaligned, 1000000,
       lines_from(static_cast<int>(unaligned_first), 10485, 100)
           .substr(0, (10486 - unaligned_first) * 100 - 1)},
      {"a window without a line feed is kept whole", std::string(window + 1000, 'x'), 3,
       std::string(window, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / "f.log";
    // The cases share one file name, so the previous content must go first, or the missing-file
    // row would not be missing if moved down.
    fs::remove(file);
    if (c.bytes) write_file(file, *c.bytes);
    std::string got = folders::tail_of_file(file, c.n);
    EXPECT_EQ(got.size(), c.want.size());
    // EXPECT_TRUE keeps a mismatch from printing two strings of up to 256 KiB; the first 200 bytes
    // are enough to see the trouble.
    EXPECT_TRUE(got == c.want) << got.substr(0, 200);
  }
}

TEST(TailOfFile, ACutThroughACharacterDropsOnlyThePartialLine) {
  TempDir dir;
  // "ж" is two bytes; the window begins at its second.
  const std::string tail_lines = "\nfirst whole\nsecond whole\n";
  std::string body = std::string(1000, 'a') +
                     std::string(folders::kTailBytes - tail_lines.size(), ' ') + tail_lines;
  // The body is the window plus 1000 bytes long, so the window starts at offset 1000. Replacing
  // two bytes at 999 with a two-byte letter keeps the length and puts its second byte exactly
  // there.
  body.replace(999, 2, "ж");
  write_file(dir / "f.log", body);
  EXPECT_EQ(folders::tail_of_file(dir / "f.log", 2), "first whole\nsecond whole");
}

TEST(TailOfFile, NotAFileGivesNothing) {
  TempDir dir;
  EXPECT_EQ(folders::tail_of_file(dir.path(), 5), "");
  // Nor does it wait for a writer, or read a device.
  for (Plant p : {Plant::Fifo, Plant::Socket, Plant::Device, Plant::Folder}) {
    brevanto::test::plant(dir / "latest.log", p);
    brevanto::test::HangGuard guard("tail_of_file of a " +
                                    std::string(brevanto::test::plant_name(p)));
    EXPECT_EQ(folders::tail_of_file(dir / "latest.log", 5), "") << brevanto::test::plant_name(p);
  }
}

}  // namespace
