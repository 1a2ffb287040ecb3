/*
 * Checks how the game server's state is read from a body, which sources are asked and in what
 * order, and which answer wins. The first tests call read_state directly; the ServerStatus fixture
 * sets up replies per host and path on a local Operator and times real calls. Sources are asked
 * side by side, but the list order decides: an earlier one that is slow still beats a later one
 * that is quick, until the time-out. The gate base and the log capture belong to the whole
 * process, so the fixture sets them before each test and undoes them after.
 */
#include "minecraft/server_ping.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "launcher/gate_base.hpp"
#include "support/operator.hpp"

using namespace std::chrono_literals;
namespace ping = brevanto::minecraft::server_ping;
namespace gate_base = brevanto::launcher::gate_base;
namespace blog = brevanto::log;
using brevanto::test::Operator;
using brevanto::test::Reply;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kGate(brevanto::deployment::kGateHost);
const std::string kRaw(brevanto::deployment::kCodehostRawHost);
const std::string kDl(brevanto::deployment::kDownloadHost);
const std::string kGateStatus = Operator::url(kGate, "/api/v1/server");
const std::string kRawStatus = Operator::url(
    kRaw, fmt::format("/{}/main/server-status.json", brevanto::deployment::kCodehostRepo));
const std::string kDlStatus = Operator::url(kDl, "/server-status.json");

// Turns the whole record into one string, so a single comparison covers every field and a failure
// prints them side by side.
std::string state_json(const ping::ServerState& s) {
  return brevanto::record::write_compact(s);
}

// The state that a body at `source` gives.
std::string read(std::string_view body) {
  auto s = ping::read_state(body, "src");
  return s ? state_json(*s) : "unreadable";
}

// A body that is valid JSON but has the wrong shape gives the defaults, and one field of the wrong
// type falls back without spoiling the others. Only a body that does not parse as a whole is
// unreadable, including one with text after the closing brace.
TEST(ServerState, Coercions) {
  auto with = [](std::string state, std::uint32_t players, std::uint32_t max, std::string mode,
                 std::string note, bool guard) {
    return state_json({state, players, max, mode, note, guard, "src"});
  };
  const std::string defaults = with("checking", 0, 0, "on", "", false);
  struct Case {
    const char* body;
    std::string want;
  };
  // Counts are capped and do not wrap: 4294967297 would become 1 in 32 bits but gives 4294967295,
  // and so does a number just past the 64-bit range. Fractions, negatives, strings and the form
  // 1e2 give 0. An empty state is kept as it is, an unknown mode becomes "on", and of two equal
  // keys the last one counts.
  const Case cases[] = {
      {R"({"state":"online","players":12,"max":100,"mode":"tech","note":"n","guard":true,"x":1})",
       with("online", 12, 100, "tech", "n", true)},
      {"[]", defaults},
      {"null", defaults},
      {"{}", defaults},
      {R"("online")", defaults},
      {R"({"state":""})", with("", 0, 0, "on", "", false)},
      {R"({"state":5,"note":null})", defaults},
      {R"({"mode":"ON "})", defaults},
      {R"({"mode":"off"})", with("checking", 0, 0, "off", "", false)},
      {R"({"mode":3})", defaults},
      {R"({"mode":"maintenance"})", defaults},
      {R"({"players":12.5})", defaults},
      {R"({"players":-3})", defaults},
      {R"({"players":"12"})", defaults},
      {R"({"players":1e2})", defaults},
      {R"({"players":4294967295,"max":4294967297})",
       with("checking", 4294967295u, 4294967295u, "on", "", false)},
      {R"({"max":18446744073709551615})", with("checking", 0, 4294967295u, "on", "", false)},
      {R"({"max":18446744073709551616})", with("checking", 0, 4294967295u, "on", "", false)},
      {R"({"guard":"true"})", defaults},
      {R"({"guard":1})", defaults},
      {R"({"guard":false,"guard":true})", with("checking", 0, 0, "on", "", true)},
      {"<html>", "unreadable"},
      {R"({"state":"online"} x)", "unreadable"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body), c.want) << c.body;
}

class ServerStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_base::GATE_BASE.test_reset();
    blog::set_filter({{"", blog::Level::Debug}});
    // The callback can run on another thread than the test, so lines is guarded by mu. The level
    // goes in front as a number, which is why expected lines begin with "1 " or "2 ".
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view msg) {
      std::lock_guard lock(mu);
      lines.push_back(fmt::format("{} {}", static_cast<int>(level), msg));
    });
  }
  void TearDown() override {
    // The callback holds a pointer to this fixture, so it has to be removed before the fixture's
    // members are destroyed.
    blog::set_capture(nullptr);
    gate_base::GATE_BASE.test_reset();
  }

  // Needs an address that starts with https and has a path: the 8 skipped characters are the
  // scheme. For a 16-character host followed by /s.json?x=1 the slash is at 16 and the question
  // mark at 23, so the route is the 7 characters /s.json. Without a question mark the length comes
  // out huge, and substr stops at the end of the text.
  void serve(const std::string& address, Reply reply) {
    const auto rest = address.substr(8);
    const auto slash = rest.find('/');
    op.route(rest.substr(0, slash), rest.substr(slash, rest.find('?') - slash), std::move(reply));
  }
  static Reply state(const std::string& word, std::chrono::milliseconds delay = 0ms) {
    Reply r = Reply::text(fmt::format(R"({{"state":"{}","guard":true}})", word));
    r.delay = delay;
    return r;
  }
  static Reply hang() {
    Reply r;
    r.never_answer = true;
    return r;
  }
  // The call with its time in seconds. The default time-out leaves sources
  // that answer room for a TLS handshake on a busy machine.
  std::pair<ping::ServerState, double> status(const Strings& sources,
                                              std::chrono::milliseconds timeout = 10000ms) {
    // Uses the steady clock, so a change of the system time cannot distort the measured seconds.
    const auto start = Clock::now();
    auto s = ping::server_status(sources, timeout);
    return {s, std::chrono::duration<double>(Clock::now() - start).count()};
  }
  bool logged(const std::string& line) {
    // Flushing first brings lines still on their way into the capture. It comes before the lock
    // because the callback takes the same mutex, and waiting for it with the lock held could block
    // for good.
    blog::flush();
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  Operator op;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(ServerStatus, SourcesInOrder) {
  const std::string m1 = Operator::url("m1.brevanto.test", "/s.json");
  // With no sources from the caller, the built-in order is gate, raw host, download host. The
  // later cases show that an address given by the caller keeps its place and is not added again:
  // kDlStatus ends up before kRawStatus because the caller named it.
  EXPECT_EQ(ping::status_sources({}), (Strings{kGateStatus, kRawStatus, kDlStatus}));
  // The caller's gate address in second place stays there.
  EXPECT_EQ(ping::status_sources(Strings{m1, kGateStatus}),
            (Strings{m1, kGateStatus, kRawStatus, kDlStatus}));
  // Blanks trimmed, plain http and capitals dropped, copies merged; the gate in front.
  EXPECT_EQ(ping::status_sources(Strings{" \t" + m1 + "\n", "http://m2.brevanto.test/s",
                                         "HTTPS://m3.brevanto.test/s", m1, kDlStatus}),
            (Strings{kGateStatus, m1, kDlStatus, kRawStatus}));
  // A moved gate base goes first, its built-in address stays among the built-ins.
  gate_base::set_gate_base("https://moved.brevanto.test/");
  const std::string moved = Operator::url("moved.brevanto.test", "/api/v1/server");
  EXPECT_EQ(ping::status_sources({}), (Strings{moved, kGateStatus, kRawStatus, kDlStatus}));
}

TEST_F(ServerStatus, ProbesAreAskedOnceEach) {
  // With a 404 from each source the call has to hear from all three before it gives up, so the
  // count of 3 can be checked at once. More than 3 would mean a source was asked again.
  for (const auto& s : {kGateStatus, kRawStatus, kDlStatus}) serve(s, Reply::text("{}", 404));
  auto [s, took] = status({});
  EXPECT_EQ(op.requests().size(), 3u);
  EXPECT_EQ(s.source, "");
  EXPECT_EQ(state_json(s), state_json(ping::ServerState{}));
  EXPECT_TRUE(logged("2 [Server] ни один источник состояния не ответил"));

  gate_base::set_gate_base("https://moved.brevanto.test");
  serve(Operator::url("moved.brevanto.test", "/api/v1/server"), state("moved"));
  auto moved = status({});
  EXPECT_EQ(moved.first.state, "moved");
  EXPECT_EQ(moved.first.source, Operator::url("moved.brevanto.test", "/api/v1/server"));
  // The call answered with the first; the other three were started too.
  for (int i = 0; i < 400 && op.requests().size() < 7; ++i) std::this_thread::sleep_for(50ms);
  // The count covers the whole test: 3 from the first call and 4 from the second. The loop above
  // gives the slower ones up to 400 times 50 ms, which is 20 seconds, to arrive.
  EXPECT_EQ(op.requests().size(), 3u + 4u);
  for (const auto& seen : op.requests()) {
    // The t parameter is added to every request, and it comes first when the address has no query
    // of its own.
    EXPECT_TRUE(seen.query.starts_with("t=")) << seen.query;
    EXPECT_EQ(seen.header("user-agent").value_or(""), "Brevanto Launcher");
  }
}

TEST_F(ServerStatus, TheFirstAnswerInListOrderWins) {
  // This address already carries a query, so the end of the test can check that t is appended with
  // & and x=1 is kept.
  const std::string q = Operator::url("m1.brevanto.test", "/s.json?x=1");
  struct Case {
    const char* what;
    Reply first;
    bool first_wins;
  };
  // The first source loses by its HTTP status, by not being JSON or by its size, but not by being
  // late or by saying nothing useful. The large body is valid JSON padded to 71682 bytes, over the
  // limit of 65536, so nothing but its length can rule it out.
  const std::vector<Case> cases = {
      {"a late first wins", state("first", 1000ms), true},
      {"404 is passed over", Reply::text(R"({"state":"first"})", 404), false},
      {"500 is passed over", Reply::text(R"({"state":"first"})", 500), false},
      {"an HTML page is passed over", Reply::text("<html><body>busy</body></html>"), false},
      {"an empty array wins with the defaults", Reply::text("[]"), true},
      {"null wins with the defaults", Reply::text("null"), true},
      {"an empty object wins with the defaults", Reply::text(" {} "), true},
      {"a body over 64 KiB is passed over", Reply::text("{}" + std::string(70 << 10, ' ')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(kGateStatus, c.first);
    serve(q, state("second"));
    auto [s, took] = status(Strings{"  " + kGateStatus + " ", q});
    EXPECT_EQ(s.source, c.first_wins ? kGateStatus : q);
    // A winner whose state is not "first" is one of the three bodies without usable fields. It
    // must equal the defaults in full, apart from the source, which names the gate.
    if (!c.first_wins) {
      EXPECT_EQ(s.state, "second");
    } else if (s.state != "first") {
      ping::ServerState defaults;
      defaults.source = kGateStatus;
      EXPECT_EQ(state_json(s), state_json(defaults));
    }
  }
  auto seen = op.requests("m1.brevanto.test", "/s.json");
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].query.starts_with("x=1&t=")) << seen[0].query;
}

TEST_F(ServerStatus, NoWaitForSourcesAfterTheWinnerAndACutForOnesThatHang) {
  // A hanging third does not delay the first.
  serve(kGateStatus, state("first"));
  serve(kRawStatus, hang());
  serve(kDlStatus, hang());
  // The limit of 5 seconds is half the time-out, so a call that waited for the two hanging sources
  // would fail here.
  auto [fast, fast_took] = status({}, 10000ms);
  EXPECT_EQ(fast.state, "first");
  EXPECT_LT(fast_took, 5.0);
  EXPECT_TRUE(logged(fmt::format("1 [Server] состояние с {}", kGateStatus)));

  // A hanging first loses at the time-out to a second that answered at once
  // (the one time-out bounds the second too: room for its handshake).
  serve(kGateStatus, hang());
  serve(kRawStatus, state("second"));
  auto [slow, slow_took] = status({}, 5000ms);
  EXPECT_EQ(slow.state, "second");
  EXPECT_EQ(slow.source, kRawStatus);
  // The second source has its answer early, but the call may not use it while the first could
  // still reply. The lower bound sits slightly under 5 seconds to allow for timer rounding, and
  // the upper one is wide for a busy machine.
  EXPECT_GE(slow_took, 4.9);
  EXPECT_LT(slow_took, 20.0);
}

TEST_F(ServerStatus, RealTimeAHangingFirstIsCutAtFiveSeconds) {
  serve(kGateStatus, hang());
  serve(kRawStatus, state("second"));
  const auto start = Clock::now();
  // Called without a time-out, unlike the status() helper, which always passes one. This makes it
  // the check of the built-in default of 5 seconds, and the result must come from the second
  // source after that wait.
  auto s = ping::server_status({});
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(s.state, "second");
  EXPECT_GE(took, 4.9);
  EXPECT_LT(took, 8.0);
}

}  // namespace
