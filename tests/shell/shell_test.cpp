// The shell as the built program meets it, without a window: a start with
// no display fails like any broken build of the shell.
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

using namespace brevanto::test;

TEST(Shell, WithoutADisplayTheProgramEndsWith101AndSaysWhy) {
  TempHome home;
  EnvChanges env = home.env();
  env.push_back({"DISPLAY", std::nullopt});
  env.push_back({"WAYLAND_DISPLAY", std::nullopt});
  env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
  auto r = run({BREVANTO_EXE, {}, env, {}, std::chrono::seconds(30)});
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_NE(r.err.find("The shell cannot be built: cannot open the display"), std::string::npos)
      << r.err;
}
