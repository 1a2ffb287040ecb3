/*
 * Checks the loop that renews a play permit while a game runs, without real time, network or
 * processes. The fixture hands permit_heartbeat lambdas for the clock, the sleep, the request and
 * the kill; they feed it scripted answers and record what it did. Only a request moves the clock,
 * and a pause past max_pauses clears `alive`, which ends a run that nothing else has ended first.
 * The recorded pid and the tuning values are shared by the whole process, so they are reset around
 * each heartbeat run. The last test checks address lookup on its own.
 */
#include "minecraft/heartbeat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher/tuning.hpp"
#include "minecraft/launch_state.hpp"
#include "minecraft/session_probe.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"

namespace brevanto::minecraft::heartbeat {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
namespace tuning = launcher::tuning;
namespace ls = launch_state;

// Under the threshold the pause is the interval less the time spent: 45 s - 4.999 s = 40.001 s. A
// renewal of exactly the threshold already counts as slow and gets no pause. In the last case 20 s
// is under the 60 s threshold, so the subtraction is used, and 10 - 20 is raised to 0.
TEST(NextPause, KeepsTheRhythmUnlessARenewalIsSlow) {
  const milliseconds interval = 45s, threshold = 5s;
  EXPECT_EQ(next_pause(interval, threshold, 2s), 43s);
  EXPECT_EQ(next_pause(interval, threshold, 0s), 45s);
  EXPECT_EQ(next_pause(interval, threshold, 4999ms), 40001ms);
  EXPECT_EQ(next_pause(interval, threshold, 5s), 0s);
  EXPECT_EQ(next_pause(10s, 60s, 20s), 0s) << "never below zero";
}

// A heartbeat on a fake clock: every renewal takes `took` of it, each
// answer comes from the script, and the pauses are recorded.
class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::CURRENT.test_reset();
    ls::ACTIVE_MINECRAFT_PID.store(0);
    o.now = [this] { return clock; };
    // The clock stands still here, so the next pause depends on `took` alone. With max_pauses at 3
    // it is the fourth pause that clears `alive`: it is recorded, but no renewal follows it.
    o.sleep = [this](milliseconds d) {
      pauses.push_back(d);
      if (pauses.size() > max_pauses) alive->store(false);
      return true;
    };
    o.hwid = [] { return std::string("HWID"); };
    o.request = [this](const std::string& nick, const std::string&) -> Result<gate::SessionReply> {
      nicks.push_back(nick);
      clock += took;
      if (answers.empty()) return gate::SessionReply{};
      auto a = answers.front();
      // The last scripted answer is never removed, so it repeats for as long as the loop asks.
      if (answers.size() > 1) answers.erase(answers.begin());
      return a;
    };
    o.kill = [this](std::uint32_t pid) { killed.push_back(pid); };
  }
  void TearDown() override {
    tuning::CURRENT.test_reset();
    ls::ACTIVE_MINECRAFT_PID.store(0);
  }
  void run() { permit_heartbeat(app, "Steve", alive, 4242, {}, o); }

  test::FakeApp app;
  HeartbeatOptions o;
  steady_clock::time_point clock{};
  milliseconds took = 2s;
  std::size_t max_pauses = 3;
  std::vector<milliseconds> pauses;
  std::vector<std::string> nicks;
  std::vector<Result<gate::SessionReply>> answers;
  std::vector<std::uint32_t> killed;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(Heartbeat, PausesShortenedByTheRenewal) {
  run();
  ASSERT_GE(pauses.size(), 3u);
  EXPECT_EQ(pauses[0], 45s) << "the first renewal comes one interval after the start";
  EXPECT_EQ(pauses[1], 43s);
  // The pause in which play ended sends nothing after it.
  EXPECT_EQ(nicks.size(), pauses.size() - 1);
}

TEST_F(Heartbeat, ASlowRenewalIsFollowedAtOnce) {
  took = 5s;
  max_pauses = 1;
  int renewals = 0;
  // The fixture's request is copied before it is replaced, because the wrapper calls it; without
  // the copy it would call itself. The wrapper adds a count and ends play during the third
  // renewal, so the expected run is one 45 s pause and then three renewals back to back.
  auto request = o.request;
  o.request = [&](const std::string& n, const std::string& h) {
    if (++renewals == 3) alive->store(false);
    return request(n, h);
  };
  run();
  EXPECT_EQ(pauses, std::vector<milliseconds>{45s}) << "no pause after a 5 s renewal";
  EXPECT_EQ(renewals, 3);
}

TEST_F(Heartbeat, AKickReachesThePageAndEndsTheGameTree) {
  gate::SessionReply kicked;
  kicked.kick = gate::KickNotice{"afk", "moder", "2026-01-01T00:00:00Z"};
  answers = {kicked};
  ls::ACTIVE_MINECRAFT_PID.store(4242);
  test::LogCapture log;
  run();
  auto events = app.events();
  // The kick stays in the script and would be answered again, so a single event also shows that
  // the loop ended with it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "player-kicked");
  // The payload is a JSON string whose content is itself JSON text. It is decoded once, and the
  // inner text is compared as it stands, member order included.
  const auto text = nlohmann::json::parse(events[0].payload).get<std::string>();
  EXPECT_EQ(text, R"({"reason":"afk","actor":"moder","at":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(killed, std::vector<std::uint32_t>{4242});
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 0u);
  EXPECT_FALSE(app.window_ops().empty());
  EXPECT_TRUE(log.contains(log::Level::Info, "[Gate] Кик модератором, закрываем игру"));
}

TEST_F(Heartbeat, KicksAndBansWithTheirSwitchesOff) {
  tuning::apply({{"gate", {{"close_game_on_kick", false}, {"close_game_on_ban", false}}}});
  gate::SessionReply kicked;
  kicked.kick = gate::KickNotice{"afk", "moder", "now"};
  // The kick leaves the script after one use and the ban repeats. Reaching the ban at all shows
  // that the loop went on after the kick, so kicks are counted exactly and bans as one or more.
  answers = {kicked, Result<gate::SessionReply>(fail(std::string(gate::kBannedMarker) + "{}"))};
  ls::ACTIVE_MINECRAFT_PID.store(4242);
  test::LogCapture log;
  run();
  int kicks = 0, bans = 0;
  for (auto& e : app.events()) {
    kicks += e.name == "player-kicked";
    bans += e.name == "hwid-banned";
  }
  EXPECT_EQ(kicks, 1);
  EXPECT_GE(bans, 1);
  EXPECT_TRUE(killed.empty());
  EXPECT_EQ(ls::ACTIVE_MINECRAFT_PID.load(), 4242u) << "the game keeps running";
  EXPECT_TRUE(
      log.contains(log::Level::Warn, "[Gate] Продление разрешения не удалось: __HWID_BANNED__{}"));
}

TEST_F(Heartbeat, ABanWhenTheGameIsAlreadyGone) {
  // The run is still given pid 4242, but SetUp left ACTIVE_MINECRAFT_PID at 0, and with nothing
  // recorded there nothing is killed. The marker is cut off, and the rest goes to the page as a
  // JSON string.
  answers = {Result<gate::SessionReply>(fail(std::string(gate::kBannedMarker) + "banned"))};
  run();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "hwid-banned");
  EXPECT_EQ(app.events()[0].payload, "\"banned\"");
  EXPECT_TRUE(killed.empty()) << "pid 0: nothing to kill";
  EXPECT_FALSE(app.window_ops().empty());
  EXPECT_EQ(nicks.size(), 1u) << "the heartbeat ends";
}

// The service's body after a marker is outside text: in the real log file
// it is one line, its line breaks escaped and its length capped, so a body
// can neither forge lines nor flood the disk at every renewal.
TEST_F(Heartbeat, ARefusalBodyIsLoggedAsOneCappedLine) {
  test::TempDir dir;
  const auto file = dir / "launcher.log";
  ASSERT_TRUE(log::open(file).ok());
  const std::string forged = "2026-01-01T00:00:00.000000Z ERROR Brevanto::forged: owned";
  const std::string body = R"({"error":"update_required","detail":")" + std::string("\n") + "\n" +
                           forged + "\r\n" + std::string(300 * 1024, 'x') + "\"}";
  ASSERT_GT(body.size(), 300u * 1024);
  answers = {Result<gate::SessionReply>(fail(std::string(gate::kUpdateMarker) + body))};
  // With 1, the first pause passes, one renewal runs and the second pause ends the loop, so
  // exactly one refusal is logged.
  max_pauses = 1;
  run();
  ASSERT_EQ(nicks.size(), 1u);
  log::flush();

  const auto lines = test::read_log(file);
  std::vector<test::LogLine> renewal;
  for (const auto& l : lines) {
    EXPECT_NE(l.target, "Brevanto::forged") << "a line forged by the body";
    if (l.message.starts_with("[Gate] Продление разрешения не удалось: ")) renewal.push_back(l);
  }
  ASSERT_EQ(renewal.size(), 1u);
  const std::string& m = renewal[0].message;
  EXPECT_EQ(renewal[0].level, " WARN");
  EXPECT_TRUE(m.find(std::string(gate::kUpdateMarker) + R"({"error":"update_required")") !=
              std::string::npos)
      << m.substr(0, 200);
  EXPECT_NE(m.find("\\n" + forged), std::string::npos) << "the line break shown as an escape";
  // 512 bytes of the body, each written as at most four characters.
  EXPECT_LT(m.size(), 4u * 512 + 200);
  EXPECT_EQ(m.find('\n'), std::string::npos);
  // The page still gets the whole text through its event: nothing here.
  EXPECT_TRUE(app.events().empty());
}

TEST(SessionProbe, Ipv4OnlyAndEmptyOnFailure) {
  EXPECT_EQ(session_probe::resolve("127.0.0.1", 25565), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(session_probe::resolve("::1", 25565).empty());
  // The capture starts after the IPv6 case, so the warning must come from the failed lookup. Names
  // under .invalid are reserved and never resolve.
  test::LogCapture log;
  EXPECT_TRUE(session_probe::resolve("no-such-host.invalid", 25565).empty());
  EXPECT_TRUE(log.contains(log::Level::Warn,
                           "[Gate] Не удалось разрешить адрес сервера no-such-host.invalid: "));
}

}  // namespace
}  // namespace brevanto::minecraft::heartbeat
