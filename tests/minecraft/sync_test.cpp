/*
 * Checks by tables the two path rules that keep a player's files out of the sync's reach.
 */
#include "minecraft/sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ms = brevanto::minecraft::sync;

namespace {

struct Case {
  const char* input;
  bool expected;
};

}  // namespace

TEST(SyncPathRules, IsProtected) {
  // Whole path parts are compared with case kept, and backslashes count as slashes: "logsx/a" is
  // not in "logs", and options.txt counts only at the top.
  const Case cases[] = {
      {"logs", true},        {"logs/latest.log", true}, {"saves\\world\\level.dat", true},
      {"options.txt", true}, {"crash-reports/x", true}, {"Logs/latest.log", false},
      {"/logs", false},      {"logsx/a", false},        {"config/options.txt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::is_protected(c.input), c.expected) << c.input;
}

TEST(SyncPathRules, IsUserOwned) {
  // The empty entry matches nothing, and a trailing slash covers the folder and all below it.
  // Options.TXT, iris.properties and the JEI file match without being listed.
  const std::vector<std::string> list = {"", "config/mymod/", "config/a.toml", "Конфиг/Ёж.toml"};
  const Case cases[] = {
      {"Options.TXT", true},
      {"config\\iris.properties", true},
      {"CONFIG/JEI/jei-client.ini", true},
      {"config/mymod", true},
      {"CONFIG/MyMod/a.toml", true},
      {"config/mymod2/a.toml", false},
      {"config/A.TOML", true},
      {"config/a.toml/x", false},
      {"конфиг/ёж.TOML", true},  // case is ignored beyond ASCII as well
      {"mods/x.jar", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::is_user_owned(c.input, list), c.expected) << c.input;

  // Without its slash the entry is an empty folder name, so "" and "/abs" match but "abs" does
  // not.
  const std::vector<std::string> slash = {"/"};
  EXPECT_TRUE(ms::is_user_owned("", slash));
  EXPECT_TRUE(ms::is_user_owned("/abs", slash));
  EXPECT_FALSE(ms::is_user_owned("abs", slash));
  EXPECT_FALSE(ms::is_user_owned("", {}));
}
