/*
 * Runs two predicates over tables of inputs; a failing row prints its input.
 */
#include "launcher/game_folder.hpp"

#include <gtest/gtest.h>

namespace gf = brevanto::launcher::game_folder;

namespace {

struct Case {
  const char* input;
  bool expected;
};

}  // namespace

TEST(GameFolderNames, IsGameOwned) {
  // Case is ignored, and "XaeroWorldMap-backup" passes with its suffix while the shorter
  // "xaeroworld" fails.
  const Case cases[] = {
      {"MODS", true},
      {"Brevanto", true},
      {".V3_HASH_CACHE.JSON", true},
      {"XaeroWorldMap-backup", true},
      {"distant_horizons.sqlite", true},
      {"xaerowaypoints", true},
      {"\xE2\x84\xAA"
       "ubejs",
       true},  // KELVIN SIGN lower-cases to "k"
      {"xaeroworld", false},
      {"mods/extra", false},
      {".bv_force_verify", false},
      {"my-notes.txt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gf::is_game_owned(c.input), c.expected) << c.input;
}

TEST(GameFolderNames, IsFilesystemRoot) {
  // One relative component counts as a root, even with a trailing slash as in "games/". "/home"
  // does not, because the leading slash is already a level above it.
  const Case cases[] = {
      {"/", true},
      {"", true},
      {"games", true},
      {"//", true},
      {".", true},
      {"games/", true},
      {"/home", false},
      {"/home/", false},
      {"./x", false},
      {"a/b", false},
      {"/home/user/games", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gf::is_filesystem_root(c.input), c.expected) << c.input;
}
