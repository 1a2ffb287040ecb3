/*
 * Checks the records sent when a game session starts, ends or crashes, from their text to their
 * arrival at a test receiver. The first tests call the pieces directly: the text builders, the
 * choice of crash file and the reading of its last part. The CrashReport fixture then sends
 * through the real path with a fixed clock and inspects the posted payloads. The consent flag, the
 * pause and the tuning values are process-wide, so the fixture resets them around each test.
 */
#include "minecraft/play_records.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <random>

#include <nlohmann/json.hpp>

#include "launcher/tuning.hpp"
#include "support/operator.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"

namespace pr = brevanto::minecraft::play_records;
namespace clh = brevanto::utils::crash_log_handler;
namespace tuning = brevanto::launcher::tuning;
namespace fs = std::filesystem;
using brevanto::test::TempDir;
using brevanto::test::write_file;

namespace {

// Fixed identity, address and times, so that the record texts can be compared in full.
const clh::CommonFields kCommon{"AAAAAAAA-BBBBBBBB-CCCCCCCC", "10.0.0.2", "02:30:00 MSK",
                                "23:30:00 Local"};

// Writes a file that appears to have been changed age_secs ago; a smaller age means a newer file.
void touch(const fs::path& p, int age_secs, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  write_file(p, content);
  // The time is set after writing, because the write itself would move it back to now.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
}

std::string decode_b64(const std::string& b64) {
  // Decoded data is always shorter than its base64 text, so this buffer is large enough and is cut
  // to the real length afterwards.
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  // No characters are skipped and no end pointer is passed, so a stray character anywhere makes
  // the call fail instead of ending the data early.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                              b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

}  // namespace

TEST(PlayRecords, TextsOfTheThreeRecords) {
  // The launch record keeps the spaces around the name. The end record writes Player for an empty
  // name and for the Russian word for player, whatever spaces surround it.
  EXPECT_EQ(pr::launch_record(" Steve ", kCommon),
            "e2| Steve |AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|v7.0.0|02:30:00 MSK|23:30:00 Local");
  EXPECT_EQ(pr::end_record("  Игрок ", 1, kCommon),
            "e3|Player|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|1|v7.0.0|02:30:00 MSK|23:30:00 Local");
  // A game ended by a signal has no exit code: "0".
  EXPECT_EQ(pr::end_record("", std::nullopt, kCommon),
            "e3|Player|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|0|v7.0.0|02:30:00 MSK|23:30:00 Local");
  // A bar inside a value becomes a slash and a line break becomes a space. Otherwise the name
  // "a|b" would add a field and shift all those after it.
  EXPECT_EQ(pr::crash_caption("a|b", "crash|1\n.txt", std::nullopt, kCommon),
            "e6|a/b|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|crash/1 .txt|0|v7.0.0|02:30:00 MSK|"
            "23:30:00 Local");
}

TEST(PlayRecords, TheCrashFileIsTheNewestReportThenALog) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> files;  // path and age in seconds
    const char* chosen;                              // nullptr: none
  };
  // The folder outranks the age: a report of 900 s in crash-reports wins over one of 1 s in
  // crashes. Age only decides between .txt files of the same folder, and the logs are tried after
  // both folders.
  const Case cases[] = {
      {"newest txt of crash-reports",
       {{"crash-reports/a.txt", 300},
        {"crash-reports/b.txt", 200},
        {"crash-reports/c.log", 10},
        {"logs/latest.log", 1}},
       "crash-reports/b.txt"},
      {"crash-reports before crashes",
       {{"crash-reports/old.txt", 900}, {"crashes/new.txt", 1}},
       "crash-reports/old.txt"},
      {"crashes when crash-reports has none",
       {{"crash-reports/x.log", 1}, {"crashes/a.txt", 50}, {"crashes/b.txt", 60}},
       "crashes/a.txt"},
      {"upper-case extension is not taken",
       {{"crashes/a.TXT", 1}, {"logs/latest.log", 100}, {"logs/debug.log", 1}},
       "logs/latest.log"},
      {"debug log last", {{"logs/debug.log", 1}}, "logs/debug.log"},
      {"nothing", {{"logs/other.log", 1}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps files of earlier rows out of the choice.
    TempDir game;
    for (const auto& [path, age] : c.files) touch(game / path, age);
    auto chosen = pr::choose_crash_file(game.path());
    if (c.chosen) {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(*chosen, game / c.chosen);
    } else {
      EXPECT_FALSE(chosen);
    }
  }
  // A folder named like a report is looked through.
  TempDir game;
  fs::create_directories(game / "crash-reports" / "dir.txt");
  // The entry has the right place and extension, but a folder can never be a report.
  EXPECT_FALSE(pr::choose_crash_file(game.path()));
}

// A link planted in the game folder, at a report or at one of the folders
// the report looks in, never sends the operator the file it leads to: it is
// passed over as if it were not there.
TEST(PlayRecords, PlantedLinksAreNotFollowed) {
  struct Case {
    const char* name;
    std::vector<const char*> links;  // path below the game folder, each to the secret
    std::vector<const char*> files;  // real files, each older than the link
    const char* chosen;              // nullptr: none
  };
  const Case cases[] = {
      {"a linked newest report",
       {"crash-reports/new.txt"},
       {"crash-reports/old.txt"},
       "crash-reports/old.txt"},
      {"a linked report in crashes", {"crashes/new.txt"}, {"logs/latest.log"}, "logs/latest.log"},
      {"a linked latest.log", {"logs/latest.log"}, {"logs/debug.log"}, "logs/debug.log"},
      {"a linked debug.log only", {"logs/debug.log"}, {}, nullptr},
      {"a linked crash-reports folder", {"crash-reports"}, {"crashes/a.txt"}, "crashes/a.txt"},
      {"a linked crashes folder", {"crashes"}, {"logs/latest.log"}, "logs/latest.log"},
      {"a linked logs folder", {"logs"}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    // The secret, laid out so that every link above finds what it expects.
    touch(outside / "secret.txt", 1, "secret");
    // The file names match what is looked for behind a linked folder: new.txt for the two report
    // folders, and latest.log and debug.log for logs. Without them a row could pass merely because
    // the link led to nothing useful.
    touch(outside / "dir" / "new.txt", 1, "secret");
    touch(outside / "dir" / "latest.log", 1, "secret");
    touch(outside / "dir" / "debug.log", 1, "secret");
    TempDir game;
    // Real files are 100 s old and the linked ones 1 s, so following a link would make the secret
    // the newest candidate.
    for (const char* f : c.files) touch(game / f, 100, "real");
    for (const char* l : c.links) {
      const fs::path at = game / l;
      fs::create_directories(at.parent_path());
      // A path with no parent part, such as "logs", stands for a folder and is linked to the
      // outside folder; "logs/latest.log" is linked to the secret file.
      const bool folder = fs::path(l).parent_path().empty();
      fs::create_symlink(folder ? outside / "dir" : outside / "secret.txt", at);
    }
    auto chosen = pr::choose_crash_file(game.path());
    if (c.chosen) {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(*chosen, game / c.chosen);
    } else {
      // The dereference is evaluated only when the check fails, which is when a path is present.
      EXPECT_FALSE(chosen) << *chosen;
    }
    for (const char* l : c.links) {
      // Reading refuses the link by itself too, so the protection does not rest on the choice of
      // file alone.
      EXPECT_FALSE(pr::read_tail(game / l, pr::kCrashTailBytes)) << l;
    }
  }
}

TEST(PlayRecords, OnlyTheLastTenMebibytesAreRead) {
  TempDir dir;
  std::string big(12u << 20, '\0');
  // The fixed seed gives the same bytes on each run. Random content makes a tail cut at the wrong
  // offset differ from the expected one.
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  write_file(dir / "big.txt", big);
  auto tail = pr::read_tail(dir / "big.txt", pr::kCrashTailBytes);
  ASSERT_TRUE(tail);
  // Of 12 MiB the first 2 MiB are dropped, which leaves exactly the last 10 MiB.
  EXPECT_EQ(*tail, big.substr(2u << 20));
  write_file(dir / "small.txt", "short");
  EXPECT_EQ(pr::read_tail(dir / "small.txt", pr::kCrashTailBytes), "short");
  // A missing file and a folder both give no value, which a caller can tell apart from an empty
  // file's text.
  EXPECT_FALSE(pr::read_tail(dir / "missing.txt", 10));
  EXPECT_FALSE(pr::read_tail(dir.path(), 10));
}

namespace {

// Sends reports to a local receiver and clears the process-wide state both before and after, so
// neither an earlier test nor a failed one can leave a pause behind.
class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    clh::CONSECUTIVE_FAILURES = 0;
    clh::SUPPRESSED_UNTIL = 0;
    clh::CRASH_REPORTS_ENABLED = true;
    tuning::CURRENT.test_reset();
    // The clock stands still at 1000, so the pause limits 1000 and 1001 in the tests fall exactly
    // on either side of it.
    sender_.now = [] { return std::uint64_t{1000}; };
    // The receiver answers: room for the TLS handshake on a busy machine.
    sender_.timeout = std::chrono::seconds(30);
  }
  void TearDown() override {
    clh::CONSECUTIVE_FAILURES = 0;
    clh::SUPPRESSED_UNTIL = 0;
    clh::CRASH_REPORTS_ENABLED = true;
    tuning::CURRENT.test_reset();
  }

  brevanto::test::TempHome home_;
  TempDir game_;
  brevanto::test::Operator op_;
  // The receiver is built from op_, which therefore has to be declared before it.
  brevanto::test::TelemetryReceiver receiver_{op_};
  clh::SenderOptions sender_;
};

}  // namespace

TEST_F(CrashReport, ATwelveMebibyteReportUploadsItsLastTen) {
  std::string big(12u << 20, 'a');
  // Every 97th byte becomes a digit that depends on its position, so content cut at a slightly
  // wrong offset would not match.
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('0' + i % 10);
  touch(game_ / "crash-reports" / "crash-2026-01-01_client.txt", 1, big);
  // Some 28 MB travel: under the sanitizers on a busy machine that can
  // take longer than the real sender's 5 s.
  sender_.timeout = std::chrono::seconds(120);
  pr::dispatch_crash_report("Steve", game_.path(), -1, sender_);
  auto payloads = receiver_.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  // Read by hand: a JSON tree of 14 MB is slow under the sanitizers.
  const std::string& p = payloads[0];
  // The members arrive in alphabetical order: caption, file_b64, filename, type. This fixes the
  // first and last parts of the payload and leaves only the rest of the caption and the base64
  // text between them.
  const std::string head = R"({"caption":"e6|Steve|)" + clh::generate_hwid() + "|";
  const std::string tail = R"(","filename":"crash-2026-01-01_client.txt","type":"crash"})";
  ASSERT_EQ(p.rfind(head, 0), 0u) << p.substr(0, 300);
  ASSERT_TRUE(p.ends_with(tail)) << p.substr(p.size() - 300);
  auto b64_at = p.find(R"(","file_b64":")");
  ASSERT_NE(b64_at, std::string::npos);
  // The opening {"caption":" is 12 characters long, so the caption starts at 12 and runs up to the
  // file_b64 member.
  std::string caption = p.substr(12, b64_at - 12);
  // The two clock times are not known in advance, so the last 27 characters, as in "02:30:00
  // MSK|23:30:00 Local", are taken from the caption itself. What is really checked is the file
  // name, the exit code -1 and the version before them.
  EXPECT_TRUE(caption.ends_with("|crash-2026-01-01_client.txt|-1|v7.0.0|" +
                                caption.substr(caption.size() - 27)))
      << caption;
  // The 14 skipped characters are the separator ","file_b64":" found above; the length leaves out
  // everything before the data and the closing part after it.
  std::string b64 = p.substr(b64_at + 14, p.size() - tail.size() - b64_at - 14);
  std::string content = decode_b64(b64);
  EXPECT_EQ(content.size(), 10u << 20);
  // Compared as a plain condition, so that a mismatch does not print megabytes of content.
  EXPECT_TRUE(content == big.substr(2u << 20));
  EXPECT_EQ(clh::CONSECUTIVE_FAILURES.load(), 0);
}

TEST_F(CrashReport, ConsentSwitchAndPauseEachStopIt) {
  touch(game_ / "logs" / "latest.log", 1, "log line\n");
  struct Case {
    const char* name;
    bool consent;
    bool crash_reports;
    bool events;
    std::uint64_t suppressed_until;
    bool crash_sent;
  };
  // The pause lasts while the clock is below its limit: with the clock at 1000, a limit of 1001
  // still blocks and a limit of 1000 no longer does.
  const Case cases[] = {
      {"all on", true, true, true, 0, true},
      {"no consent", false, true, true, 0, false},
      {"switch off", true, false, true, 0, false},
      {"paused", true, true, true, 1001, false},
      {"pause over", true, true, true, 1000, true},
      {"events off does not matter", true, true, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The receiver lives through all rows, so each row compares with the count before it and not
    // with zero.
    std::size_t before = receiver_.posts();
    clh::CRASH_REPORTS_ENABLED = c.consent;
    clh::SUPPRESSED_UNTIL = c.suppressed_until;
    tuning::apply({{"telemetry", {{"crash_reports", c.crash_reports}, {"events", c.events}}}});
    pr::dispatch_crash_report("Steve", game_.path(), 1, sender_);
    ASSERT_EQ(receiver_.posts(), before + (c.crash_sent ? 1 : 0));
    if (c.crash_sent) {
      auto p = nlohmann::json::parse(receiver_.payloads().back());
      EXPECT_EQ(p["filename"], "latest.log");
      EXPECT_EQ(decode_b64(p["file_b64"]), "log line\n");
    }
    // The end-of-play record follows its own rules: only pause and events.
    before = receiver_.posts();
    pr::on_session_end("Steve", 1, sender_);
    // Consent and the crash switch are left out of this condition: the row "switch off" expects no
    // crash report but still one text record, while "paused" expects neither.
    bool text_sent = c.events && c.suppressed_until <= 1000;
    EXPECT_EQ(receiver_.posts(), before + (text_sent ? 1 : 0));
  }
}

// The whole report: a link in place of the newest crash file sends nothing
// of what it leads to; the real file beside it goes instead.
TEST_F(CrashReport, APlantedLinkSendsNothingOfItsTarget) {
  TempDir outside;
  touch(outside / "id_ed25519", 1, "PRIVATE KEY");
  touch(game_ / "crash-reports" / "crash-old.txt", 100, "the real crash");
  // The target is 1 s old and the real report 100 s, so the link would be chosen if it were
  // followed.
  fs::create_symlink(outside / "id_ed25519", game_ / "crash-reports" / "crash-new.txt");
  pr::dispatch_crash_report("Steve", game_.path(), 1, sender_);
  auto payloads = receiver_.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  auto p = nlohmann::json::parse(payloads[0]);
  EXPECT_EQ(p["filename"], "crash-old.txt");
  EXPECT_EQ(decode_b64(p["file_b64"]), "the real crash");

  // Only links: nothing goes.
  fs::remove(game_ / "crash-reports" / "crash-old.txt");
  fs::create_directories(game_ / "logs");
  fs::create_symlink(outside / "id_ed25519", game_ / "logs" / "latest.log");
  pr::dispatch_crash_report("Steve", game_.path(), 1, sender_);
  // The count is still the one post from the first report, so the second call sent nothing.
  EXPECT_EQ(receiver_.posts(), 1u);
}

// An empty game folder and one that does not exist both end quietly, without a post or an
// exception.
TEST_F(CrashReport, NoFileNoReport) {
  pr::dispatch_crash_report("Steve", game_.path(), 1, sender_);
  pr::dispatch_crash_report("Steve", game_ / "missing", 1, sender_);
  EXPECT_EQ(receiver_.posts(), 0u);
}

TEST_F(CrashReport, LaunchAndEndRecordsArriveAsText) {
  pr::on_session_start("Steve", sender_);
  pr::on_session_end("Steve", std::nullopt, sender_);
  auto payloads = receiver_.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  auto start = nlohmann::json::parse(payloads[0]);
  auto end = nlohmann::json::parse(payloads[1]);
  EXPECT_EQ(start["type"], "text");
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix. The times at the end of the record vary and are not compared.
  EXPECT_EQ(start["text"].get<std::string>().rfind("e2|Steve|" + clh::generate_hwid() + "|", 0),
            0u);
  // The session ended without an exit code, which the record writes as 0 just before the version.
  EXPECT_NE(end["text"].get<std::string>().find("|0|v7.0.0|"), std::string::npos);
}
