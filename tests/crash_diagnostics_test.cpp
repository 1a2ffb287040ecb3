/*
 * Compares the diagnostics text with the exact text expected for folders the tests fill
 * themselves. The text is a header followed by titled tails in a fixed order: the newest crash
 * report, the game's latest log, the game's output and the launcher log; when none of them exists,
 * a note takes their place. The fixture keeps game and data folders apart, and helpers build the
 * expected header and numbered lines. The last test takes the longer way, through the command
 * handler and its JSON answer.
 */
#include "crash_diagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

namespace cd = brevanto::crash_diagnostics;
namespace fs = std::filesystem;
using brevanto::test::TempDir;
using brevanto::test::write_file;

namespace {

const std::string kNote = "\n(Логов нет: игра ещё не запускалась из этой папки.)\n";

// The time in here must equal the one the tests pass to diagnostics_text. Passing it in is what
// lets whole texts be compared.
std::string header(const fs::path& game) {
  return "=== Brevanto Diagnostics (launcher v7.0.0) ===\nGame dir: " + game.string() +
         "\nOS: linux\nGenerated: 1700000000\n";
}

// Both ends are included: numbered(101, 500) is 400 lines.
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

void set_time(const fs::path& p, fs::file_time_type t) {
  fs::last_write_time(p, t);
}

class Diagnostics : public ::testing::Test {
 protected:
  std::string text() { return cd::diagnostics_text(game_.path(), data_.path(), 1700000000); }

  TempDir game_;
  TempDir data_;
};

}  // namespace

TEST_F(Diagnostics, AFreshFolderGivesTheHeaderAndTheNote) {
  EXPECT_EQ(text(), header(game_.path()) + kNote);
  // A `logs` that is a file, and an empty crash-reports folder, change nothing.
  write_file(game_ / "logs", "not a folder");
  // The entry is named like a report but is a folder, so it does not count as one.
  fs::create_directories(game_ / "crash-reports" / "folder.txt");
  EXPECT_EQ(text(), header(game_.path()) + kNote);
}

TEST_F(Diagnostics, OnlyTheLauncherLog) {
  // The carriage return is dropped: "a\r\n" comes out as "a\n".
  write_file(data_ / "launcher.log", "a\r\nb\n");
  EXPECT_EQ(text(), header(game_.path()) + "\n=== launcher.log (последние 150 строк) ===\na\nb\n");
}

TEST_F(Diagnostics, EveryPieceInOrderWithItsTail) {
  fs::create_directories(game_ / "crash-reports");
  fs::create_directories(game_ / "logs");
  write_file(game_ / "crash-reports" / "crash-1.txt", numbered(1, 500));
  // An empty log still counts as a source: its title appears with one empty line below it, unlike
  // a log that is absent.
  write_file(game_ / "logs" / "latest.log", "");
  write_file(game_ / "launcher_debug_game.log", numbered(1, 10));
  write_file(data_ / "launcher.log", numbered(1, 1000));
  // Each source has its own limit. A report of 500 lines keeps its last 400, from 101 on; the
  // launcher log of 1000 keeps its last 150, from 851 on; ten lines are under the limit and stay
  // whole.
  std::string want = header(game_.path()) + "\n=== crash-reports/crash-1.txt ===\n" +
                     numbered(101, 500) + "\n=== logs/latest.log (последние 300 строк) ===\n\n" +
                     "\n=== launcher_debug_game.log (последние 150 строк) ===\n" + numbered(1, 10) +
                     "\n=== launcher.log (последние 150 строк) ===\n" + numbered(851, 1000);
  EXPECT_EQ(text(), want);
}

TEST_F(Diagnostics, TheNewestReportAnyNameAndTheLastListedOnATie) {
  fs::path dir = game_ / "crash-reports";
  fs::create_directories(dir);
  auto now = fs::file_time_type::clock::now();
  write_file(dir / "crash-old.txt", "old");
  set_time(dir / "crash-old.txt", now - std::chrono::hours(2));
  write_file(dir / "hs_err_pid42", "newest, no extension");
  set_time(dir / "hs_err_pid42", now - std::chrono::hours(1));
  EXPECT_NE(text().find("=== crash-reports/hs_err_pid42 ===\nnewest, no extension\n"),
            std::string::npos);

  // Two files of one time: the one the listing gives last.
  fs::remove(dir / "hs_err_pid42");
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  set_time(dir / "a.txt", now);
  set_time(dir / "b.txt", now);
  // Brings the third file into the tie. Left two hours old it could not be chosen, yet the listing
  // might give it last, and the expectation below would then be wrong.
  set_time(dir / "crash-old.txt", now);
  std::string last;
  // The order of a directory listing is unspecified, so the expected name comes from a listing of
  // the same unchanged folder instead of being written down.
  for (const auto& e : fs::directory_iterator(dir)) last = e.path().filename().string();
  const std::map<std::string, std::string> content = {
      {"a.txt", "a"}, {"b.txt", "b"}, {"crash-old.txt", "old"}};
  EXPECT_EQ(text(), header(game_.path()) + "\n=== crash-reports/" + last + " ===\n" +
                        content.at(last) + "\n");
}

// Links planted in the game folder (at a report, at a log, or at the
// folders that hold them) are not followed: what they lead to never lands
// in the text the player hands on, and a link counts as no source at all.
TEST_F(Diagnostics, PlantedLinksAreNotFollowed) {
  TempDir outside;
  write_file(outside / "secret", "SECRET\n");
  fs::create_directories(outside / "dir");
  write_file(outside / "dir" / "latest.log", "SECRET\n");
  write_file(outside / "dir" / "crash.txt", "SECRET\n");
  struct Case {
    const char* name;
    const char* link;  // below the game folder
    bool folder;       // leads to a folder with the expected names
  };
  const Case cases[] = {
      {"a report", "crash-reports/crash-new.txt", false},
      {"the crash-reports folder", "crash-reports", true},
      {"the game log", "logs/latest.log", false},
      {"the logs folder", "logs", true},
      {"the game's output", "launcher_debug_game.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new game folder for each row, so that a link from an earlier row cannot add a source.
    TempDir game;
    const fs::path at = game / c.link;
    // Makes only the folder above the link. The link's own name must stay free, or creating the
    // link would throw.
    fs::create_directories(at.parent_path());
    // The folder rows lead to a directory that holds both a log and a report, so following the
    // link would bring SECRET into the text.
    fs::create_symlink(c.folder ? outside / "dir" : outside / "secret", at);
    // The data folder has no launcher log in this test, so with the link ignored no source is left
    // and the note must appear.
    const std::string t = cd::diagnostics_text(game.path(), data_.path(), 1700000000);
    EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
    EXPECT_EQ(t, header(game.path()) + kNote);
  }
}

TEST_F(Diagnostics, ALargeLogGivesOnlyWholeLinesOfItsLastWindow) {
  // The first line is longer than the window read from the end of the file, so only its tail is
  // seen and that piece is dropped. By line count alone, both lines would fit into the last 150.
  write_file(data_ / "launcher.log", std::string(300000, 'x') + "\nlast\n");
  std::string t = text();
  EXPECT_TRUE(t.ends_with("===\nlast\n")) << t.substr(t.size() - 100);
}

TEST(DiagnosticsCommand, AnswersWithTheTextOfTheSettingsFolder) {
  brevanto::test::TempHome home;
  brevanto::test::FakeApp app;
  fs::create_directories(home.app_data());
  write_file(home.log_file(), "started\n");
  // Filled by the callback through a reference. The check after the call expects the answer to be
  // there once handle returns.
  std::optional<brevanto::commands::Answer> answer;
  brevanto::commands::handle(
      {"get_crash_diagnostics", "{}", [&](brevanto::commands::Answer a) { answer = std::move(a); }},
      app);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok()) << answer->error();
  // The answer is a JSON string, so it has to be parsed before its line breaks can be compared.
  std::string text = nlohmann::json::parse(answer->value()).get<std::string>();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix stops before the time, which this test does not set.
  EXPECT_EQ(text.rfind("=== Brevanto Diagnostics (launcher v7.0.0) ===\nGame dir: " +
                           (home.home() / ".Brevanto").string() + "\nOS: linux\nGenerated: ",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with("\n=== launcher.log (последние 150 строк) ===\nstarted\n")) << text;
}
