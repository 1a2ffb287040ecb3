#include "minecraft/running_game.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.hpp"
#include "support/eventually.hpp"

namespace brevanto::minecraft::running_game {
namespace {

using namespace std::chrono_literals;

// A child's end can take long on a busy machine.
constexpr auto kChildLimit = 20s;

TEST(NamesFolder, WholePathComponentsOnly) {
  const std::string folder = "/home/u/.brevanto";
  struct Case {
    std::string line;
    bool names;
  };
  const Case cases[] = {
      {"java -jar /home/u/.brevanto/x.jar", true},
      {"java /home/u/.brevanto", true},
      {"java -dgame=/home/u/.brevanto/versions", true},
      {"java -cp /a.jar:/home/u/.brevanto/b.jar", true},
      {"java --gamedir \"/home/u/.brevanto\"", true},
      {"java /home/u/.brevanto2/x.jar", false},  // a sibling with a longer name
      {"java /x/home/u/.brevanto/y", false},
      {"java /home/u/.brevanto-old", false},
      {"java", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_folder(c.line, folder), c.names) << c.line;
  EXPECT_FALSE(names_folder("java /", ""));
}

TEST(ProcessAlive, LiveZombieAndGone) {
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(process_alive(0));
  test::Child child({"/bin/sh", {"-c", "exit 0"}});
  // Ended but not yet reaped: a zombie is no running game.
  EXPECT_TRUE(test::eventually(
      [&] { return !process_alive(static_cast<std::uint32_t>(child.pid())); }, kChildLimit));
}

}  // namespace
}  // namespace brevanto::minecraft::running_game
