#include "shutdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>

#include <unistd.h>

#include "core/log.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/download.hpp"
#include "minecraft/launch_state.hpp"
#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/process_tree.hpp"
#include "support/temp_home.hpp"
#include "utils/fetchmanifest.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
namespace sd = brevanto::shutdown;
namespace ls = brevanto::minecraft::launch_state;
using brevanto::test::ProcessTree;
using Clock = std::chrono::steady_clock;

namespace {

// What the sequence did, through its seams. Shared with the closing task,
// which may outlive the test that it was cut off in.
struct Recorder : std::enable_shared_from_this<Recorder> {
  std::mutex mu;
  std::condition_variable revoked;
  std::vector<std::string> records;
  std::vector<std::pair<std::string, std::string>> revokes;
  std::vector<int> exits;
  std::vector<std::string> warnings;
  std::string revoke_error;
  // While set, the record "travels" until the test lets it go.
  std::shared_future<void> hold;

  sd::Options options(sd::GateSwitches sw = {}) {
    sd::Options o;
    auto self = shared_from_this();
    o.exit = [self](int s) {
      std::lock_guard lock(self->mu);
      self->exits.push_back(s);
    };
    o.gate = [sw] { return sw; };
    o.dispatch = [self, hold = hold](std::string r) {
      {
        std::lock_guard lock(self->mu);
        self->records.push_back(std::move(r));
      }
      if (hold.valid()) hold.wait();
    };
    o.revoke = [self](const std::string& nick, const std::string& hwid) -> brevanto::Status {
      std::lock_guard lock(self->mu);
      self->revokes.emplace_back(nick, hwid);
      self->revoked.notify_all();
      if (!self->revoke_error.empty()) return brevanto::fail(self->revoke_error);
      return {};
    };
    return o;
  }
};

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    ls::ACTIVE_MINECRAFT_PID = 0;
    brevanto::log::set_capture(
        [this](brevanto::log::Level level, std::string_view, std::string_view message) {
          std::lock_guard lock(rec.mu);
          if (level == brevanto::log::Level::Warn) rec.warnings.emplace_back(message);
        });
  }
  void TearDown() override {
    brevanto::log::set_capture(nullptr);
    release.set_value();
    // A task cut off by the wait goes on from here; its last step is the
    // revocation (the held tests run a game). It must not outlive the test
    // process's own teardown, which closes OpenSSL.
    if (rec.hold.valid()) {
      std::unique_lock lock(rec.mu);
      rec.revoked.wait_for(lock, 10s, [this] { return !rec.revokes.empty(); });
    }
    ls::ACTIVE_MINECRAFT_PID = 0;
  }
  void hold_the_record() { rec.hold = release.get_future().share(); }

  brevanto::test::FakeApp app;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  Recorder& rec = *rec_;
  std::promise<void> release;
};

}  // namespace

TEST(PlayerName, BlankOrDefaultNameIsPlayerOtherwiseAsStored) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Player"},       {"   ", "Player"},    {"  Игрок \t", "Player"}, {"Игрок", "Player"},
      {" Steve", " Steve"}, {"Игрок2", "Игрок2"}, {"steve ", "steve "},
  };
  for (auto [in, want] : cases) EXPECT_EQ(sd::player_name(in), want) << '"' << in << '"';
  EXPECT_EQ(sd::exit_record(" Steve", "H", "0.0.0.0", "01:02:03 MSK", "22:02:03 Local"),
            "e4| Steve|H|0.0.0.0|v7.0.0|01:02:03 MSK|22:02:03 Local");
}

// First of the sequence's tests: the stop it asks for lasts for the process.
TEST_F(Shutdown, TheClosingEndsADownloadInProgress) {
  std::future<brevanto::Result<ms::Downloaded>> running;  // freed by the operator's end
  brevanto::test::Operator op;
  brevanto::test::Reply hang;
  hang.never_answer = true;
  op.route("dl.brevanto.test", "/pack/hang.jar", hang);
  brevanto::test::TempDir dir;
  auto client = brevanto::utils::fetchmanifest::build_download_client();
  ASSERT_TRUE(client) << client.error();
  const fs::path dest = dir / "hang.jar";
  running = std::async(std::launch::async, [&] {
    return ms::download_atomic(*client,
                               brevanto::test::Operator::url("dl.brevanto.test", "/pack/hang.jar"),
                               dest, std::string(64, '0'), nullptr, ms::DownloadOptions{});
  });
  ASSERT_TRUE(brevanto::test::eventually(
      [&] { return op.count("dl.brevanto.test", "/pack/hang.jar") > 0; }, 30s));

  sd::shutdown_launcher(app, rec.options());
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << "the download outlived the close";
  auto got = running.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ms::kDownloadStoppedText);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(rec.exits, std::vector<int>{0});
}

TEST_F(Shutdown, WithNoGameSendsTheRecordRevokesNothingAndExitsZero) {
  auto start = Clock::now();
  sd::shutdown_launcher(app, rec.options());
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      rec.records[0],
      std::regex(R"(e4\|Player\|[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}\|\d+\.\d+\.\d+\.\d+\|)"
                 R"(v7\.0\.0\|\d\d:\d\d:\d\d MSK\|\d\d:\d\d:\d\d Local)")))
      << rec.records[0];
  EXPECT_TRUE(rec.revokes.empty());
  EXPECT_EQ(rec.exits, std::vector<int>{0});
}

TEST_F(Shutdown, RevokesOnlyWhenAGameRunsAndBothSwitchesAreOn) {
  struct Case {
    sd::GateSwitches sw;
    bool revoked;
  };
  for (auto c :
       {Case{{true, true}, true}, Case{{true, false}, false}, Case{{false, true}, false}}) {
    ProcessTree game(std::vector<ProcessTree::Level>(3));
    ls::ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.root());
    rec.revokes.clear();
    sd::shutdown_launcher(app, rec.options(c.sw));
    EXPECT_EQ(rec.revokes.size(), c.revoked ? 1u : 0u);
    if (c.revoked) {
      EXPECT_EQ(rec.revokes[0].second.size(), 26u);
    }
    // The game's whole tree is gone whatever the switches say.
    EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
    EXPECT_TRUE(game.wait_all_gone(10s));
  }
  EXPECT_EQ(rec.exits, (std::vector<int>{0, 0, 0}));
}

TEST_F(Shutdown, AFailedRevocationIsLoggedAndTheSequenceGoesOn) {
  ProcessTree game(std::vector<ProcessTree::Level>(1));
  ls::ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.root());
  rec.revoke_error = "сеть: нет маршрута";
  sd::shutdown_launcher(app, rec.options());
  EXPECT_EQ(rec.exits, std::vector<int>{0});
  EXPECT_TRUE(game.wait_all_gone(10s));
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(std::count(rec.warnings.begin(), rec.warnings.end(),
                       "[Gate] Отзыв при закрытии не удался: сеть: нет маршрута"),
            1);
}

TEST_F(Shutdown, AHangingClosingTaskIsCutAtTheWait) {
  hold_the_record();
  ProcessTree game({{}, {}, {.ignore_term = true}});
  ls::ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.root());
  auto o = rec.options();
  o.closing_wait = 300ms;
  o.term_grace = 100ms;
  auto start = Clock::now();
  sd::shutdown_launcher(app, o);
  auto took = Clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(rec.exits, std::vector<int>{0});
  EXPECT_TRUE(rec.revokes.empty());  // still stuck behind the record
  EXPECT_TRUE(game.wait_all_gone(10s));
}

// The real budget: a closing task that hangs is cut at 4 s, and the grace of
// a game that ignores SIGTERM runs inside those 4 s, not after them.
TEST_F(Shutdown, RealTimeWaitIsFourSecondsWithTheGraceInside) {
  hold_the_record();
  ProcessTree game({{}, {}, {.ignore_term = true}});
  ls::ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.root());
  auto start = Clock::now();
  sd::shutdown_launcher(app, rec.options());
  auto took = Clock::now() - start;
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 5900ms);  // the grace after the wait would give 6 s
  EXPECT_TRUE(game.wait_all_gone(10s));
}

TEST_F(Shutdown, TheRecordAndTheRevocationCarryTheStoredName) {
  brevanto::test::TempHome home;
  auto config = brevanto::launcher::config::get_config(app);
  config.username = "Steve";
  ASSERT_TRUE(brevanto::launcher::config::save_config(app, config));
  ProcessTree game(std::vector<ProcessTree::Level>(1));
  ls::ACTIVE_MINECRAFT_PID = static_cast<std::uint32_t>(game.root());
  sd::shutdown_launcher(app, rec.options());
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].rfind("e4|Steve|", 0), 0u) << rec.records[0];
  ASSERT_EQ(rec.revokes.size(), 1u);
  EXPECT_EQ(rec.revokes[0].first, "Steve");
  EXPECT_TRUE(game.wait_all_gone(10s));
}

// The program's own exit: lines that cannot reach a file system that no
// longer answers get their bounded wait, and the process still ends with 0.
TEST_F(Shutdown, TheExitEndsTheProcessWhenTheLogCannotBeWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start = Clock::now();
  EXPECT_EXIT(
      {
        // A hang fails the test rather than stall the suite.
        ::alarm(60);
        brevanto::test::TempHome home;
        if (!brevanto::log::open(home.home() / "launcher.log")) std::_Exit(3);
        brevanto::log::pause_writer(true);
        brevanto::log::info("Brevanto::test", "held by the file system");
        auto o = rec.options();
        o.exit = nullptr;  // the real one
        o.closing_wait = 100ms;
        sd::shutdown_launcher(app, o);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST(GateSwitches, BothOnWithoutTuningElseTheGateSection) {
  namespace tuning = brevanto::launcher::tuning;
  tuning::CURRENT.test_reset();
  EXPECT_TRUE(sd::gate_switches().enabled);
  EXPECT_TRUE(sd::gate_switches().revoke_on_exit);
  tuning::apply({{"gate", {{"revoke_on_exit", false}}}});
  EXPECT_TRUE(sd::gate_switches().enabled);
  EXPECT_FALSE(sd::gate_switches().revoke_on_exit);
  tuning::apply({{"gate", {{"enabled", false}}}});
  EXPECT_FALSE(sd::gate_switches().enabled);
  // A broken snapshot lock counts as no tuning in force.
  tuning::CURRENT.test_poison();
  EXPECT_TRUE(sd::gate_switches().enabled);
  EXPECT_TRUE(sd::gate_switches().revoke_on_exit);
}
