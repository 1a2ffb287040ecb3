/*
 * Drives the gate client against a loopback service and checks what is sent, how answers become
 * results or failure texts, when attempts are repeated and what is logged. A test first sets the
 * reply, then calls the client, then looks at the requests the service saw and the lines the log
 * hook collected. SessionService checks a request before answering and keeps a list of faults, so
 * a malformed request can be told from an intended refusal. The base address, tuning and
 * installation key are shared by the whole process, so the fixture resets them before and after a
 * test.
 */
#include "minecraft/gate.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/tuning.hpp"
#include "support/bv_signature.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "utils/install_key.hpp"

namespace gate = brevanto::minecraft::gate;
namespace gate_base = brevanto::launcher::gate_base;
namespace blog = brevanto::log;
namespace tuning = brevanto::launcher::tuning;
namespace deployment = brevanto::deployment;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::Seen;
using namespace std::chrono_literals;

namespace {

const std::string kGateHost(deployment::kGateHost);

// The loopback session service: refuses any request whose signature,
// access header or body is off with 599 "bad request", else answers with
// the current reply.
class SessionService {
 public:
  // One handler serves all three paths, so the current reply applies to entry, revocation and ban
  // check alike. The handlers capture this.
  explicit SessionService(Operator& op) : op_(op) {
    for (auto path : {gate::kSessionPath, gate::kRevokePath, gate::kCheckPath}) {
      op.route(kGateHost, path, [this](const Seen& s) { return answer(s); });
    }
  }
  void reply(Reply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  // A copy made under the lock. Tests expect it to be empty, since a faulty request is answered
  // with 599 and could otherwise pass for a refusal the test wanted.
  std::vector<std::string> faults() {
    std::lock_guard lock(mu_);
    return faults_;
  }
  std::vector<Seen> seen(std::string_view path) { return op_.requests(kGateHost, path); }

 private:
  // Later checks overwrite the fault of earlier ones, so a bad request adds one entry, naming the
  // last check that failed.
  Reply answer(const Seen& s) {
    std::lock_guard lock(mu_);
    std::string fault;
    if (auto v = brevanto::test::verify_bv_signature(s); !v) fault = v.error();
    if (s.header("x-launcher-auth") != std::string(deployment::kAccessToken)) fault = "access";
    if (s.header("content-type") != "application/json") fault = "content type";
    // With exceptions switched off, bad JSON gives a discarded value that is not an object, so the
    // first test below catches it and the others are not evaluated.
    auto body = nlohmann::json::parse(s.body, nullptr, false);
    // Exactly three members are accepted, so an extra one is a fault just like a missing one.
    if (!body.is_object() || body.size() != 3 || !body.contains("nick") || !body.contains("hwid") ||
        body.value("version", "") != "7.0.0") {
      fault = "body " + s.body;
    }
    if (!fault.empty()) {
      faults_.push_back(fault);
      return Reply::text("bad request", 599);
    }
    // The reply stays in force until a test sets another, so a repeated request gets the same
    // answer.
    return reply_;
  }

  Operator& op_;
  std::mutex mu_;
  Reply reply_ = Reply::text("{}");
  std::vector<std::string> faults_;
};

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_base::GATE_BASE.test_reset();
    tuning::CURRENT.test_reset();
    brevanto::utils::install_key::KEY.test_reset();
    // Debug lines are let through as well, so the search for secrets in TearDown covers them too.
    blog::set_filter({{"", blog::Level::Debug}});
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mu_);
      lines_.push_back({level, std::string(message)});
    });
  }
  void TearDown() override {
    blog::set_capture({});
    blog::set_filter({});
    gate_base::GATE_BASE.test_reset();
    tuning::CURRENT.test_reset();
    brevanto::utils::install_key::KEY.test_reset();
    // Nothing secret ever reached the log.
    for (const auto& [level, text] : lines_) {
      // The three texts looked for are the access token, the prefix of the signature headers and
      // the watch host that the permit answers carry.
      EXPECT_EQ(text.find(deployment::kAccessToken), std::string::npos) << text;
      EXPECT_EQ(text.find("X-BV"), std::string::npos) << text;
      EXPECT_EQ(text.find("watch.test"), std::string::npos) << text;
    }
  }
  // The flush must precede the lock, because the hook takes the same mutex to append a line.
  std::vector<std::string> lines(blog::Level level) {
    blog::flush();
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [l, t] : lines_) {
      if (l == level) out.push_back(t);
    }
    return out;
  }

  brevanto::test::TempHome home_;
  Operator op_;
  // Declared after op_, because its constructor registers routes there and it keeps a reference to
  // it.
  SessionService service_{op_};
  std::mutex mu_;
  std::vector<std::pair<blog::Level, std::string>> lines_;
};

}  // namespace

TEST_F(Gate, TheBaseAddressIsTheDeploymentsUntilOneIsSet) {
  EXPECT_EQ(gate_base::gate_url("/api/v1/session"), "https://" + kGateHost + "/api/v1/session");
  // The slash at the end of the base is dropped, so joining it with a path that starts with one
  // does not give "//".
  gate_base::set_gate_base("https://moved.brevanto.test/");
  EXPECT_EQ(gate_base::gate_url("/api/v1/session"), "https://moved.brevanto.test/api/v1/session");
}

TEST_F(Gate, PermitAnswersAreReadOrClassified) {
  using brevanto::Result;
  // The body holds both "bad_nick" and "hwid_banned", so its row shows that the ban word wins over
  // the nick error.
  const std::string ban_body = R"({"error":"bad_nick","code":"hwid_banned"})";
  struct Case {
    const char* name;
    Reply reply;
    std::optional<gate::SessionReply> granted;  // else the failure text
    std::string failure;
  };
  // A reply that breaks off inside its body. Its row still expects a grant with default fields.
  Reply broken = Reply::text(std::string(4096, 'x'));
  broken.drop_after = 10;
  // The granting rows show that an unreadable body is no failure: plain "OK", a port above 65535
  // or a repeated member gives an empty reply. In the failing rows, a ban and an outdated version
  // produce a marker followed by the raw body, and known words produce a text for the player.
  // "rate_limited" is recognised on a 500 as well. Just the empty bodies fall back to a text
  // chosen by status.
  const std::vector<Case> cases = {
      {"reply",
       Reply::text(
           R"({"watch_host":"watch.test","watch_port":25565,"kick":{"reason":"r","actor":"a"},"x":1})"),
       gate::SessionReply{"watch.test", 25565, gate::KickNotice{"r", "a", ""}},
       {}},
      {"kick null",
       Reply::text(R"({"watch_host":"watch.test","kick":null})"),
       gate::SessionReply{"watch.test", 0, std::nullopt},
       {}},
      {"OK", Reply::text("OK"), gate::SessionReply{}, {}},
      {"port out of range", Reply::text(R"({"watch_port":70000})"), gate::SessionReply{}, {}},
      {"member twice",
       Reply::text(R"({"watch_host":"a","watch_host":"b"})"),
       gate::SessionReply{},
       {}},
      {"broken body", broken, gate::SessionReply{}, {}},
      {"ban first", Reply::text(ban_body, 403), std::nullopt, "__HWID_BANNED__" + ban_body},
      {"update", Reply::text("update_required", 426), std::nullopt,
       "__UPDATE_REQUIRED__update_required"},
      {"bad nick", Reply::text("bad_nick", 400), std::nullopt,
       "Ник не соответствует требованиям сервера (3-16 символов, латиница, цифры, _)"},
      {"bad hwid", Reply::text("bad_hwid", 403), std::nullopt,
       "Не удалось определить идентификатор устройства"},
      {"rate limited on 500", Reply::text("rate_limited", 500), std::nullopt,
       "Слишком много попыток входа. Подождите минуту и попробуйте снова"},
      {"install limit", Reply::text("install_limit", 403), std::nullopt,
       "С этого адреса сегодня уже зарегистрировано много новых установок. Попробуйте завтра "
       "или напишите администрации"},
      {"install rejected", Reply::text("install_sig_unknown", 403), std::nullopt,
       "Сервер не принял подпись этой установки лаунчера. Перезапустите лаунчер; если не "
       "поможет, напишите администрации"},
      {"403 empty", Reply::text("", 403), std::nullopt, "Сервер отклонил запрос авторизации"},
      {"502 empty", Reply::text("", 502), std::nullopt, "Сервер авторизации вернул ошибку"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reply(c.reply);
    // The blanks around the nick are deliberate: the request must carry "Steve", while the log
    // line checked further down keeps the nick as it was passed.
    auto r =
        gate::request_entry_permit_with("  Steve ", "AAAAAAAA-BBBBBBBB-CCCCCCCC", std::nullopt);
    if (c.granted) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->watch_host, c.granted->watch_host);
      EXPECT_EQ(r->watch_port, c.granted->watch_port);
      ASSERT_EQ(r->kick.has_value(), c.granted->kick.has_value());
      if (r->kick) {
        // Writing the notice as one line of JSON compares its three fields at once; the "at"
        // missing from the answer shows up as an empty string.
        EXPECT_EQ(brevanto::record::write_compact(*r->kick),
                  R"({"reason":"r","actor":"a","at":""})");
      }
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.failure);
    }
  }
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(service_.faults().empty()) << service_.faults().front();
  auto seen = service_.seen(gate::kSessionPath);
  ASSERT_EQ(seen.size(), cases.size());  // one request each: answers are never retried
  EXPECT_EQ(seen[0].body,
            R"({"nick":"Steve","hwid":"AAAAAAAA-BBBBBBBB-CCCCCCCC","version":"7.0.0"})");
  // Every request of the run is signed with the same installation key.
  for (const auto& s : seen) EXPECT_EQ(s.header("X-BV-Key"), seen[0].header("X-BV-Key"));

  auto info = lines(blog::Level::Info);
  // Three blanks stand before the name: one from the message and two from the nick as passed.
  EXPECT_NE(std::find(info.begin(), info.end(), "[Gate] Разрешение на вход получено для   Steve "),
            info.end());
  auto warns = lines(blog::Level::Warn);
  EXPECT_NE(std::find(warns.begin(), warns.end(), "[Gate] Отказ: HTTP 403 Forbidden bad_hwid"),
            warns.end());
  // The marker rows are not logged as refusals.
  for (const auto& w : warns) EXPECT_EQ(w.find("_banned"), std::string::npos) << w;
}

TEST_F(Gate, RefusalTextsComeFromTheLiveDocument) {
  // A text from the document replaces the built-in one, and "{x}" comes out unchanged. The
  // "gate.error" text holds nothing but blanks and is ignored, so the 500 below gives the built-in
  // text.
  tuning::apply({{"ui", {{"gate.refused", "Отказано: {x}"}, {"gate.error", "  "}}}});
  service_.reply(Reply::text("", 403));
  EXPECT_EQ(gate::request_entry_permit_with("Steve", "H", std::nullopt).error(), "Отказано: {x}");
  service_.reply(Reply::text("", 500));
  EXPECT_EQ(gate::request_entry_permit_with("Steve", "H", std::nullopt).error(),
            "Сервер авторизации вернул ошибку");
}

TEST_F(Gate, APeersTextIsEscapedAndCutInTheLog) {
  // The peer's body starts with a known word, then tries to begin a log line of its own, sends a
  // terminal escape and ends in 2,000 filler characters.
  std::string body =
      "rate_limited\n2026-01-01T00:00:00Z ERROR forged line\x1b[31m" + std::string(2000, 'y');
  service_.reply(Reply::text(body, 429));
  (void)gate::request_entry_permit_with("Steve", "H", std::nullopt);
  auto warns = lines(blog::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].find('\n'), std::string::npos);
  EXPECT_EQ(warns[0].find('\x1b'), std::string::npos);
  // The line break must appear as a backslash and an "n", which keeps the peer's text on one log
  // line.
  EXPECT_NE(warns[0].find("rate_limited\\n2026-01-01"), std::string::npos) << warns[0];
  // The body alone is longer than 2,000 bytes, so a line below 700 proves that it was cut.
  EXPECT_LT(warns[0].size(), 700u);
}

TEST_F(Gate, ABlankNickSendsNothing) {
  // Tabs and line breaks count as blank too. The refusal comes before any request, as the empty
  // list below shows.
  for (const char* nick : {"", "   ", "\t\n"}) {
    EXPECT_EQ(gate::request_entry_permit_with(nick, "H", std::nullopt).error(),
              "Не указан игровой ник");
  }
  EXPECT_TRUE(service_.seen(gate::kSessionPath).empty());
}

TEST_F(Gate, TransportFailuresAreTriedThreeTimesWithGrowingPauses) {
  // A host the test certificate does not name: every TLS handshake fails.
  gate_base::set_gate_base("https://gate.unknown.example");
  std::vector<std::chrono::milliseconds> pauses;
  gate::PermitOptions o;
  // Replaces the real waiting: it records the requested pause and returns true at once, and the
  // attempts go on.
  o.sleep = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    return true;
  };
  auto r = gate::request_entry_permit_with("Steve", "H", std::nullopt, o);
  ASSERT_FALSE(r.ok());
  // Three attempts have two pauses between them, the second twice the first, and none follows the
  // last attempt.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1200ms, 2400ms}));
  EXPECT_EQ(r.error().rfind("Сервер авторизации недоступен (3 попытки): ", 0), 0u) << r.error();
  auto warns = lines(blog::Level::Warn);
  // One warning per attempt, counted from 1. Asserted because the loop indexes the list.
  ASSERT_EQ(warns.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(warns[i].rfind(fmt::format("[Gate] Попытка {}/3 не удалась: ", i + 1), 0), 0u)
        << warns[i];
  }
}

TEST_F(Gate, ASignedRequestIsNotRedirectedToAnotherHost) {
  std::string api(deployment::kApiHost);
  op_.route(api, "/elsewhere", Reply::text("{}"));
  // A 307 keeps the method and the body, so following it would hand the signed request to the
  // other host.
  service_.reply(Reply::redirect("https://" + api + "/elsewhere", 307));
  gate::PermitOptions o;
  // Returns at once, so that repeated attempts would not slow the test down.
  o.sleep = [](std::chrono::milliseconds) { return true; };
  auto r = gate::request_entry_permit_with("Steve", "H", std::nullopt, o);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Переадресация на другой узел отклонена"), std::string::npos)
      << r.error();
  // The error text alone would not prove that nothing was sent; the request count of the other
  // host does.
  EXPECT_EQ(op_.count(api, "/elsewhere"), 0u);
  EXPECT_EQ(gate::revoke_entry_permit("Steve", "H").error().rfind("сеть: ", 0), 0u);
  EXPECT_EQ(op_.count(api, "/elsewhere"), 0u);
}

TEST_F(Gate, RevocationIsOneAttempt) {
  service_.reply(Reply::text("{}"));
  EXPECT_TRUE(gate::revoke_entry_permit("Steve", "H").ok());
  auto info = lines(blog::Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "[Gate] Разрешение отозвано для Steve"),
            info.end());
  service_.reply(Reply::text("no", 500));
  // Revocation reports the bare status line and not one of the texts meant for the player.
  EXPECT_EQ(gate::revoke_entry_permit("Steve", "H").error(), "HTTP 500 Internal Server Error");
  // An empty nick is sent as it is.
  service_.reply(Reply::text("{}"));
  // Here revocation differs from asking for a permit, which refuses a blank nick without sending
  // anything.
  EXPECT_TRUE(gate::revoke_entry_permit("", "H").ok());
  auto seen = service_.seen(gate::kRevokePath);
  // Three calls, three requests: the call answered with 500 was not repeated.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].body, R"({"nick":"","hwid":"H","version":"7.0.0"})");
  EXPECT_TRUE(service_.faults().empty());

  gate_base::set_gate_base("https://gate.unknown.example");
  EXPECT_EQ(gate::revoke_entry_permit("Steve", "H").error().rfind("сеть: ", 0), 0u);
}

TEST_F(Gate, DeviceBanOnlyFromA403WithABanBody) {
  struct Case {
    const char* name;
    Reply reply;
    std::string answer;
  };
  // A ban needs status 403, a JSON body with a ban word in it and fields of the right type. In the
  // second row the word stands in "code", which is not part of the answer, so "status" stays
  // empty. Missing fields become "" or 0 and the unknown "x" is dropped. "permanent" is a number,
  // so true makes the body unreadable and the answer "null".
  const Case cases[] = {
      {"ban",
       Reply::text(R"({"status":"hwid_banned","reason":"читы","date_end":"2027-01-01","x":1})",
                   403),
       R"({"status":"hwid_banned","nicks":"","reason":"читы","actor":"","date_end":"2027-01-01","permanent":0})"},
      {"only reason and date",
       Reply::text(R"({"reason":"r","date_end":"d","code":"x_banned"})", 403),
       R"({"status":"","nicks":"","reason":"r","actor":"","date_end":"d","permanent":0})"},
      {"no ban word", Reply::text(R"({"status":"bad_hwid"})", 403), "null"},
      {"200 is no ban", Reply::text(R"({"status":"hwid_banned"})", 200), "null"},
      {"not json", Reply::text("hwid_banned", 403), "null"},
      {"permanent as boolean", Reply::text(R"({"status":"hwid_banned","permanent":true})", 403),
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reply(c.reply);
    EXPECT_EQ(gate::cmd_check_device_ban("Steve"), c.answer);
  }
  service_.reply(Reply::text("{}", 403));
  // A blank nick is not refused here: the request goes out with "probe" in its place, as the body
  // check below shows.
  EXPECT_EQ(gate::cmd_check_device_ban("  "), "null");
  auto seen = service_.seen(gate::kCheckPath);
  ASSERT_EQ(seen.size(), std::size(cases) + 1);
  EXPECT_EQ(nlohmann::json::parse(seen.back().body)["nick"], "probe");
  // The device identifier has three groups of 8 characters joined by two dashes: 3 * 8 + 2 = 26.
  EXPECT_EQ(nlohmann::json::parse(seen.front().body)["hwid"].get<std::string>().size(), 26u);
  EXPECT_TRUE(service_.faults().empty());

  // When the service cannot be reached, the answer is the same "null" as for no ban.
  gate_base::set_gate_base("https://gate.unknown.example");
  EXPECT_EQ(gate::cmd_check_device_ban("Steve"), "null");
}

TEST_F(Gate, DeviceBanCheckFollowsTheGateSwitches) {
  service_.reply(Reply::text(R"({"status":"hwid_banned"})", 403));
  // Either switch is enough to turn the check off, and then no request is sent at all.
  for (const char* off : {"device_ban_check", "enabled"}) {
    tuning::apply({{"gate", {{off, false}}}});
    EXPECT_EQ(gate::cmd_check_device_ban("Steve"), "null") << off;
  }
  EXPECT_TRUE(service_.seen(gate::kCheckPath).empty());
  // An empty section brings both switches back to on, so apply drops the earlier values and does
  // not merge into them.
  tuning::apply({{"gate", nlohmann::json::object()}});
  EXPECT_NE(gate::cmd_check_device_ban("Steve"), "null");
}

TEST_F(Gate, RealTimeRetriesWaitOnePointTwoThenTwoPointFourSeconds) {
  gate_base::set_gate_base("https://gate.unknown.example");
  auto start = std::chrono::steady_clock::now();
  auto r = gate::request_entry_permit_with("Steve", "H", std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  // No sleep function is passed, so the pauses are real: 1,200 ms + 2,400 ms = 3,600 ms at least.
  // The upper bound leaves room for three failed connections.
  EXPECT_GE(took, 3600ms);
  EXPECT_LT(took, 30s);
}
