/*
 * Checks the logger from the text of a single line up to its queue under load. The format and
 * filter tests compare results against tables, while two of the queue tests open a real file in a
 * temporary folder, log to it, flush and read it back. The filter, the capture callback and the
 * writer's pause are shared by the whole process, so a test that changes one puts it back before
 * it ends. The flush has to come before the reading, because lines wait in a queue on their way to
 * the file.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/log_lines.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono;
using brevanto::log::Directive;
using brevanto::log::Level;
namespace log = brevanto::log;

using brevanto::test::parse_log_line;

TEST(LogFormat, EveryLevelGivesTheExactLine) {
  // 2026-01-31T08:05:09.123456Z
  auto when = system_clock::time_point(seconds(1769846709) + microseconds(123456));
  // The level is right-aligned in five columns after one separating space, which is why INFO and
  // WARN show two spaces in front of them.
  struct Case {
    Level level;
    const char* line;
  } cases[] = {
      {Level::Trace, "2026-01-31T08:05:09.123456Z TRACE Brevanto: m\n"},
      {Level::Debug, "2026-01-31T08:05:09.123456Z DEBUG Brevanto: m\n"},
      {Level::Info, "2026-01-31T08:05:09.123456Z  INFO Brevanto: m\n"},
      {Level::Warn, "2026-01-31T08:05:09.123456Z  WARN Brevanto: m\n"},
      {Level::Error, "2026-01-31T08:05:09.123456Z ERROR Brevanto: m\n"},
  };
  for (const auto& c : cases) {
    auto line = log::format_line(when, c.level, "Brevanto", "m");
    EXPECT_EQ(line, c.line);
    // The parser takes a line without its newline, the same form that read_lines hands to it in
    // the queue tests. Parsing back to the same time point shows that no microsecond is lost in
    // the text.
    auto parsed = parse_log_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->when, when);
  }

  // Small fields keep their leading zeros; the fraction is never rounded up.
  auto early = system_clock::time_point(seconds(946684800) + microseconds(7));
  EXPECT_EQ(log::format_line(early, Level::Info, "Brevanto::launcher::live", "[Live] текст"),
            "2000-01-01T00:00:00.000007Z  INFO Brevanto::launcher::live: [Live] текст\n");
}

TEST(LogFilter, ParsesDirectivesAndReportsBadPieces) {
  // A bare word is a level if it names one, in upper or lower case, and otherwise a target at
  // TRACE: "loud" becomes a target, "info" a general level with an empty target. Empty pieces
  // between commas are skipped without a report.
  struct Case {
    const char* text;
    std::vector<Directive> want;
    std::vector<std::string> bad;
  } cases[] = {
      {"", {}, {}},
      {" , ,", {}, {}},
      {"debug", {{"", Level::Debug}}, {}},
      {"WARN", {{"", Level::Warn}}, {}},
      {"Brevanto::launcher", {{"Brevanto::launcher", Level::Trace}}, {}},
      {"Brevanto::launcher::live=debug,error",
       {{"Brevanto::launcher::live", Level::Debug}, {"", Level::Error}},
       {}},
      {"Brevanto=off", {{"Brevanto", Level::Off}}, {}},
      {"loud,Brevanto=verbose,=info,a::,x=,info",
       {{"loud", Level::Trace}, {"", Level::Info}},
       {"Brevanto=verbose", "=info", "a::", "x="}},
      {"9lives,a b", {}, {"9lives", "a b"}},
      // Library domains keep their hyphens; a piece does not begin with one.
      {"Brevanto::glib::GLib-GIO=warn,-x,a::-b",
       {{"Brevanto::glib::GLib-GIO", Level::Warn}},
       {"-x", "a::-b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bad;
    // The callback receives the bad pieces in text order, and parsing goes on after each of them,
    // so the good directives of the same text are still returned.
    auto got = log::parse_filter(c.text, [&](std::string_view piece, std::string_view reason) {
      EXPECT_FALSE(reason.empty());
      bad.emplace_back(piece);
    });
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the length of
    // one.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].target, c.want[i].target) << c.text;
      EXPECT_EQ(got[i].level, c.want[i].level) << c.text;
    }
    EXPECT_EQ(bad, c.bad) << c.text;
  }
}

// A directive covers its own target and those below it after a "::". With
// "Brevanto=debug,Brevanto::noisy=warn" both directives cover Brevanto::noisy::x; the longer one
// sets the limit at WARN, so INFO is held back there while DEBUG still passes for Brevanto::quiet.
TEST(LogFilter, DecidesByTheMostSpecificDirective) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      // No directive: INFO for every target.
      {"", Level::Info, "Brevanto", true},
      {"", Level::Error, "Brevanto::x", true},
      {"", Level::Debug, "Brevanto", false},
      // Only directives that did not parse: the same.
      {"nonsense!,=x", Level::Info, "Brevanto", true},
      {"nonsense!,=x", Level::Debug, "Brevanto", false},
      {"warn", Level::Info, "Brevanto", false},
      {"warn", Level::Warn, "Brevanto::launcher", true},
      // One target at DEBUG: that target (and below) only, nothing else at all.
      {"Brevanto::launcher::live=debug", Level::Debug, "Brevanto::launcher::live", true},
      {"Brevanto::launcher::live=debug", Level::Trace, "Brevanto::launcher::live", false},
      {"Brevanto::launcher::live=debug", Level::Info, "Brevanto::launcher::live::cache", true},
      {"Brevanto::launcher::live=debug", Level::Error, "Brevanto", false},
      {"Brevanto::launcher::live=debug", Level::Error, "Brevanto::launcher::liveness", false},
      // The longer match wins over the general level, either way round.
      {"error,Brevanto::net=trace", Level::Trace, "Brevanto::net", true},
      {"error,Brevanto::net=trace", Level::Warn, "Brevanto::other", false},
      {"Brevanto=debug,Brevanto::noisy=warn", Level::Info, "Brevanto::noisy::x", false},
      {"Brevanto=debug,Brevanto::noisy=warn", Level::Debug, "Brevanto::quiet", true},
      {"Brevanto", Level::Trace, "Brevanto::x", true},
      {"Brevanto=off", Level::Error, "Brevanto", false},
  };
  for (const auto& c : cases) {
    // Reports of bad pieces are ignored here; "nonsense!,=x" then yields an empty list, which acts
    // like no filter.
    log::set_filter(log::parse_filter(c.filter, [](auto, auto) {}));
    EXPECT_EQ(log::enabled(c.level, c.target), c.passes)
        << c.filter << " / " << static_cast<int>(c.level) << " / " << c.target;
  }
  // The filter outlives the test, and the last row, "Brevanto=off", would otherwise stay in force
  // for later tests.
  log::set_filter({});
}

TEST(LogQueue, AStalledWriterNeverBlocksAndKeepsTheFirstQueuedLines) {
  brevanto::test::TempDir dir;
  auto file = dir / "launcher.log";
  ASSERT_TRUE(log::open(file).ok());
  // Pausing before the first line means nothing leaves the queue while the loop runs, so the
  // number of lost lines can be checked exactly.
  log::pause_writer(true);
  constexpr int kLines = 200000;
  // Should a caller ever wait for the stalled writer, this never finishes.
  auto logging = std::async(std::launch::async, [] {
    for (int i = 0; i < kLines; ++i) log::info("Brevanto::test", "line {}", i);
  });
  ASSERT_EQ(logging.wait_for(60s), std::future_status::ready) << "a caller blocked";
  // The queue holds 128000 lines, so of 200000 exactly 72000 are dropped.
  EXPECT_EQ(log::dropped_lines(), kLines - log::kQueueCapacity);

  // The writer must run again before the flush, or the queued lines could not reach the file that
  // is read next.
  log::pause_writer(false);
  log::flush();
  auto lines = brevanto::test::read_lines(file);
  ASSERT_EQ(lines.size(), log::kQueueCapacity);
  EXPECT_TRUE(lines.front().ends_with(" INFO Brevanto::test: line 0"));
  EXPECT_TRUE(lines.back().ends_with(" INFO Brevanto::test: line 127999"));
  for (const auto& l : lines) ASSERT_TRUE(parse_log_line(l)) << l;
}

TEST(LogQueue, ManyThreadsWriteWholeLinesInQueueOrder) {
  brevanto::test::TempDir dir;
  auto file = dir / "launcher.log";
  ASSERT_TRUE(log::open(file).ok());
  // Together 40000 lines, well under the queue's capacity, so none may be missing even if the
  // writer falls far behind.
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        log::warn("Brevanto::t", "{} {} {}", t, i, std::string(40, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  log::flush();
  auto lines = brevanto::test::read_lines(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  // Holds the number expected next from each thread. Threads may interleave freely, but the lines
  // of one thread must count up from 0 without a gap.
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    ASSERT_TRUE(parse_log_line(l)) << l;
    int t = -1, i = -1;
    // The first ": " ends the target: the colons in the time and in "Brevanto::t" have no space
    // after them.
    ASSERT_EQ(std::sscanf(l.c_str() + l.find(": ") + 2, "%d %d", &t, &i), 2) << l;
    ASSERT_EQ(i, next[t]++) << "lines of one thread out of order";
  }
}

TEST(LogQueue, SubmitFiltersRecordsOfOtherLoggers) {
  std::vector<std::string> seen;
  // The callback refers to the local vector, so it has to be removed before the test returns.
  log::set_capture([&](Level, std::string_view target, std::string_view message) {
    seen.push_back(std::string(target) + ": " + std::string(message));
  });
  // With a single directive, other targets are shut out at every level, which is why even the
  // ERROR from plain Brevanto is not seen.
  log::set_filter({{"Brevanto::glib", Level::Warn}});
  log::submit(Level::Info, "Brevanto::glib", "quiet");
  log::submit(Level::Warn, "Brevanto::glib", "loud");
  log::submit(Level::Error, "Brevanto", "not covered");
  log::set_capture(nullptr);
  log::set_filter({});
  EXPECT_EQ(seen, std::vector<std::string>{"Brevanto::glib: loud"});
}

}  // namespace
