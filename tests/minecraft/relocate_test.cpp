/*
 * Runs moves of a game folder on temporary trees and checks the disk, the stored setting and the
 * events afterwards. The fixture puts old_ in the settings, a test fills that folder, move() runs
 * the task, and events() and stored() read back what it reported and saved. A full move goes
 * through scan, copy, verify, switch, cleanup and done; a refused or failed one must leave the
 * setting on the old folder. Later tests use bind mounts, hard links and symbolic links to make
 * two paths meet in the same files. The state flags are shared by the whole process, so SetUp and
 * TearDown both reset them.
 */
#include "minecraft/relocate.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/launch_state.hpp"
#include "support/child_process.hpp"
#include "support/fake_app.hpp"
#include "support/foreign_game.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace mr = brevanto::minecraft::relocate;
namespace ms = brevanto::minecraft::sync;
namespace config = brevanto::launcher::config;
namespace tuning = brevanto::launcher::tuning;
namespace state = brevanto::minecraft::launch_state;
using brevanto::test::FakeApp;
using brevanto::test::read_file;
using brevanto::test::write_file;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

// A bind mount for one test, gone at the end of its scope. Tests run as
// root; where mounting is not allowed (a container without the right) the
// test is skipped.
class BindMount {
 public:
  // A bind mount ignores the file system type and the data argument, so both are null. errno is
  // saved at once, before another call can change it, and it means something only when ok() is
  // false.
  BindMount(const fs::path& from, const fs::path& to) : to_(to) {
    ok_ = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    err_ = errno;
  }
  // MNT_DETACH takes the mount out of the tree even while something still uses it. Locals are
  // destroyed in reverse order, so a mount declared after its temporary folder is gone before that
  // folder's destructor runs.
  ~BindMount() {
    if (ok_) ::umount2(to_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time, perhaps hitting a mount that lies beneath.
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool ok() const { return ok_; }
  int err() const { return err_; }
  std::string why() const { return std::strerror(err_); }

 private:
  fs::path to_;
  bool ok_ = false;
  int err_ = 0;
};

// Declares the guard in the caller's own scope, so the mount lasts until that scope closes and the
// macro cannot stand as the single statement of an if. GTEST_SKIP and FAIL return from the
// enclosing function, which must therefore return void. A refusal for lack of rights skips;
// another errno is a real failure.
#define BIND_OR_SKIP(name, from, to)                                             \
  BindMount name(from, to);                                                      \
  if (!name.ok()) {                                                              \
    if (name.err() == EPERM || name.err() == EACCES) GTEST_SKIP() << name.why(); \
    FAIL() << "mount " << (from) << " on " << (to) << ": " << name.why();        \
  }

// A world as the game leaves it: small files and a region file larger than
// one copy buffer.
std::map<std::string, std::string> saves_of(int seed) {
  // The region is 1572871 bytes, 7 past a round 1.5 MiB, so a copy loop must also handle a short
  // last block. Its pattern repeats every 251 bytes, which fits no power-of-two buffer, so a block
  // written twice or in the wrong place changes the content. With seed 1 the first bytes are 1,
  // 132 and 12.
  std::map<std::string, std::string> out;
  std::string region(1536 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < region.size(); ++i) {
    region[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
  }
  out["saves/World/region/r.0.0.mca"] = region;
  // The length 8 is given because the text holds zero bytes; without it the string would end after
  // the first byte.
  out["saves/World/level.dat"] = std::string("\x0a\x00\x00level", 8) + std::to_string(seed);
  out["saves/World/playerdata/p.dat"] = "player " + std::to_string(seed);
  out["mods/a.jar"] = "PK mod";
  out["options.txt"] = "fov:70";
  return out;
}

// One decoded status event. error stays as JSON so that a test can tell null, meaning no error,
// from a text.
struct Seen {
  std::string phase;
  int progress = 0;
  std::string detail;
  bool done = false;
  json error;
};

class RelocateTest : public ::testing::Test {
 protected:
  // Storing old_ in the settings does not create the folder, so a test that writes nothing into it
  // starts with a missing game folder.
  void SetUp() override {
    tuning::CURRENT.test_reset();
    state::RELOCATING = false;
    state::LAUNCH_IN_PROGRESS = false;
    state::ACTIVE_MINECRAFT_PID = 0;
    use_game_dir(old_);
  }
  // Runs after a failed ASSERT too, so a flag that a test had set does not make the next test's
  // move be refused.
  void TearDown() override {
    state::RELOCATING = false;
    state::LAUNCH_IN_PROGRESS = false;
    tuning::CURRENT.test_reset();
  }

  // Loads the whole config and changes one field, which keeps the other settings. A failed ASSERT
  // here leaves this helper but not the test that called it.
  void use_game_dir(const fs::path& dir) {
    auto c = config::get_config(app_);
    c.game_dir = dir.string();
    ASSERT_TRUE(config::save_config(app_, c));
  }
  std::optional<std::string> stored() { return config::get_config(app_).game_dir; }

  // Gives the move events since the start of the test, not just those of the last move. The size
  // check catches a field added to or dropped from the payload, which reading the five known keys
  // would not fully show.
  std::vector<Seen> events() {
    std::vector<Seen> out;
    for (const auto& e : app_.events()) {
      if (e.name != "relocate-status") continue;
      auto j = json::parse(e.payload);
      EXPECT_EQ(j.size(), 5u) << e.payload;
      out.push_back({j["phase"], j["progress"], j["detail"], j["done"], j["error"]});
    }
    return out;
  }
  // Pass the number of events seen before a move as from to get the phases of that move alone.
  std::vector<std::string> phases(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto seen = events();
    for (std::size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].phase);
    return out;
  }
  brevanto::Status move(std::string_view to) { return mr::relocate_game_dir_task(app_, to); }

  // home_ must stay first: members are initialised in the order they are declared, and both paths
  // are built from it. The parent of new_ does not exist at the start, so a move has to make more
  // than the last folder.
  brevanto::test::TempHome home_;
  fs::path old_ = home_.home() / "old-game";
  fs::path new_ = home_.home() / "new-place" / "game";
  FakeApp app_;
};

TEST_F(RelocateTest, AThousandFilesAreCopiedVerifiedSwitchedAndOnlyTheCopiesDeleted) {
  std::vector<std::string> rels;
  for (int i = 0; i < 600; ++i) rels.push_back(fmt::format("mods/mod-{:03}.jar", i));
  for (int i = 0; i < 396; ++i) rels.push_back(fmt::format("config/d{}/c{}.toml", i % 7, i));
  // Sizes run from 0 to 4999 bytes: file 0 is empty, file 1 has 13 bytes, file 384 has 4992 and
  // file 385 wraps round to 5. The letter changes with the index, so two neighbouring files that
  // were swapped would be noticed.
  for (std::size_t i = 0; i < rels.size(); ++i) {
    put(old_ / rels[i], std::string(i * 13 % 5000, char('a' + i % 26)));
  }
  put(old_ / "runtime/jre-21/bin/java", "#!/bin/sh\n");
  fs::permissions(old_ / "runtime/jre-21/bin/java", fs::perms(0755));
  // An empty folder is not carried over to the new place, yet it is gone from the old one at the
  // end.
  fs::create_directories(old_ / "empty/inner");
  brevanto::test::TempDir outside;
  put(outside / "keep.txt", "outside");
  // A link to a folder has to be copied as a link. Following it would pull outside files into the
  // copy and, at cleanup, delete keep.txt.
  fs::create_directory_symlink(outside.path(), old_ / "linked");
  fs::create_symlink("mods/mod-000.jar", old_ / "first-mod");
  // A pipe is neither copied nor deleted.
  ASSERT_EQ(::mkfifo((old_ / "config/pipe").c_str(), 0600), 0);
  // 996 files plus 3 make 999. Links count like files, while the pipe and the empty folders do
  // not, and this total appears in the event texts and decides where the last events fall.
  const std::size_t n = rels.size() + 3;  // the files, java and two links

  // The blanks around the path must be trimmed, since the setting is later compared with the bare
  // path.
  ASSERT_TRUE(move("  " + new_.string() + " ")) << "moved";
  for (std::size_t i = 0; i < rels.size(); ++i) {
    ASSERT_EQ(read_file(new_ / rels[i]), std::string(i * 13 % 5000, char('a' + i % 26))) << rels[i];
  }
  EXPECT_EQ(fs::status(new_ / "runtime/jre-21/bin/java").permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_TRUE(fs::is_symlink(new_ / "linked"));
  EXPECT_EQ(fs::read_symlink(new_ / "linked"), outside.path());
  EXPECT_EQ(fs::read_symlink(new_ / "first-mod"), "mods/mod-000.jar");
  EXPECT_FALSE(fs::exists(new_ / "empty"));
  // symlink_status looks at the entry itself, so a link under this name would count as present as
  // well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_ / "config/pipe")));
  EXPECT_EQ(stored(), new_.string());

  // Only what was copied went; the pipe and its folders stay.
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
  // The order is fixed although directory order is not: one folder with one entry remains, and the
  // iterator gives a parent before its content.
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(old_); it != fs::recursive_directory_iterator();
       ++it) {
    left.push_back(it->path().lexically_relative(old_).string());
  }
  EXPECT_THAT(left, ElementsAre("config", "config/pipe"));

  const auto seen = events();
  std::vector<std::string> want{"scan"};
  // An event falls on every 25th file in the copy and every 50th in the verification, counted from
  // index 0, plus the last file. For 999 files that is 40 + 1 copy events and 20 + 1 verify
  // events, so 66 in all with scan and the three closing phases.
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 25 == 0 || i + 1 == n) want.push_back("copy");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 50 == 0 || i + 1 == n) want.push_back("verify");
  }
  for (const char* p : {"switch", "cleanup", "done"}) want.emplace_back(p);
  EXPECT_THAT(phases(), ElementsAreArray(want));
  EXPECT_EQ(seen.front().progress, 1);
  // Progress may stand still but must not go back between phases. Copying ends at 70 or below and
  // verifying at 95 or below, which leaves the rest for the switch and the cleanup.
  int last = 0;
  for (const auto& e : seen) {
    EXPECT_GE(e.progress, last) << e.phase;
    last = e.progress;
    if (e.phase == "copy") {
      EXPECT_LE(e.progress, 70);
    }
    if (e.phase == "verify") {
      EXPECT_LE(e.progress, 95);
    }
    EXPECT_TRUE(e.error.is_null());
  }
  EXPECT_EQ(seen[1].detail, fmt::format("Копирование: 1 / {} файлов", n));
  EXPECT_EQ(seen.back().detail, new_.string());
  EXPECT_TRUE(seen.back().done);
  EXPECT_EQ(seen.back().progress, 100);
  EXPECT_FALSE(state::RELOCATING.load());
}

TEST_F(RelocateTest, SixtyFilesGiveTheEventsAtTheirIndices) {
  // The text shows index + 1, so copy events at indices 0, 25, 50 and 59 read 1, 26, 51 and 60.
  // Index 59 is reported as the last file, though it is a multiple of neither step.
  for (int i = 0; i < 60; ++i) put(old_ / fmt::format("f{:02}", i), "x");
  ASSERT_TRUE(move(new_.string()));
  std::vector<std::string> details;
  for (const auto& e : events()) {
    if (e.phase == "copy" || e.phase == "verify") details.push_back(e.detail);
  }
  EXPECT_THAT(details, ElementsAre("Копирование: 1 / 60 файлов", "Копирование: 26 / 60 файлов",
                                   "Копирование: 51 / 60 файлов", "Копирование: 60 / 60 файлов",
                                   "Проверка целостности: 1 / 60", "Проверка целостности: 51 / 60",
                                   "Проверка целостности: 60 / 60"));
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(RelocateTest, OneFileGivesOneCopyAndOneVerifyEvent) {
  put(old_ / "only", "content");
  ASSERT_TRUE(move(new_.string()));
  const auto seen = events();
  // The six are scan, copy, verify, switch, cleanup and done. A single file is both first and
  // last, and must not be reported twice.
  ASSERT_EQ(seen.size(), 6u);
  // The one copy event already stands at the top of the copy range, and the verify event starts
  // from that same value instead of jumping to 95.
  EXPECT_EQ(seen[1].progress, 70);  // copy
  EXPECT_EQ(seen[2].progress, 70);  // verify
}

TEST_F(RelocateTest, ARelativeFolderIsStoredAbsolute) {
  put(old_ / "mods/a.jar", "a");
  // The setting must not keep the relative form, because it would then name another folder
  // whenever the base it is resolved against changes.
  ASSERT_TRUE(move("games/moved"));
  const fs::path want = home_.home() / "games" / "moved";
  EXPECT_EQ(stored(), want.string());
  EXPECT_EQ(read_file(want / "mods/a.jar"), "a");
  EXPECT_EQ(events().back().detail, want.string());
}

TEST_F(RelocateTest, AMissingOldFolderOnlySwitchesTheSettings) {
  // Nothing has been written to old_, so there is nothing to scan or copy: the single event is
  // done, and the new folder is not created.
  ASSERT_TRUE(move(new_.string()));
  EXPECT_EQ(stored(), new_.string());
  EXPECT_THAT(phases(), ElementsAre("done"));
  EXPECT_FALSE(fs::exists(new_));
}

TEST_F(RelocateTest, Refusals) {
  put(old_ / "mods/a.jar", "a");
  fs::create_directories(home_.home() / "only-empty/sub");
  // The alias differs from old_ as text and leads to the same folder, so comparing the strings
  // would let this case through.
  fs::create_directory_symlink(old_, home_.home() / "alias");
  struct Case {
    std::string to;
    std::string text;
    std::function<void()> before = [] {};
  };
  // Keeps the folder lock alive while the move runs. A lock held in a local of the hook would be
  // released before move() starts.
  std::optional<brevanto::Result<ms::FolderLock>> held;
  const std::vector<Case> cases = {
      {"   ", "Не выбрана новая папка"},
      {(home_.home() / "alias").string(), "Новая папка совпадает с текущей"},
      {(old_ / "mods").string(), "Новая папка не может находиться внутри текущей"},
      {home_.home().string(), "Текущая папка не может находиться внутри новой"},
      {new_.string(),
       "Закройте игру и дождитесь окончания запуска: пока игра работает, папку переносить нельзя.",
       [] { state::LAUNCH_IN_PROGRESS = true; }},
      {new_.string(),
       "Перенос невозможен: с папкой игры сейчас работает другая операция (синхронизация, "
       "проверка или сброс). Дождитесь её окончания и повторите.",
       [&] { held.emplace(ms::FolderLock::try_lock(old_)); }},
  };
  for (const auto& c : cases) {
    const std::size_t from = events().size();
    c.before();
    auto st = move(c.to);
    // Both hindrances are lifted before the checks, so an ASSERT that ends the test leaves neither
    // behind, and the next case meets its own reason for refusal alone.
    state::LAUNCH_IN_PROGRESS = false;
    held.reset();
    ASSERT_FALSE(st) << c.to;
    EXPECT_EQ(st.error(), c.text) << c.to;
    auto seen = events();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(from));
    // A single error event with progress 0 shows that the refusal came before the scan. The flag
    // must be down again, or each later move would be turned away as already running.
    ASSERT_EQ(seen.size(), 1u) << c.to;
    EXPECT_EQ(seen[0].phase, "error");
    EXPECT_EQ(seen[0].progress, 0);
    EXPECT_EQ(seen[0].detail, "");
    EXPECT_TRUE(seen[0].done);
    EXPECT_EQ(seen[0].error, c.text);
    EXPECT_FALSE(state::RELOCATING.load());
    EXPECT_EQ(stored(), old_.string());
    EXPECT_EQ(read_file(old_ / "mods/a.jar"), "a");
    EXPECT_FALSE(fs::exists(new_));
  }

  // A move in progress: refused without an event, its flag left alone.
  std::size_t from = events().size();
  // Here the flag stands for another move. Clearing it on refusal would let a third move start
  // beside the one at work, and an error event would look like that move's failure.
  state::RELOCATING = true;
  auto st = move(new_.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Перенос уже выполняется");
  EXPECT_EQ(events().size(), from);
  EXPECT_TRUE(state::RELOCATING.load());
  state::RELOCATING = false;

  // Only empty folders: nothing to move, and the new folder is not made.
  use_game_dir(home_.home() / "only-empty");
  // Emptiness is known only after looking through the tree, so this refusal has a scan event
  // before its error, unlike the cases above.
  from = events().size();
  st = move(new_.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Старая папка пуста, переносить нечего");
  EXPECT_THAT(phases(from), ElementsAre("scan", "error"));
  EXPECT_FALSE(fs::exists(new_));
}

TEST_F(RelocateTest, AnUnreadableFolderFailsBeforeTheSwitch) {
  put(old_ / "mods/a.jar", "a");
  put(old_ / "locked/b.txt", "b");
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(old_ / "locked", fs::perms::none);
  auto st = move(new_.string());
  // The rights come back before the checks, since reading b.txt below needs them, as does removing
  // the tree later.
  fs::permissions(old_ / "locked", fs::perms::owner_all);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), ::testing::StartsWith("Чтение "));
  EXPECT_EQ(stored(), old_.string());
  EXPECT_EQ(read_file(old_ / "locked/b.txt"), "b");
}

void put_all(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, bytes] : files) put(dir / rel, bytes);
}

// Compares with == inside EXPECT_TRUE so that a mismatch prints the path and not 1.5 MB of region
// data. Files in dir that are not in the map go unnoticed here.
void expect_files(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, bytes] : files) {
    EXPECT_TRUE(read_file(dir / rel) == bytes) << (dir / rel) << " lost bytes";
  }
}

// A bind mount has no link to resolve, so even a fully resolved path looks unrelated to old_. Only
// the identity of the folder itself, or of a parent, can give it away.
TEST_F(RelocateTest, TheOldFolderUnderAnotherPathIsRefusedByWhatItIs) {
  const auto saves = saves_of(1);
  put_all(old_, saves);
  const auto before = brevanto::test::tree_digests(old_);
  brevanto::test::TempDir outside;
  fs::create_directories(outside / "old-again");
  fs::create_directories(outside / "home-again");
  fs::create_directories(outside / "saves-again");
  BIND_OR_SKIP(old_again, old_, outside / "old-again");
  BIND_OR_SKIP(home_again, home_.home(), outside / "home-again");
  BIND_OR_SKIP(saves_again, old_ / "saves/World", outside / "saves-again");

  // A target that does not exist yet must be judged by its nearest existing parent. The
  // saves-again cases are harder: going up from that mount leads to outside, not to old_, so the
  // mounted folder has to be recognised as one that lies within the old tree.
  const std::pair<fs::path, std::string> cases[] = {
      {outside / "old-again", "Новая папка совпадает с текущей"},
      {outside / "old-again/", "Новая папка совпадает с текущей"},
      {outside / "old-again/saves", "Новая папка не может находиться внутри текущей"},
      {outside / "old-again/not-yet/deeper", "Новая папка не может находиться внутри текущей"},
      {outside / "home-again", "Текущая папка не может находиться внутри новой"},
      {outside / "saves-again/region", "Новая папка не может находиться внутри текущей"},
      {outside / "saves-again/moved/here", "Новая папка не может находиться внутри текущей"},
  };
  for (const auto& [to, text] : cases) {
    auto st = move(to.string());
    ASSERT_FALSE(st) << to;
    EXPECT_EQ(st.error(), text) << to;
    EXPECT_EQ(stored(), old_.string());
    EXPECT_EQ(brevanto::test::tree_digests(old_), before) << "every byte stays, nothing is added";
  }
  // The refusals must come before any folder is made, since these two would have appeared inside
  // the old game folder.
  EXPECT_FALSE(fs::exists(outside / "old-again/not-yet"));
  EXPECT_FALSE(fs::exists(outside / "saves-again/moved"));
  expect_files(old_, saves);
}

TEST_F(RelocateTest, AFolderOfTheOldOneMountedIntoTheNewOneKeepsItsSaves) {
  const auto saves = saves_of(2);
  put_all(old_, saves);
  fs::create_directories(new_ / "saves");
  {
    // Now new_/saves and old_/saves are the same folder. Truncating a target before reading its
    // source would empty the save, and deleting the old file after the copy would remove the only
    // one.
    BIND_OR_SKIP(shared, old_ / "saves", new_ / "saves");
    brevanto::test::LogCapture log;
    ASSERT_TRUE(move(new_.string()));
    EXPECT_EQ(stored(), new_.string());
    expect_files(new_, saves);
    EXPECT_FALSE(fs::exists(old_ / "mods")) << "what was only copied goes";
    // The old folder cannot go completely while it holds the shared saves. That is a warning and
    // not a failure, because the settings already point to the new place.
    EXPECT_TRUE(
        log.contains(brevanto::log::Level::Warn, "Не удалось полностью удалить старую папку: "));
  }
  // The saves live on in the folder that was mounted, whole.
  for (const auto& [rel, bytes] : saves) {
    if (rel.starts_with("saves/")) {
      EXPECT_TRUE(read_file(old_ / rel) == bytes) << rel;
    }
  }
}

TEST_F(RelocateTest, AFileThatIsNotTheSizeTheScanSawFailsTheMove) {
  put_all(old_, saves_of(3));
  // A file of the process table reads as text but is listed with size 0:
  // a file that changed after the scan looks just so.
  put(old_ / "version.txt", "");
  {
    // A file can be mounted only on an existing file, hence the empty version.txt. The scan sees 0
    // bytes and the read yields more, and the move must stop on that difference before it switches
    // the setting.
    BIND_OR_SKIP(proc_file, "/proc/version", old_ / "version.txt");
    auto st = move(new_.string());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error(), ::testing::HasSubstr("изменился во время переноса"));
    EXPECT_THAT(st.error(), ::testing::HasSubstr("version.txt"));
    EXPECT_EQ(stored(), old_.string());
  }
  expect_files(old_, saves_of(3));
}

TEST_F(RelocateTest, HardLinkedCopiesInTheNewFolderKeepEverySaveByte) {
  const auto saves = saves_of(4);
  put_all(old_, saves);
  fs::create_directories(new_.parent_path());
  // Every file in the new folder is a second name for the old file's data, so opening one for
  // writing with truncation would wipe the source too. Only the parent of new_ is made beforehand:
  // if new_ existed, cp would place old-game inside it.
  auto cp = brevanto::test::run({.program = "cp", .args = {"-al", old_.string(), new_.string()}});
  ASSERT_TRUE(cp.exited_with(0)) << cp.describe();
  ASSERT_EQ(fs::hard_link_count(new_ / "saves/World/level.dat"), 2u);

  ASSERT_TRUE(move(new_.string()));
  EXPECT_EQ(stored(), new_.string());
  expect_files(new_, saves);
  // One name is left: the old one has been deleted, and no further link to the file remains.
  EXPECT_EQ(fs::hard_link_count(new_ / "saves/World/level.dat"), 1u);
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(RelocateTest, ALinkInsideTheNewFolderIsNeverWrittenThrough) {
  put_all(old_, saves_of(5));
  put(old_ / "config/jei/world.json", "{}");
  put(old_ / "config/b.toml", "b = 1");
  const auto before = brevanto::test::tree_digests(old_);
  // The link is tried at the top and one level down, so checking the first folder of a path is not
  // enough. Followed through config, the copy would overwrite b.toml outside; followed through
  // config/jei, it would add a world.json there. The digests show both.
  for (const std::string link : {"config", "config/jei"}) {
    SCOPED_TRACE(link);
    brevanto::test::TempDir outside;
    put(outside / "b.toml", "the user's own");
    put(outside / "jei/world.json", "theirs");
    const auto outside_before = brevanto::test::tree_digests(outside.path());
    // remove_all deletes a link itself and not what it points to, so the second round starts
    // without the first round's link.
    fs::remove_all(new_);
    fs::create_directories((new_ / link).parent_path());
    fs::create_directory_symlink(outside.path(), new_ / link);

    auto st = move(new_.string());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error(), ::testing::StartsWith("Перенос отменён: " + (new_ / link).string() +
                                                  " в новой папке — ссылка"));
    EXPECT_EQ(brevanto::test::tree_digests(outside.path()), outside_before)
        << "nothing written outside";
    EXPECT_EQ(stored(), old_.string());
    EXPECT_EQ(brevanto::test::tree_digests(old_), before);
    EXPECT_EQ(events().back().error, st.error());
  }

  // A link where a copied file goes is replaced by the copy, its target
  // left alone.
  brevanto::test::TempDir outside;
  put(outside / "b.toml", "the user's own");
  fs::remove_all(new_);
  fs::create_directories(new_ / "config");
  fs::create_symlink(outside / "b.toml", new_ / "config/b.toml");
  // This move can still succeed because the two refused ones left the old tree and the setting
  // untouched.
  ASSERT_TRUE(move(new_.string()));
  EXPECT_EQ(read_file(outside / "b.toml"), "the user's own");
  EXPECT_FALSE(fs::is_symlink(new_ / "config/b.toml"));
  EXPECT_EQ(read_file(new_ / "config/b.toml"), "b = 1");
}

TEST_F(RelocateTest, AGameAnEarlierRunLeftRunningRefusesTheMove) {
  put_all(old_, saves_of(6));
  // The settings name the folder through a link; the game was started with
  // either path.
  fs::create_directory_symlink(old_, home_.home() / "game-link");
  use_game_dir(home_.home() / "game-link");
  const auto before = brevanto::test::tree_digests(old_);
  // SetUp has cleared the launch flag and the process id, so the running game can be found only
  // from outside the launcher's own state. Either path on its command line must count, though the
  // settings hold just the link.
  for (const fs::path& named : {old_, home_.home() / "game-link"}) {
    // Lives for one round, so the second round meets its own game only and the last move meets
    // none.
    brevanto::test::ForeignGame game(home_.home() / "bin", named);
    auto st = move(new_.string());
    ASSERT_FALSE(st) << named;
    EXPECT_EQ(st.error(),
              "Закройте игру и дождитесь окончания запуска: пока игра работает, папку переносить "
              "нельзя.");
    EXPECT_FALSE(fs::exists(new_));
    EXPECT_EQ(brevanto::test::tree_digests(old_), before);
  }
  ASSERT_TRUE(move(new_.string())) << "with the game gone the move goes ahead";
}

}  // namespace
