// The real 15 s predecessor deadline, once, against the built program.
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono;
using namespace brevanto::test;

TEST(LauncherSlow, GoesOnAfter15SecondsWhenThePredecessorNeverEnds) {
  TempHome home;
  // Outlives both the 15 s deadline and the 60 s limit of the run, so the launcher cannot go on
  // because this process ended.
  Child forever({"sleep", {"1000"}});
  auto pid = std::to_string(forever.pid());
  auto r = run_launcher({"--updated-from=" + pid}, home.env(), 60s);
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  // The launcher gives up waiting but leaves the predecessor alone.
  EXPECT_TRUE(forever.running());
  auto lines = read_log(home.log_file());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].level, " WARN");
  EXPECT_EQ(lines[2].message, "[Update] Предыдущий лаунчер (PID " + pid +
                                  ") не завершился за 15 с, запускаемся всё равно");
  // Measured between two log lines, so the time the program takes to start does not count.
  auto gap = lines[2].when - lines[1].when;
  EXPECT_GE(gap, 15s);
  EXPECT_LT(gap, 20s);
}

}  // namespace
