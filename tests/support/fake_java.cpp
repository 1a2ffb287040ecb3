/*
 * Turns a FakeJava into a shell script and writes it as an executable file, quoting the two texts
 * so that the shell prints them exactly.
 */
#include "support/fake_java.hpp"

#include <fmt/format.h>

#include "support/temp_home.hpp"

namespace brevanto::test {
namespace {

// A text as one single-quoted shell word.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single-quoted word cannot hold a single quote, so the word is closed, an escaped quote
      // added and the word reopened.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string fake_java_script(const FakeJava& java) {
  // `extra` goes in unquoted, as shell code, after both prints, so a runtime that hangs has
  // already printed.
  return fmt::format("#!/bin/sh\nprintf '%s' {}\nprintf '%s' {} >&2\n{}\nexit {}\n",
                     sh_quote(java.out), sh_quote(java.err), java.extra, java.exit_code);
}

std::filesystem::path write_fake_java(const std::filesystem::path& runtime_dir,
                                      const FakeJava& java, const std::filesystem::path& rel) {
  const auto path = runtime_dir / rel;
  std::filesystem::create_directories(path.parent_path());
  write_file(path, fake_java_script(java));
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

}  // namespace brevanto::test
