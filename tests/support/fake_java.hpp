// Fake Java runtimes for tests: a small shell script standing as the
// runtime's `java` program, printing what the test asks for.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace brevanto::test {

// The two lines a runtime of the expected build prints (the tuning's
// built-in markers).
inline constexpr std::string_view kJavaVersionLine = "openjdk version \"21.0.11\" 2026-04-21 LTS";
inline constexpr std::string_view kJavaRuntimeLine =
    "OpenJDK Runtime Environment Temurin-21.0.11+10 (build 21.0.11+10-LTS)";

struct FakeJava {
  std::string out;  // printed to standard output
  std::string err = std::string(kJavaVersionLine) + "\n" + std::string(kJavaRuntimeLine) + "\n";
  int exit_code = 0;
  std::string extra;  // shell lines run before the exit (a hang: "sleep 600")
};

// A runtime that prints `out` and `err` and exits with `exit_code`.
inline FakeJava java_printing(std::string out, std::string err, int exit_code = 0) {
  FakeJava j;
  j.out = std::move(out);
  j.err = std::move(err);
  j.exit_code = exit_code;
  return j;
}
// A runtime of the expected build that runs `extra` before it exits.
inline FakeJava java_running(std::string extra) {
  FakeJava j;
  j.extra = std::move(extra);
  return j;
}

// The script's text.
std::string fake_java_script(const FakeJava& java);

// Writes the script to `runtime_dir`/`rel` (default "bin/java"), mode 0755.
std::filesystem::path write_fake_java(const std::filesystem::path& runtime_dir,
                                      const FakeJava& java = {},
                                      const std::filesystem::path& rel = "bin/java");

}  // namespace brevanto::test
