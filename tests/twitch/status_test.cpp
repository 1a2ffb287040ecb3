#include "twitch/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/deployment.hpp"
#include "support/operator.hpp"

using namespace std::chrono_literals;
namespace status = brevanto::twitch::status;
using brevanto::test::Operator;
using brevanto::test::Reply;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUptime(brevanto::deployment::kUptimeHost);

// A short pause; the lookup bound leaves room for a TLS handshake on a
// busy machine, and an answering lookup ends as soon as its answer comes.
status::Timing fast() {
  status::Timing t;
  t.lookup = 5000ms;
  t.pause = 50ms;
  return t;
}

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(CheckBroadcast, BodiesAndStatuses) {
  struct Case {
    const char* what;
    Reply reply;
    bool live;
  };
  const std::vector<Case> cases = {
      {"offline", Reply::text("streamer is offline"), false},
      {"user not found", Reply::text("User not found: streamer"), false},
      {"Error", Reply::text("Error: something"), false},
      {"error in lower case", Reply::text("an error but live 1h"), true},
      {"an uptime text", Reply::text("2 hours, 5 minutes"), true},
      {"an empty body", Reply::text(""), false},
      {"404", Reply::text("2 hours", 404), false},
      {"500", Reply::text("2 hours", 500), false},
  };
  for (const auto& c : cases) {
    Operator op;
    op.route(kUptime, "/twitch/uptime/streamer", c.reply);
    auto got = status::check_broadcast(Strings{"streamer"}, fast());
    EXPECT_EQ(got, (std::map<std::string, bool>{{"streamer", c.live}})) << c.what;
    auto seen = op.requests();
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_FALSE(seen[0].header("user-agent").has_value());
  }
}

TEST(CheckBroadcast, LoginsAreNormalisedAndConfined) {
  Operator op;
  op.route(kUptime, "/twitch/uptime/streamer_1", Reply::text("1 hour"));
  op.route(kUptime, "/twitch/uptime/other", Reply::text("offline"));
  const auto start = Clock::now();
  auto got = status::check_broadcast(Strings{"  StreamER_1\u00a0", "", " \t ", "other", "OTHER",
                                             "a/../b", "x?y=1", "Ünïcode", std::string(26, 'a')},
                                     fast());
  const double took = since(start);
  EXPECT_EQ(got, (std::map<std::string, bool>{{"streamer_1", true},
                                              {"other", false},
                                              {"a/../b", false},
                                              {"x?y=1", false},
                                              {"ünïcode", false},
                                              {std::string(26, 'a'), false}}));
  // One request for the trimmed lower-case form, two for the two spellings
  // of "other", none for blanks or for logins that are no channel name.
  EXPECT_EQ(op.count(kUptime, "/twitch/uptime/streamer_1"), 1u);
  EXPECT_EQ(op.count(kUptime, "/twitch/uptime/other"), 2u);
  EXPECT_EQ(op.requests().size(), 3u);
  // Three lookups, three pauses; the others cost nothing.
  EXPECT_GE(took, 0.15);
  EXPECT_EQ(status::check_broadcast(Strings{}, fast()), (std::map<std::string, bool>{}));
}

TEST(CheckBroadcast, AHungLookupIsCutAndThePauseFollows) {
  Operator op;
  Reply hang;
  hang.never_answer = true;
  op.route(kUptime, "/twitch/uptime/hung", hang);
  op.route(kUptime, "/twitch/uptime/next", Reply::text("3 hours"));
  const auto start = Clock::now();
  auto got = status::check_broadcast(Strings{"hung", "next"}, fast());
  const double took = since(start);
  EXPECT_EQ(got, (std::map<std::string, bool>{{"hung", false}, {"next", true}}));
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 20.0);
}

// The real bounds: 300 ms after each lookup, a hung one cut at 10 s.
TEST(CheckBroadcast, RealTimePauseAndLookupBound) {
  Operator op;
  op.route(kUptime, "/twitch/uptime/a", Reply::text("1 hour"));
  auto start = Clock::now();
  status::check_broadcast(Strings{"a", "a", "a"});
  EXPECT_GE(since(start), 0.9);
  EXPECT_LT(since(start), 10.0);  // three handshakes on a busy machine

  Reply hang;
  hang.never_answer = true;
  op.route(kUptime, "/twitch/uptime/hung", hang);
  start = Clock::now();
  EXPECT_EQ(status::check_broadcast(Strings{"hung"}),
            (std::map<std::string, bool>{{"hung", false}}));
  EXPECT_GE(since(start), 10.2);
  EXPECT_LT(since(start), 14.0);
}

}  // namespace
