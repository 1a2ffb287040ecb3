#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace u = brevanto::unicode;

TEST(Unicode, ReplacesIllFormedBytes) {
  EXPECT_EQ(u::to_valid_utf8("Привет"), "Привет");
  EXPECT_EQ(u::to_valid_utf8("a\xff"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(u::to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(u::to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The worked examples of the Unicode standard's U+FFFD substitution of
// maximal subparts (chapter 3): one U+FFFD for each longest start of a
// well-formed sequence, one for each other bad byte.
TEST(Unicode, ReplacesEachMaximalSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      // Mixed: a cut four-byte and three-byte start, a lone lead, lone trails.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      // Non-shortest forms: no byte of them starts a well-formed sequence.
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", r + r + r + r + r + r + r + r + "A"},
      // Surrogates.
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", r + r + r + r + r + r + r + r + "A"},
      // Above U+10FFFF, a byte never used, lone trails.
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", r + r + r + r + r + "A" + r + r + "B"},
      // Truncated sequences: one U+FFFD each.
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + "A"},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::to_valid_utf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Unicode, BlankMeansUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(u::is_blank(""));
  EXPECT_TRUE(u::is_blank(" \u2028\u3000\t"));
  EXPECT_FALSE(u::is_blank(" _ "));
  EXPECT_FALSE(u::is_blank("\u200B"));  // zero-width space is not white space
}

TEST(Unicode, LowerCasesFully) {
  EXPECT_EQ(u::to_lower("MODS"), "mods");
  EXPECT_EQ(u::to_lower("ЁЖИК"), "ёжик");
  EXPECT_EQ(u::to_lower("\u0130"), "i\u0307");  // one code point becomes two
  EXPECT_EQ(u::to_lower("\u212A"), "k");
}
