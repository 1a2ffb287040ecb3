// The settings file under concurrent writers and under writers killed at
// random moments: every read finds the old or the new record, never a file
// that the reader moves aside.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "launcher/config.hpp"
#include "launcher/config_saver_records.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace config = brevanto::launcher::config;
namespace blog = brevanto::log;
using config::UserConfig;

namespace {

// The capture callback can run on whichever thread logs, such as the reader thread of the second
// test, so mu_ guards warnings_. FakeApp and TempHome live as long as one test, and a saver child
// finds the same settings folder only through the environment it inherits.
class ConfigAtomicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blog::set_capture([this](blog::Level level, std::string_view target, std::string_view msg) {
      if (level < blog::Level::Warn || target != "Brevanto::launcher::config") return;
      std::lock_guard lock(mu_);
      warnings_.emplace_back(msg);
    });
  }
  // The callback holds this fixture's address, so it must be gone before the fixture is destroyed.
  void TearDown() override { blog::set_capture(nullptr); }

  fs::path dir() const { return home_.config() / "com.corvalen.brevanto"; }

  // The stored record is one of `allowed`, and nothing was moved aside.
  void expect_intact(const std::vector<UserConfig>& allowed, const std::string& context) {
    // The read comes first because it is what would move a damaged file aside and log a warning;
    // the checks below look for those traces.
    UserConfig got = config::get_config(app_);
    bool known = false;
    for (const auto& a : allowed) known = known || got == a;
    EXPECT_TRUE(known) << context << ": unexpected record " << brevanto::record::write_compact(got);
    EXPECT_FALSE(fs::exists(dir() / "config.json.corrupt")) << context;
    std::lock_guard lock(mu_);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(warnings_.empty()) << context << ": " << warnings_.front();
  }

  brevanto::test::TempHome home_;
  brevanto::test::FakeApp app_;
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

// A saver child; killed and reaped on every way out of a test.
struct Child {
  pid_t pid = -1;
  int ready = -1;  // read end of the readiness pipe

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The source is left with -1 in both fields, so its destructor neither kills the child nor
  // closes the pipe a second time.
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), ready(std::exchange(o.ready, -1)) {}
  ~Child() { kill_and_reap(); }

  // The child's exit status, or -1.
  int kill_and_reap() {
    int status = -1;
    // The test for a positive pid matters: kill with -1 would signal every process the user may
    // signal. Resetting pid afterwards makes a second call, such as the destructor's, do nothing
    // and return -1.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    if (ready >= 0) ::close(ready);
    ready = -1;
    return status;
  }
};

Child spawn_saver(int pair) {
  int fds[2];
  // Close-on-exec keeps this pipe out of the other saver, which is spawned while it is open. On
  // failure the empty Child has pid -1, which the test's assertion catches.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's end must survive exec: give it a fixed number without
  // close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::string fd_arg = "3";
  std::string pair_arg = std::to_string(pair);
  char* argv[] = {const_cast<char*>(CONFIG_SAVER), fd_arg.data(), pair_arg.data(), nullptr};
  Child c;
  // posix_spawn returns an error number instead of setting pid reliably, so a failure is turned
  // back into -1.
  if (posix_spawn(&c.pid, CONFIG_SAVER, &actions, nullptr, argv, environ) != 0) c.pid = -1;
  // The parent then closes its write end, so the child holds the last one and its death shows as
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  c.ready = fds[0];
  return c;
}

bool wait_ready(const Child& c) {
  pollfd p{c.ready, POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1) return false;
  char byte = 0;
  // A child that died before its first save also wakes poll, but read then returns 0, so the
  // result is false without waiting out the 30 seconds.
  return ::read(c.ready, &byte, 1) == 1;
}

}  // namespace

TEST_F(ConfigAtomicTest, KilledWritersNeverLeaveADamagedFile) {
  auto pair0 = brevanto::test::saver_records(0);
  auto pair1 = brevanto::test::saver_records(1);
  const std::vector<UserConfig> allowed = {pair0[0], pair0[1], pair1[0], pair1[1]};
  // A missing file would read as the defaults, which are not among the allowed records.
  ASSERT_TRUE(config::save_config(app_, pair0[0]).ok());

  std::random_device rd;
  // The seed repeats the delays of a failed run, though not how the system schedules the
  // processes.
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);

  for (int round = 0; round < 200; ++round) {
    // Two writers at once, so the kill also lands while one waits for the
    // other.
    Child a = spawn_saver(0);
    Child b = spawn_saver(1);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(wait_ready(a));
    ASSERT_TRUE(wait_ready(b));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    int status_a = a.kill_and_reap();
    // The second gap is a quarter of a new draw, 0 to 1000 microseconds: a draw of 3000 waits 750.
    // Meanwhile writer b runs on alone with whatever the killed writer left behind.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng) / 4));
    int status_b = b.kill_and_reap();
    for (int status : {status_a, status_b}) {
      // A saver that gives up exits with code 2, 3 or 4, which is not a death by signal, so a
      // failed save shows up here too.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
    }
    expect_intact(allowed, "round " + std::to_string(round));
    if (HasFailure()) break;
  }
}

TEST_F(ConfigAtomicTest, ConcurrentSavesFromTwoThreads) {
  auto records = brevanto::test::saver_records(0);
  auto others = brevanto::test::saver_records(1);
  const std::vector<UserConfig> allowed = {records[0], records[1], others[0], others[1]};
  ASSERT_TRUE(config::save_config(app_, records[0]).ok());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Threads count failures in an atomic and leave the assertions to the main thread. Each has its
  // own FakeApp, so they meet only at the settings file.
  auto saver = [&](const std::array<UserConfig, 2>& pair) {
    brevanto::test::FakeApp app;
    for (int i = 0; i < 1000; ++i) {
      if (!config::save_config(app, pair[i % 2]).ok()) ++failures;
    }
  };
  std::thread reader([&] {
    brevanto::test::FakeApp app;
    while (!done) {
      UserConfig got = config::get_config(app);
      bool known = false;
      for (const auto& a : allowed) known = known || got == a;
      if (!known) ++failures;
    }
  });
  std::thread t1(saver, records);
  std::thread t2(saver, others);
  t1.join();
  t2.join();
  // Set only after both writers are joined, so the reader keeps reading through all 2000 saves.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  expect_intact(allowed, "after the threads");
}
