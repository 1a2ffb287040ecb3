/*
 * Tests how the launcher finds out whether its release hosts can be reached and whether a newer
 * version exists. probe_hosts_rounds asks the hosts in order, round after round with a pause
 * between, and stops at the first HTTP response of whatever status. check_update_access builds on
 * such a probe and adds the version comparison. Operator scripts the answers and Port stands in
 * for hosts that refuse or stay silent. LogCapture collects the log lines, so it has to exist
 * before the probe runs.
 */
#include "utils/update_probe.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/connect_proxy.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"
#include "utils/release.hpp"

namespace fm = brevanto::utils::fetchmanifest;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::update::LogCapture;
using namespace std::chrono_literals;

namespace {

// A loopback port that is bound and then either refuses connections (not
// listening) or accepts them into its backlog and never says a word.
class Port {
 public:
  // The port field of the address is left at zero, so the kernel picks a free port, and
  // getsockname then reads back which one. This keeps tests that run side by side from colliding
  // on a fixed number.
  explicit Port(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The kernel stores the port in network byte order, so it is converted before it goes into a
    // label or URL.
    port_ = ntohs(a.sin_port);
    if (listening) {
      // The kernel completes TCP connections into the backlog without any accept call. A client
      // therefore connects, sends its TLS greeting and waits until its own time limit ends.
      EXPECT_EQ(::listen(fd_, 64), 0);
    }
  }
  // Closing gives the port number back to the system, so a Port must outlive the probe that uses
  // its URL.
  ~Port() { ::close(fd_); }
  std::string label() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "https://" + label() + "/releases/latest"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Short limits for hosts that never answer; hosts that answer get room for
// a TLS handshake on a busy machine under the sanitizers.
const fm::ProbeTiming kShort{1000ms, 300ms, 50ms};
const fm::ProbeTiming kAnswering{5000ms, 5000ms, 50ms};

std::string host_of(std::string_view url) {
  url.remove_prefix(8);
  return std::string(url.substr(0, url.find('/')));
}
std::string path_of(std::string_view url) {
  url.remove_prefix(8);
  return std::string(url.substr(url.find('/')));
}

}  // namespace

TEST(ProbeHosts, AnyStatusIsAnAnswer) {
  Operator op;
  const std::string& api = fm::RELEASE_PROBE_URLS[0];
  op.route(host_of(api), path_of(api), Reply::text("slow down", 403));
  LogCapture logs;
  // All release hosts and four rounds are on offer, so the single request seen below proves that
  // the first answer ends the probe.
  auto r = fm::probe_hosts_rounds({fm::RELEASE_PROBE_URLS.begin(), fm::RELEASE_PROBE_URLS.end()}, 4,
                                  kAnswering);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.detail, "");
  EXPECT_EQ(op.requests().size(), 1u);  // no further attempts
  EXPECT_EQ(op.requests()[0].query, "");
  EXPECT_EQ(logs.starting(" INFO [Update]"),
            std::vector<std::string>{" INFO [Update] api.codehost.test отвечает (403)"});
}

TEST(ProbeHosts, SilentAndRefusingHostsInEveryRound) {
  Port silent(true), closed(false);
  LogCapture logs;
  auto start = std::chrono::steady_clock::now();
  auto r = fm::probe_hosts_rounds({silent.url(), closed.url()}, 4, kShort);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.reachable);
  // The summary names the last failed attempt, here the refusing host, which comes second in each
  // round.
  EXPECT_EQ(r.detail, closed.label() + ": соединение не установлено");
  std::vector<std::string> want;
  for (int round = 1; round <= 4; ++round) {
    want.push_back(" WARN [Update] " + silent.label() + " не ответил (попытка " +
                   std::to_string(round) + "): превышено время ожидания");
    want.push_back(" WARN [Update] " + closed.label() + " не ответил (попытка " +
                   std::to_string(round) + "): соединение не установлено");
  }
  EXPECT_EQ(logs.starting(" WARN"), want);
  // Only the silent host uses up its time limit; a refusal comes back at once. Four rounds have
  // three pauses between them, and none is needed after the last.
  EXPECT_GE(took, 4 * kShort.total + 3 * kShort.pause);
}

TEST(ProbeHosts, SecondRoundAnswers) {
  Operator op;
  const std::string& api = fm::RELEASE_PROBE_URLS[0];
  const std::string& raw = fm::RELEASE_PROBE_URLS[1];
  int api_calls = 0;
  op.route(host_of(api), path_of(api), [&](const brevanto::test::Seen&) {
    Reply r = Reply::text("{}");
    // Only the first call is slow. The counter lives outside the handler and is captured by
    // reference, so it keeps its value between requests.
    if (++api_calls == 1) r.delay = 4s;  // past the probe's time-out
    return r;
  });
  // This host is late every time, so a success can come only from the first host's second call.
  Reply late = Reply::text("{}");
  late.delay = 4s;
  op.route(host_of(raw), path_of(raw), late);
  // Room for the second round's answer on a busy machine.
  const fm::ProbeTiming timing{1500ms, 1500ms, 400ms};
  LogCapture logs;
  auto start = std::chrono::steady_clock::now();
  auto r = fm::probe_hosts_rounds({api, raw}, 4, timing);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.reachable);
  // Both warnings belong to round one. In round two the first host answers, so the second is not
  // asked again.
  EXPECT_EQ(logs.starting(" WARN").size(), 2u);
  EXPECT_EQ(logs.starting(" INFO [Update]"),
            std::vector<std::string>{" INFO [Update] api.codehost.test отвечает (200)"});
  // Two time-outs and one pause, not two.
  EXPECT_GE(took, 2 * timing.total + timing.pause);
  EXPECT_LT(took, 2 * timing.total + 2 * timing.pause + 6s);
}

// Behind a proxy, the tunnel's "200 Connection established" is no answer
// of the code-hosting service: only a response through the tunnel counts.
TEST(ProbeHosts, ThroughAProxyOnlyTheServerAnswers) {
  Operator op;
  brevanto::test::ConnectProxy proxy;
  const std::string& api = fm::RELEASE_PROBE_URLS[0];
  op.route(host_of(api), path_of(api), Reply::text("slow down", 403));
  {
    // The inner scope ends this capture before the next one starts, which keeps the logs of the
    // two probes apart.
    LogCapture logs;
    auto r = fm::probe_hosts_rounds({api}, 2, kAnswering);
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(logs.starting(" INFO [Update]"),
              std::vector<std::string>{" INFO [Update] api.codehost.test отвечает (403)"});
    EXPECT_EQ(proxy.targets().size(), 1u);
  }
  // The tunnel stands, but TLS to what answers at its end fails.
  proxy.tunnel_to(op.http_port());
  LogCapture logs;
  auto r = fm::probe_hosts_rounds({api}, 2, kAnswering);
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.detail, "api.codehost.test: соединение не установлено");
  EXPECT_EQ(logs.starting(" WARN").size(), 2u);
  EXPECT_TRUE(logs.starting(" INFO").empty());
  // The proxy's list keeps growing over both probes: one tunnel from the first, then one for each
  // of the two failed rounds.
  EXPECT_EQ(proxy.targets().size(), 3u);
}

TEST(ProbeHosts, LabelsAndZeroRounds) {
  LogCapture logs;
  // The text has no scheme or host to take a label from, so the whole of it serves as the label.
  // Zero rounds are treated as one.
  auto r = fm::probe_hosts_rounds({"nonsense"}, 0, kShort);
  EXPECT_FALSE(r.reachable);
  ASSERT_EQ(logs.starting(" WARN").size(), 1u);  // at least one round
  // Only the beginning is compared, which leaves the wording of the reason open.
  EXPECT_EQ(logs.starting(" WARN")[0].rfind(" WARN [Update] nonsense не ответил (попытка 1): ", 0),
            0u);
  EXPECT_EQ(r.detail.rfind("nonsense: ", 0), 0u);
}

TEST(CheckUpdateAccess, ReportTable) {
  const std::string& api = fm::RELEASE_PROBE_URLS[0];
  // The running version is 7.0.0, so v7.1.0 is newer and v7.0.0 is known but not newer. "vV"
  // contains no version number and must count as unknown.
  struct Case {
    std::optional<std::string> tag;  // nothing: every release source fails
    bool known;
    std::string latest;
    bool newer;
  } cases[] = {
      {std::nullopt, false, "", false},
      {"v7.1.0", true, "7.1.0", true},
      {"v7.0.0", true, "7.0.0", false},
      {"vV", false, "", false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, so no route is carried over from the case before.
    Operator op;
    if (c.tag) {
      op.route(host_of(api), path_of(api),
               Reply::text(R"({"tag_name": ")" + *c.tag + R"(", "assets": []})"));
    } else {
      // Status 429 still counts as an answer. The report therefore says the host is reachable
      // although no version could be read.
      op.route(host_of(api), path_of(api), Reply::text("no", 429));
    }
    auto report = fm::check_update_access({api}, kAnswering);
    EXPECT_TRUE(report.github);
    EXPECT_EQ(report.known, c.known);
    EXPECT_EQ(report.latest, c.latest);
    EXPECT_EQ(report.current, "7.0.0");
    EXPECT_EQ(report.newer, c.newer);
    EXPECT_EQ(report.detail, "");
  }
}

TEST(CheckUpdateAccess, KeysInOrderAndTheWarningWhenUnreachable) {
  Port closed(false);
  LogCapture logs;
  auto report = fm::check_update_access({closed.url()}, kShort);
  // Comparing the whole text fixes the order of the keys as well as their values.
  EXPECT_EQ(brevanto::record::write_compact(report),
            R"({"github":false,"known":false,"latest":"","current":"7.0.0","newer":false,)"
            R"("detail":")" +
                closed.label() + R"(: соединение не установлено"})");
  // The longer prefix picks out the summary warning and skips the warnings of the single attempts.
  // Comparing the full list shows that it is logged once.
  auto warns = logs.starting(" WARN [Update] GitHub недоступен: ");
  EXPECT_EQ(warns, std::vector<std::string>{" WARN [Update] GitHub недоступен: " + closed.label() +
                                            ": соединение не установлено"});
}

// The command itself, with its real constants: with the release hosts out
// of reach, four rounds of two attempts and three real 700 ms pauses.
TEST(CheckUpdateAccess, RealConstantsWhenNothingResolves) {
  LogCapture logs;
  auto start = std::chrono::steady_clock::now();
  auto report = fm::check_update_access();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(report.github);
  EXPECT_FALSE(report.known);
  EXPECT_EQ(report.detail, "raw.codehost.test: соединение не установлено");
  auto attempts = logs.starting(" WARN [Update] ");
  std::size_t probe_lines = 0;
  // The prefix also matches other update warnings, so only lines with the attempt wording are
  // counted: four rounds of two hosts make 8.
  for (const auto& l : attempts)
    probe_lines += l.find(" не ответил (попытка ") != std::string::npos;
  EXPECT_EQ(probe_lines, 8u);
  // Three pauses of 700 ms add up to 2100 ms, so this bound holds however quickly the attempts
  // themselves fail.
  EXPECT_GE(took, 2100ms);
}
