#include "shell/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string_view>

#include "support/desktop/session.hpp"

using namespace std::chrono_literals;
using brevanto::test::desktop::Driver;
using brevanto::test::desktop::TempDir;

namespace {

// One start of the program, as far as single instance goes: the primary
// waits on its main loop for a later start to ask for the window.
int instance_driver() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool activated = false;
  bool primary = brevanto::shell::single_instance::try_become_primary([&] {
    activated = true;
    std::puts("ACTIVATED");
    std::fflush(stdout);
    g_main_loop_quit(loop);
  });
  if (!primary) {
    g_main_loop_unref(loop);
    std::puts("SECOND");
    return 0;
  }
  std::puts("PRIMARY");
  std::fflush(stdout);
  g_timeout_add_seconds(
      30, [](gpointer l) { return g_main_loop_quit(static_cast<GMainLoop*>(l)), G_SOURCE_REMOVE; },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return activated ? 0 : 3;
}

// No session bus can be reached: GApplication would give two primaries.
std::map<std::string, std::string> no_bus(const TempDir& runtime) {
  return {{"XDG_RUNTIME_DIR", runtime.path().string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "no-bus").string()}};
}

}  // namespace

TEST(SingleInstance, ASecondStartWithoutABusShowsTheFirstAndExitsZero) {
  TempDir runtime;
  Driver first({"--instance-driver"}, no_bus(runtime));
  ASSERT_TRUE(first.wait_for_output("PRIMARY", 20s)) << first.output();

  auto start = std::chrono::steady_clock::now();
  Driver second({"--instance-driver"}, no_bus(runtime));
  auto status = second.wait(10s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status) << second.output();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(second.output().find("SECOND"), std::string::npos) << second.output();
  EXPECT_LT(took, 8s);

  // The first got the request on its main loop and is still the only one.
  EXPECT_EQ(first.wait(10s), std::optional<int>(0)) << first.output();
  EXPECT_NE(first.output().find("ACTIVATED"), std::string::npos) << first.output();
}

TEST(SingleInstance, ALeftoverSocketOfADeadInstanceDoesNotBlockAStart) {
  TempDir runtime;
  std::filesystem::create_directory(runtime.path() / "brevanto");
  std::filesystem::permissions(runtime.path() / "brevanto", std::filesystem::perms::owner_all);
  std::ofstream(runtime.path() / "brevanto" / "brevanto.sock") << "stale";
  std::ofstream(runtime.path() / "brevanto" / "brevanto.lock");
  Driver first({"--instance-driver"}, no_bus(runtime));
  EXPECT_TRUE(first.wait_for_output("PRIMARY", 20s)) << first.output();
  Driver second({"--instance-driver"}, no_bus(runtime));
  EXPECT_EQ(second.wait(10s), std::optional<int>(0)) << second.output();
  EXPECT_EQ(first.wait(10s), std::optional<int>(0)) << first.output();
}

TEST(SingleInstance, AFolderOpenToOthersIsRefused) {
  TempDir runtime;
  std::filesystem::create_directory(runtime.path() / "brevanto");
  std::filesystem::permissions(runtime.path() / "brevanto", std::filesystem::perms::all);
  // Each start then runs on its own rather than trusting that folder.
  Driver first({"--instance-driver"}, no_bus(runtime));
  EXPECT_TRUE(first.wait_for_output("PRIMARY", 20s)) << first.output();
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / "brevanto" / "brevanto.lock"));
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--instance-driver") return instance_driver();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
