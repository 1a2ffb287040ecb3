/*
 * Runs find_java_bin and validate_jre against fake runtimes that write_fake_java puts into a
 * temporary folder, where the test decides what the program prints or does. The checks cover which
 * path is picked, which output is accepted, what is logged on a refusal and how a hanging program
 * is ended. The expected markers come from process-wide tuning, so the fixture resets it around
 * its tests. The last test stands outside the fixture and waits out the default time limit in real
 * time.
 */
#include "java/validate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "launcher/tuning.hpp"
#include "support/fake_java.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brevanto::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeJava;
using test::LogCapture;
using test::TempDir;
using test::write_fake_java;

// A marker applied by one test would decide the outcome of later ones without the reset in
// TearDown. `dir` must stay above `runtime`, whose initializer reads it; `runtime` is just a path
// until a test writes a program there.
class JavaValidate : public ::testing::Test {
 protected:
  void SetUp() override { launcher::tuning::CURRENT.test_reset(); }
  void TearDown() override { launcher::tuning::CURRENT.test_reset(); }
  TempDir dir;
  fs::path runtime = dir / "jre-21";
};

TEST_F(JavaValidate, FindsTheProgramInTheUsualLayoutsOneLevelDeep) {
  EXPECT_FALSE(find_java_bin(runtime));  // no folder at all
  write_fake_java(runtime, {}, "jre/bin/java");
  EXPECT_EQ(find_java_bin(runtime), runtime / "jre/bin/java");
  // Now both layouts exist at once, so the next check shows the order of the candidates and not
  // merely that bin/java is known.
  write_fake_java(runtime, {}, "bin/java");
  EXPECT_EQ(find_java_bin(runtime), runtime / "bin/java");  // the first candidate wins

  const fs::path wrapped = dir / "wrapped";
  write_fake_java(wrapped, {}, "jdk-21.0.11+10-jre/Contents/Home/bin/java");
  EXPECT_EQ(find_java_bin(wrapped), wrapped / "jdk-21.0.11+10-jre/Contents/Home/bin/java");
  const fs::path deep = dir / "deep";
  write_fake_java(deep, {}, "a/b/bin/java");
  EXPECT_FALSE(find_java_bin(deep));
}

TEST_F(JavaValidate, ALinkToAProgramCountsADanglingOneDoesNot) {
  const auto real = write_fake_java(dir / "real");
  fs::create_directories(runtime / "bin");
  // The expected result is the path of the link itself, not the path of its target.
  fs::create_symlink(real, runtime / "bin/java");
  EXPECT_EQ(find_java_bin(runtime), runtime / "bin/java");
  EXPECT_TRUE(validate_jre(runtime));

  fs::remove(real);
  EXPECT_FALSE(find_java_bin(runtime));
  LogCapture log;
  EXPECT_FALSE(validate_jre(runtime));
  EXPECT_TRUE(log.records().empty());  // nothing found, nothing to say
}

struct Case {
  const char* name;
  FakeJava java;
  bool accepted;
};

TEST_F(JavaValidate, TheOutputMustHoldBothMarkers) {
  using test::java_printing;
  const std::string version(test::kJavaVersionLine), runtime_line(test::kJavaRuntimeLine);
  const std::string both = version + "\n" + runtime_line + "\n";
  const Case cases[] = {
      {"both on standard error", java_printing("", both), true},
      {"both on standard output", java_printing(both, ""), true},
      {"split over the two streams", java_printing(version, runtime_line), true},
      {"a non-zero exit status", java_printing("", both, 3), true},
      {"another build",
       java_printing("", version + "\nOpenJDK Runtime Environment Temurin-21.0.11+9 (build)"),
       false},
      {"the marker in lower case", java_printing("", version + "\ntemurin-21.0.11+10"), false},
      {"no version line", java_printing("", runtime_line), false},
      {"nothing printed", java_printing("", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same runtime folder gets a new program in each pass, so a verdict kept from the pass
    // before would show as a failure.
    write_fake_java(runtime, c.java);
    LogCapture log;
    EXPECT_EQ(validate_jre(runtime), c.accepted);
    if (!c.accepted) {
      auto warns = log.at(log::Level::Warn);
      // Stops the test before warns[0] is read from an empty list. The compared text ends at the
      // last colon because what was received differs from case to case.
      ASSERT_EQ(warns.size(), 1u);
      EXPECT_TRUE(
          warns[0].starts_with("Валидация Java не прошла. Ожидалось: 'openjdk version "
                               "\"21.0.11\" 2026-04-21 LTS' + 'Temurin-21.0.11+10'. "
                               "Получено: "))
          << warns[0];
    }
  }
}

TEST_F(JavaValidate, AProgramThatCannotStartIsRefusedWithTheSystemError) {
  const auto java = write_fake_java(runtime);
  // Mode 0644 has no execute bit: the file is still found, but starting it fails, which is logged,
  // unlike a missing program.
  fs::permissions(java, fs::perms(0644));
  LogCapture log;
  EXPECT_FALSE(validate_jre(runtime));
  EXPECT_TRUE(log.contains(log::Level::Warn, "java -version не запустился: Permission denied"));
}

TEST_F(JavaValidate, AHangingProgramIsKilledAtTheTimeLimit) {
  // The child leaves a grandchild holding the pipes: the whole group goes.
  write_fake_java(runtime, test::java_running("sleep 600 & sleep 600"));
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(validate_jre(runtime, {.time_limit = 300ms}));
  // 20 s leaves room for a slow machine and is still far below the 600 s that either sleep would
  // hold the pipes open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(log.contains(log::Level::Warn, "java -version не запустился"));
}

TEST_F(JavaValidate, ANewlyAppliedTuningChangesTheNextOutcome) {
  write_fake_java(runtime);
  EXPECT_TRUE(validate_jre(runtime));
  launcher::tuning::apply({{"java", {{"runtime_marker", "Temurin-21.0.12+7"}}}});
  EXPECT_FALSE(validate_jre(runtime));
  // Both markers stand on one line here, which is accepted as well.
  write_fake_java(
      runtime, test::java_printing("", std::string(test::kJavaVersionLine) + " Temurin-21.0.12+7"));
  EXPECT_TRUE(validate_jre(runtime));
}

TEST(JavaValidateRealTime, AHangingProgramIsKilledAfterThirtySeconds) {
  TempDir dir;
  write_fake_java(dir.path(), test::java_running("sleep 600"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(validate_jre(dir.path()));
  const auto took = std::chrono::steady_clock::now() - start;
  // No limit is passed, so the default applies; the sleep of 600 s cannot end within these bounds
  // by itself.
  EXPECT_GE(took, 29s);
  EXPECT_LT(took, 120s);
}

}  // namespace
}  // namespace brevanto::java
