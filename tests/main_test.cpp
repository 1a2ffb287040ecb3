// The built program, run as a child process in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono;
using namespace brevanto::test;

const std::string kStarted = "Brevanto Launcher started";
const std::string kEnded = "[Update] Предыдущий лаунчер завершился, продолжаем запуск";

std::vector<std::string> messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.message);
  return out;
}

// The home's environment, with a stand-in planted at the log file.
EnvChanges planted(const TempHome& home, Plant plant) {
  brevanto::test::plant(home.log_file(), plant);
  return home.env();
}

std::uint32_t ended_pid() {
  Child c({"true"});
  c.wait();
  return static_cast<std::uint32_t>(c.pid());
}

TEST(Launcher, AppendsWellFormedLinesRunAfterRun) {
  TempHome home;
  // The data folder's parents do not exist yet.
  auto data = home.home() / "deep" / "data";
  EnvChanges env = home.env();
  env.push_back({"XDG_DATA_HOME", data.string()});
  env.push_back({"BREVANTO_LOG", std::nullopt});
  for (int run = 0; run < 2; ++run) {
    auto r = run_launcher({}, env);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
  }
  auto lines = read_log(data / "Brevanto" / "launcher.log");
  EXPECT_EQ(messages(lines), (std::vector<std::string>{kStarted, kStarted}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, " INFO");
  EXPECT_EQ(lines[0].target, "Brevanto");
  EXPECT_LE(lines[0].when, lines[1].when);
}

TEST(Launcher, FiltersByTheLogVariable) {
  struct Case {
    std::optional<std::string> filter;
    bool start_line;
    bool update_lines;
    std::string err;
  } cases[] = {
      {std::nullopt, true, true, ""},
      {"", true, true, ""},
      {"warn", false, false, ""},
      {"Brevanto=debug", true, true, ""},
      {"bogus!,,=info", true, true,
       "ignoring `bogus!`: invalid filter directive\nignoring `=info`: invalid target\n"},
      {"\xff", true, true, ""},
      // One target named: every other target is silent, even at INFO.
      {"Brevanto::launcher::live=debug", false, false, ""},
      {"Brevanto::launcher=info", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.value_or("(unset)"));
    TempHome home;
    EnvChanges env = home.env();
    env.push_back({"BREVANTO_LOG", c.filter});
    auto r = run_launcher({"--updated-from=" + std::to_string(ended_pid())}, env);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> want;
    if (c.start_line) want.push_back(kStarted);
    auto all = messages(read_log(home.log_file()));
    std::size_t updates = 0;
    for (const auto& m : all) updates += m.starts_with("[Update] ");
    EXPECT_EQ(all.empty() ? false : all.front() == kStarted, c.start_line);
    EXPECT_EQ(updates, c.update_lines ? 2u : 0u);
  }
}

TEST(Launcher, WaitsForAPredecessorThatEndsAfterOneSecond) {
  TempHome home;
  // The stand-in predecessor lives on for 1 s after the launcher has said
  // that it waits, however long the launcher took to get there.
  Child predecessor({"sh",
                     {"-c", "until grep -q '(PID' \"$0\" 2>/dev/null; do sleep 0.02; done; sleep 1",
                      home.log_file().string()}});
  auto pid = std::to_string(predecessor.pid());
  auto r = run_launcher({"--updated-from=" + pid}, home.env());
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  auto lines = read_log(home.log_file());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].message,
            "[Update] Ожидание завершения предыдущего лаунчера (PID " + pid + ")");
  EXPECT_EQ(lines[2].message, kEnded);
  EXPECT_EQ(lines[2].level, " INFO");
  auto gap = lines[2].when - lines[1].when;
  EXPECT_GE(gap, 1s);
  EXPECT_LT(gap, 10s);  // soon after the predecessor, long before the 15 s deadline
}

TEST(Launcher, AnIdWithoutAProcessGoesOnAtOnce) {
  TempHome home;
  auto pid = std::to_string(ended_pid());
  auto r = run_launcher({"--updated-from=abc", "--updated-from=" + pid}, home.env());
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  auto lines = read_log(home.log_file());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].message,
            "[Update] Ожидание завершения предыдущего лаунчера (PID " + pid + ")");
  EXPECT_EQ(lines[2].message, kEnded);
  // That no poll interval comes before the first check is shown on a fake
  // clock (tests/predecessor_test.cpp): on a busy machine two log lines of a
  // real process can lie further apart than the 200 ms interval.
}

TEST(Launcher, ExitsWith101WhenTheLogCannotBeOpened) {
  struct Case {
    const char* what;
    std::function<EnvChanges(const TempHome&)> setup;
    bool fifo_reader = false;  // the test holds the FIFO open for reading
  } cases[] = {
      {"data folder blocked by a file",
       [](const TempHome& h) {
         std::ofstream(h.home() / "blocked") << "x";
         EnvChanges env = h.env();
         env.push_back({"XDG_DATA_HOME", (h.home() / "blocked").string()});
         return env;
       }},
      {"log file is a folder",
       [](const TempHome& h) {
         std::filesystem::create_directories(h.log_file());
         return h.env();
       }},
      // A blocking open of a FIFO waits for a reader for ever; with one, the
      // lines would go to whoever holds it.
      {"log file is a FIFO", [](const TempHome& h) { return planted(h, Plant::Fifo); }},
      {"log file is a FIFO with a reader",
       [](const TempHome& h) { return planted(h, Plant::Fifo); }, true},
      {"log file is a socket", [](const TempHome& h) { return planted(h, Plant::Socket); }},
      {"log file is a link to a device",
       [](const TempHome& h) { return planted(h, Plant::Device); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    EnvChanges env = c.setup(home);
    int reader =
        c.fifo_reader ? ::open(home.log_file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (c.fifo_reader) {
      ASSERT_GE(reader, 0);
    }
    auto r = run_launcher({}, env, std::chrono::seconds(30));
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(r.timed_out) << r.describe();
    EXPECT_TRUE(r.exited_with(101)) << r.describe();
    EXPECT_NE(r.err.find("Unable to open the log file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("launcher.log"), std::string::npos) << r.err;
  }
}

TEST(Launcher, WithoutADataDirectoryLogsUnderTheWorkingFolder) {
  // Needs a user with no home: an id without a password entry, as root.
  constexpr uid_t kNobody = 54321;
  if (::geteuid() != 0 || ::getpwuid(kNobody)) GTEST_SKIP() << "needs root and a free uid";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto exe = dir / "launcher";
  std::filesystem::copy_file(BREVANTO_EXE, exe);
  auto id = std::to_string(kNobody);
  auto r = run({"setpriv",
                {"--reuid=" + id, "--regid=" + id, "--clear-groups", exe.string()},
                {{"HOME", std::nullopt},
                 {"XDG_DATA_HOME", std::nullopt},
                 {"BREVANTO_TEST_STOP_BEFORE_SHELL", "1"}},
                dir.path()});
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(messages(read_log(dir / "Brevanto" / "launcher.log")),
            std::vector<std::string>{kStarted});
}

}  // namespace
