/*
 * Tests how a document is taken from a list of mirrors: which addresses stay in the list, how the
 * request and signature addresses are formed, and whose answer wins. The fixture joins a local
 * operator that plays the hosts, a real HTTP client and a log capture, so a test can check the
 * result, the requests and the log lines together. Mirrors are asked at the same time, yet the
 * earliest usable one in list order wins, so a silent early mirror holds the result back until the
 * shared deadline. The signed fetch also needs a .sig document that fits the body.
 */
#include "utils/mirrors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/operator.hpp"
#include "support/test_keys.hpp"

using namespace std::chrono_literals;
namespace mirrors = brevanto::utils::mirrors;
namespace signing = brevanto::utils::signing;
namespace blog = brevanto::log;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::TestKey;

namespace {

using Strings = std::vector<std::string>;

TEST(ResolveMirrors, Table) {
  const std::string a = "https://a.brevanto.test/live.json";
  const std::string d = "https://d.brevanto.test/live.json";
  struct Case {
    const char* name;
    Strings candidates, defaults, want;
  };
  const Case cases[] = {
      {"blanks, duplicates, capitals, plain http, empty",
       {" \t" + a + "\u00a0\n", a, "HTTPS://b.brevanto.test/x", "http://c.brevanto.test/x", ""},
       {a, d},
       {a, d}},
      {"a trailing slash or letter case makes another mirror",
       {"https://x.test/a", "https://x.test/a/", "https://X.test/a"},
       {},
       {"https://x.test/a", "https://x.test/a/", "https://X.test/a"}},
      {"defaults once each, untouched", {}, {d, " " + a, d}, {d, " " + a}},
      {"bare scheme passes", {"https://"}, {}, {"https://"}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirrors::resolve_mirrors(c.candidates, c.defaults), c.want) << c.name;
  }
}

TEST(MirrorAddresses, CacheBusterAndSignature) {
  // The time is joined with "?" or, when the address already has a query, with "&".
  EXPECT_EQ(mirrors::request_address("https://h.test/live.json", 42),
            "https://h.test/live.json?t=42");
  EXPECT_EQ(mirrors::request_address("https://h.test/live.json?v=2", 42),
            "https://h.test/live.json?v=2&t=42");
  EXPECT_EQ(mirrors::signature_address("https://h.test/live.json?v=2"),
            "https://h.test/live.json.sig");
  // The address is cut at the first "?" or "#" before .sig is added. Here the "?" lies inside the
  // fragment, so a cut at the query alone would leave "#x" in the address.
  EXPECT_EQ(mirrors::signature_address("https://h.test/live.json#x?y"),
            "https://h.test/live.json.sig");
  EXPECT_EQ(mirrors::signature_address("https://h.test/live.json"), "https://h.test/live.json.sig");
}

struct Line {
  blog::Level level;
  std::string text;
};

// Members are destroyed in reverse order, so the client goes before the operator it talks to.
class MirrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debug lines have to pass the filter, because several tests check them.
    blog::set_filter({{"", blog::Level::Debug}});
    blog::set_capture([this](blog::Level level, std::string_view target, std::string_view msg) {
      // Lines of other modules are dropped, since the tests compare exact line counts and
      // positions.
      if (target != "Brevanto::utils::mirrors") return;
      std::lock_guard lock(mu);
      lines.push_back({level, std::string(msg)});
    });
    brevanto::http::ClientOptions o;
    o.user_agent = "Brevanto Launcher";
    o.connect_timeout = 5s;
    // Far above the 5 s and 12 s deadlines tested below, so those tests time the fetch's own
    // deadline and not the client's.
    o.total_timeout = 600s;
    auto c = brevanto::http::Client::build(o);
    ASSERT_TRUE(c.ok());
    client.emplace(std::move(c).value());
  }
  // The capture lambda holds a pointer to this fixture, so it has to be removed before the fixture
  // is destroyed.
  void TearDown() override { blog::set_capture(nullptr); }

  // Returns a copy made under the lock, so a test can walk it while the capture adds more lines.
  std::vector<Line> logged() {
    std::lock_guard lock(mu);
    return lines;
  }

  // A document and its signature at https://<host>/live.json(.sig).
  void publish(const std::string& host, const std::string& body, TestKey key) {
    op.route(host, "/live.json", Reply::text(body));
    op.route(host, "/live.json.sig", Reply::text(brevanto::test::signature_doc(key, body)));
  }

  Operator op;
  // Empty until SetUp has built it. Tests dereference it without a check, which holds because a
  // fatal failure in SetUp keeps the test body from running.
  std::optional<brevanto::http::Client> client;
  std::mutex mu;
  std::vector<Line> lines;
};

// The steady clock does not jump when the system time is set, so the measured spans stay true.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(MirrorsTest, AllAtOnceAndFirstInListOrderWins) {
  // Each document waits until all three have been asked for: one after
  // another, each would wait out the cap alone. The first answers last.
  std::mutex arrival;
  std::condition_variable all_there;
  int arrived = 0;
  // Atomic because the test thread reads it at the end without taking the arrival lock.
  std::atomic<int> together{0};
  // The keys are mixed so that documents signed by either content key take part in the same fetch.
  const TestKey keys[] = {TestKey::ContentPrimary, TestKey::ContentReserve,
                          TestKey::ContentPrimary};
  for (int i = 1; i <= 3; ++i) {
    const std::string host = "m" + std::to_string(i) + ".brevanto.test";
    const std::string body = R"({"from":)" + std::to_string(i) + "}";
    publish(host, body, keys[i - 1]);
    // Takes the place of the plain document route set by publish(); the signature route stays. i
    // and body are captured by copy, because they change or end with each turn of the loop.
    op.route(host, "/live.json", [&, i, body](const brevanto::test::Seen&) {
      std::unique_lock lock(arrival);
      ++arrived;
      all_there.notify_all();
      // wait_for releases the lock while it waits, so the other handlers can count themselves in.
      // The third arrival makes the condition true for all of them, and only a handler that saw it
      // within 20 s adds to together.
      if (all_there.wait_for(lock, 20s, [&] { return arrived >= 3; })) ++together;
      Reply r = Reply::text(body);
      // Makes the first mirror the slowest, so a fetch that took the quickest answer would return
      // m2 or m3 and fail the checks below.
      if (i == 1) r.delay = 300ms;
      return r;
    });
  }
  const Strings list = {Operator::url("m1.brevanto.test", "/live.json"),
                        Operator::url("m2.brevanto.test", "/live.json"),
                        Operator::url("m3.brevanto.test", "/live.json")};
  auto got = mirrors::fetch_first_verified(*client, list, signing::CONTENT_KEYS, 1700000000);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(together.load(), 3);  // all three were in flight at once
  EXPECT_EQ(got->mirror, list[0]);
  EXPECT_EQ(got->body, R"({"from":1})");
  EXPECT_EQ(got->key_id, brevanto::test::key_id(TestKey::ContentPrimary));
  EXPECT_EQ(got->signature, brevanto::test::signature_doc(TestKey::ContentPrimary, got->body));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(op.count("m" + std::to_string(i) + ".brevanto.test", "/live.json"), 1u);
  }
}

TEST_F(MirrorsTest, WrongSignatureFallsThroughAndAddressesCarryTheCacheBuster) {
  const std::string body1 = R"({"from":1})", body2 = R"({"from":2})";
  op.route("m1.brevanto.test", "/live.json", Reply::text(body1));
  // A well-formed signature by an accepted key, but over other bytes. It must fail on the
  // comparison with the body, not on its form.
  op.route("m1.brevanto.test", "/live.json.sig",
           Reply::text(brevanto::test::signature_doc(TestKey::ContentPrimary, "something else")));
  op.route("m2.brevanto.test", "/live.json", Reply::text(body2));
  op.route("m2.brevanto.test", "/live.json.sig",
           Reply::text(brevanto::test::signature_doc(TestKey::ContentReserve, body2)));
  const Strings list = {Operator::url("m1.brevanto.test", "/live.json?v=2"),
                        Operator::url("m2.brevanto.test", "/live.json")};
  auto got = mirrors::fetch_first_verified(*client, list, signing::CONTENT_KEYS, 77);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->mirror, list[1]);
  EXPECT_EQ(got->key_id, brevanto::test::key_id(TestKey::ContentReserve));

  auto lines = logged();
  // Only the mirror that failed is logged; the one that won, signed with the reserve key, adds no
  // line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, blog::Level::Warn);
  // rfind with position 0 tests for a prefix. The reason after the colon is left open.
  EXPECT_EQ(lines[0].text.rfind("[Mirrors] " + list[0] + " не прошёл проверку подписи: ", 0), 0u)
      << lines[0].text;

  // The first document keeps its own query and gets "&t=77". Its signature address loses "v=2"
  // first, so it is asked for with "t=77" alone.
  EXPECT_EQ(op.requests("m1.brevanto.test", "/live.json").at(0).query, "v=2&t=77");
  EXPECT_EQ(op.requests("m1.brevanto.test", "/live.json.sig").at(0).query, "t=77");
  EXPECT_EQ(op.requests("m2.brevanto.test", "/live.json").at(0).query, "t=77");
}

TEST_F(MirrorsTest, MissingSignatureFailedStatusesAndByteOrderMark) {
  const std::string body = R"({"bom":true})";
  // m1: no signature file; m2: 304; m3: 500; m4: signed, served with a BOM.
  op.route("m1.brevanto.test", "/live.json", Reply::text(body));
  // A 304 brings no document, so it counts as a failure like the 500 does.
  op.route("m2.brevanto.test", "/live.json", Reply::text("", 304));
  op.route("m3.brevanto.test", "/live.json", Reply::text("oops", 500));
  // The signature is made over the body without the three mark bytes, so the mark has to be cut
  // off before the check or m4 would fail too.
  op.route("m4.brevanto.test", "/live.json", Reply::text("\xEF\xBB\xBF" + body));
  op.route("m4.brevanto.test", "/live.json.sig",
           Reply::text(brevanto::test::signature_doc(TestKey::ContentPrimary, body)));
  // These two get signatures that fit the expected body, so only their status can rule them out.
  for (auto host : {"m2.brevanto.test", "m3.brevanto.test"}) {
    op.route(host, "/live.json.sig",
             Reply::text(brevanto::test::signature_doc(TestKey::ContentPrimary, body)));
  }
  Strings list;
  for (int i = 1; i <= 4; ++i) {
    list.push_back(Operator::url("m" + std::to_string(i) + ".brevanto.test", "/live.json"));
  }
  auto got = mirrors::fetch_first_verified(*client, list, signing::CONTENT_KEYS, 5);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->mirror, list[3]);
  EXPECT_EQ(got->body, body);  // without the mark

  std::vector<std::string> debug, warn;
  for (const auto& l : logged()) (l.level == blog::Level::Debug ? debug : warn).push_back(l.text);
  // The mirrors are asked at the same time, so the order of their lines is not fixed; sorting
  // makes the comparison stable.
  std::sort(debug.begin(), debug.end());
  EXPECT_EQ(debug,
            (Strings{"[Mirrors] " + mirrors::signature_address(list[0]) + " вернул 404 Not Found",
                     "[Mirrors] " + list[1] + " вернул 304 Not Modified",
                     "[Mirrors] " + list[2] + " вернул 500 Internal Server Error"}));
  // The first mirror leaves two lines: a debug line for the 404 on its signature address and this
  // warning that it was passed over.
  EXPECT_EQ(warn, (Strings{"[Mirrors] " + list[0] + " без подписи, пропущен"}));

  // The same list for unsigned documents: 304 and 500 fail there too.
  lines.clear();
  auto avail = mirrors::fetch_first_available(*client, Strings{list[1], list[2], list[3]}, 5);
  ASSERT_TRUE(avail.has_value());
  EXPECT_EQ(avail->mirror, list[3]);
  // The unsigned fetch takes off the byte order mark as well.
  EXPECT_EQ(avail->body, body);
}

TEST_F(MirrorsTest, SilentMirrorIsCutAtTheDeadline) {
  Reply never;
  never.never_answer = true;
  op.route("m1.brevanto.test", "/doc.json", never);
  op.route("m2.brevanto.test", "/doc.json", Reply::text("second"));
  Reply endless;
  endless.endless = true;
  op.route("m3.brevanto.test", "/doc.json", endless);  // streams without end
  const Strings list = {Operator::url("m1.brevanto.test", "/doc.json"),
                        Operator::url("m2.brevanto.test", "/doc.json"),
                        Operator::url("m3.brevanto.test", "/doc.json")};
  auto start = std::chrono::steady_clock::now();
  // The deadline is shared: the mirrors that answer get room for their
  // TLS handshakes on a busy machine.
  auto got = mirrors::fetch_first_available(*client, list, 9, 5000ms);
  const double took = seconds_since(start);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->mirror, list[1]);
  EXPECT_EQ(got->body, "second");
  // The second mirror answers early, but the first stands before it in the list, so the result
  // waits for the 5 s cut. The 0.1 s below that allows for timer slack, and the wide upper limit
  // shows that the endless stream does not hold the fetch up.
  EXPECT_GE(took, 4.9);
  EXPECT_LT(took, 20.0);
  auto first_lines = logged();
  // Only the first line is fixed, because the third mirror may add one of its own.
  ASSERT_GE(first_lines.size(), 1u);
  EXPECT_EQ(first_lines[0].level, blog::Level::Debug);
  EXPECT_EQ(first_lines[0].text, "[Mirrors] " + list[0] + " не ответил за 5s");

  // The signed path passes a silent mirror without a word.
  lines.clear();
  op.route("m2.brevanto.test", "/doc.json.sig",
           Reply::text(brevanto::test::signature_doc(TestKey::ContentPrimary, "second")));
  auto verified = mirrors::fetch_first_verified(*client, Strings{list[0], list[1]},
                                                signing::CONTENT_KEYS, 9, 5000ms);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->mirror, list[1]);
  // The space after the address matters: it matches a line about the document itself, but not one
  // about the longer .sig address.
  for (const auto& l : logged()) EXPECT_EQ(l.text.find(list[0] + " "), std::string::npos) << l.text;
}

TEST_F(MirrorsTest, UnreachableMirrorAndEmptyList) {
  // The bare scheme gets through resolve_mirrors, so the fetch has to cope with an address that
  // has no host.
  const Strings list = {"https://", Operator::url("nowhere.example", "/doc.json")};
  EXPECT_FALSE(mirrors::fetch_first_available(*client, list, 1).has_value());
  EXPECT_FALSE(mirrors::fetch_first_available(*client, {}, 1).has_value());
  EXPECT_FALSE(mirrors::fetch_first_verified(*client, {}, signing::CONTENT_KEYS, 1).has_value());
  auto lines = logged();
  // Two lines for the two addresses that failed, in list order. The calls with an empty list give
  // nothing and log nothing.
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].text.rfind("[Mirrors] " + list[i] + " недоступен: ", 0), 0u)
        << lines[i].text;
  }
  // Called after the log was copied, so whatever it logs is not part of the count above.
  EXPECT_TRUE(mirrors::fetch_text(*client, list[1], 1) == std::nullopt);
}

// The real 12 s deadline: the first mirror never answers, the second does.
TEST_F(MirrorsTest, RealTimeDeadlineIsTwelveSeconds) {
  Reply never;
  never.never_answer = true;
  op.route("m1.brevanto.test", "/doc.json", never);
  op.route("m2.brevanto.test", "/doc.json", Reply::text("second"));
  const Strings list = {Operator::url("m1.brevanto.test", "/doc.json"),
                        Operator::url("m2.brevanto.test", "/doc.json")};
  auto start = std::chrono::steady_clock::now();
  // No deadline is passed, so the default applies. As before, the second answer is held until the
  // first mirror is cut off.
  auto got = mirrors::fetch_first_available(*client, list, mirrors::now_ts());
  const double took = seconds_since(start);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->mirror, list[1]);
  EXPECT_GE(took, 11.9);
  EXPECT_LT(took, 30.0);
  auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[Mirrors] " + list[0] + " не ответил за 12s");
}

}  // namespace
