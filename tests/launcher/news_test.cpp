// The news module, and with it the other documents read from mirrors: the
// news document, the older news list, the consent notice and the top list
// share one source rule and one body rule, so those tables run over all of
// them at once. Then the editor's signed requests.
#include "launcher/news.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/strings.hpp"
#include "launcher/notice.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/top.hpp"
#include "support/bv_signature.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "utils/crash_log_handler.hpp"

using namespace std::chrono_literals;
namespace news = brevanto::launcher::news;
namespace notice = brevanto::launcher::notice;
namespace top = brevanto::launcher::top;
namespace blog = brevanto::log;
namespace record = brevanto::record;
using brevanto::test::FakeApp;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::Seen;
using brevanto::test::TempDir;
using brevanto::test::TempHome;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

// The text is an owned copy, because the capture callback receives only a view of the message.
struct Line {
  blog::Level level;
  std::string text;
};

// Every record that passes a DEBUG filter, in order.
class LogCapture {
 public:
  // The filter is set first, so that DEBUG records already pass when the capture starts to listen.
  // The callback keeps `this` and appends under the mutex, so records may come from several
  // threads.
  LogCapture() {
    blog::set_filter({{"", blog::Level::Debug}});
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines_.push_back({level, std::string(msg)});
    });
  }
  // The callback writes to `mu_` and `lines_` through `this`, so it has to be removed before those
  // members are destroyed. The filter set by the constructor stays.
  ~LogCapture() { blog::set_capture(nullptr); }

  // The flush comes before the lock: the capture callback takes the same mutex, so flushing while
  // holding it could block. The caller gets a copy and can walk it while new records arrive.
  std::vector<Line> lines() {
    blog::flush();
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that carry `tag` ("[News]", "[Notice]").
  std::vector<Line> tagged(std::string_view tag) {
    std::vector<Line> out;
    for (auto& l : lines()) {
      if (l.text.starts_with(tag)) out.push_back(l);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

// These are copies as std::string, so the tests can join them with `+` when they build addresses
// and paths.
const std::string kRaw(brevanto::deployment::kCodehostRawHost);
const std::string kDl(brevanto::deployment::kDownloadHost);
const std::string kRepo(brevanto::deployment::kCodehostRepo);
const std::string kApi(brevanto::deployment::kApiHost);
const std::string kGate(brevanto::deployment::kGateHost);

// "https://host/path" into its route.
void serve(Operator& op, const std::string& address, Reply reply) {
  const auto rest = address.substr(8);
  const auto slash = rest.find('/');
  const auto path = rest.substr(slash, rest.find('?') - slash);
  op.route(rest.substr(0, slash), path, std::move(reply));
}

std::string host_of(const std::string& address) {
  // This drops the same 8 characters as serve(). The tests put the resulting host into a body, so
  // that the answer shows which source it came from.
  const auto rest = address.substr(8);
  return rest.substr(0, rest.find('/'));
}

// One of the four fetches seen from outside: its built-in sources, a
// readable body that names where it came from, its log lines and one call.
struct Fetch {
  const char* name;
  std::string file;  // the document's path under a mirror
  // The order matters: without mirrors the first one wins, and one test lists the last one as a
  // caller's mirror to see it move ahead of the rest.
  Strings builtin;   // its built-in sources, in order
  // When false, `run` ignores its mirrors and pair_of() uses the built-in sources instead.
  bool takes_mirrors;
  // The token goes into the JSON without escaping, so it must hold no quotes or backslashes. Host
  // names and plain words are fine.
  std::function<std::string(const std::string& token)> body;
  // It is compared exactly, so it holds the complete JSON with its default members, or the whole
  // "error: " text.
  std::string empty;  // the answer when nothing could be had
  // The line of a success from `source`, and the start of the line (or
  // failure) of an unreadable body from it; empty: it logs nothing.
  std::function<std::string(const std::string& source)> ok_line;
  // A result that begins with "error: " tells the tests to look for the failure in the answer; any
  // other result is looked for among the WARN lines. Both kinds end where the parser's own reason
  // begins, so they are compared as a prefix.
  std::function<std::string(const std::string& source)> bad_line;
  // The answer as compact JSON, or "error: " and the failure text.
  std::function<std::string(const Strings& mirrors, std::chrono::milliseconds deadline)> run;
};

// fetch_news reads its mirrors from the cached remote settings.
std::string run_fetch_news(const Strings& mirrors, std::chrono::milliseconds deadline) {
  // The settings file is found through the app, so the same `app` has to serve both the path
  // lookup and the fetch.
  FakeApp app;
  brevanto::launcher::config::RemoteConfig rc;
  rc.news_mirrors = mirrors;
  auto path = brevanto::launcher::config::get_remote_config_path(app);
  // This is EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this
  // function returns a string.
  EXPECT_TRUE(path.ok());
  brevanto::test::write_file(*path, record::write_pretty(rc));
  auto list = news::fetch_news(app, deadline);
  // The "error: " prefix turns a failure into an ordinary answer, so this fetch fits the same
  // table as those that return a document whatever happens.
  if (!list) return "error: " + list.error();
  return record::write_compact(*list);
}

// The position of the entries is part of the contract: ReadersTable takes 0, 1 and 2 as the news
// document, the older list and the notice, and the eight-second test takes 0. A new entry belongs
// at the end.
std::vector<Fetch> fetches() {
  std::vector<Fetch> f;
  f.push_back({"fetch_news_v6",
               "/news-v6.json",
               {Operator::url(kRaw, "/" + kRepo + "/main/news-v6.json"),
                Operator::url(kDl, "/news-v6.json")},
               true,
               [](const std::string& t) {
                 // Doubled braces are literal braces for fmt, so the token "a" gives
                 // {"version":6,"cards":[{"title":"a"}]}. The version and the single card must
                 // agree with the "v6" and "карточек 1" of the success line below.
                 return fmt::format(R"({{"version":6,"cards":[{{"title":"{}"}}]}})", t);
               },
               R"({"version":0,"updated":"","updated_by":"","cards":[]})",
               [](const std::string& s) { return fmt::format("[News] v6 с {} · карточек 1", s); },
               [](const std::string& s) {
                 return fmt::format("[News] Некорректный news-v6.json с {}: ", s);
               },
               [](const Strings& m, std::chrono::milliseconds d) {
                 // The document is written back to JSON after reading, so the answer also shows
                 // the defaults that were filled in for absent members.
                 return news::write_news_v6(news::fetch_news_v6(m, d));
               }});
  // This is the one fetch that reports a failure to its caller. Its success line means only that a
  // body was received, and it is logged even when parsing then fails.
  f.push_back({"fetch_news",
               "/cloud/news/news_v3.json",
               {Operator::url(kRaw, "/" + kRepo + "/main/cloud/news/news_v3.json"),
                Operator::url(kDl, "/cloud/news/news_v3.json")},
               true,
               [](const std::string& t) { return fmt::format(R"([{{"title":"{}"}}])", t); },
               "error: Новости недоступны: ни одно зеркало не ответило",
               [](const std::string& s) { return fmt::format("[News] Новости загружены с {}", s); },
               [](const std::string& s) {
                 return fmt::format("error: Ошибка парсинга новостей с {}: ", s);
               },
               run_fetch_news});
  // With no usable source the notice falls back to its built-in text, so that text is the empty
  // answer here.
  f.push_back(
      {"fetch_security_notice",
       "/GDPR.json",
       {Operator::url(kRaw, "/" + kRepo + "/main/GDPR.json"), Operator::url(kDl, "/GDPR.json")},
       false,
       [](const std::string& t) { return fmt::format(R"({{"enabled":true,"title":"{}"}})", t); },
       record::write_compact(notice::builtin_notice()),
       [](const std::string& s) {
         // The ending "показывается" holds only because the body above sets `enabled` to true;
         // with false the line ends in "выключено".
         return fmt::format(
             "[Notice] Текст уведомления загружен с {} · окно при запуске: показывается", s);
       },
       [](const std::string& s) {
         return fmt::format("[Notice] Некорректный GDPR.json с {}: ", s);
       },
       [](const Strings&, std::chrono::milliseconds d) {
         return record::write_compact(notice::fetch_security_notice(d));
       }});
  // There is a single built-in source and no line for success or failure, so the two line
  // functions are null and the tests must check them before a call.
  f.push_back({"fetch_top",
               "/stats/top.json",
               {Operator::url(kDl, "/stats/top.json")},
               true,
               [](const std::string& t) { return fmt::format(R"({{"who":"{}"}})", t); },
               "null",
               nullptr,
               nullptr,
               [](const Strings& m, std::chrono::milliseconds d) {
                 return record::dump_compact(top::fetch_top(m, d));
               }});
  return f;
}

// The first and second source of a case: two mirrors of the caller, or
// the two fixed sources of the notice.
struct Pair {
  std::string first, second;
  // This stays empty for the notice, whose sources can't be chosen by the caller.
  Strings mirrors;
};
// A fetch without mirrors needs at least two built-in sources here. The others get two test hosts
// with the document's usual path, and the list order makes `first` the one that decides.
Pair pair_of(const Fetch& f) {
  if (!f.takes_mirrors) return {f.builtin[0], f.builtin[1], {}};
  Pair p{Operator::url("m1.brevanto.test", f.file), Operator::url("m2.brevanto.test", f.file), {}};
  p.mirrors = {p.first, p.second};
  return p;
}

struct Run {
  std::string answer;
  double seconds = 0;
  std::vector<Line> log;
};

// The default deadline leaves sources that answer room for their TLS
// handshakes on a busy machine; they end the call as soon as they answer.
Run run(const Fetch& f, const Strings& mirrors, std::chrono::milliseconds deadline = 10000ms) {
  // The capture has to exist before the fetch starts, or early lines would be lost. It is gone
  // when run() returns, so each call sees only its own log.
  LogCapture capture;
  const auto start = Clock::now();
  Run r;
  r.answer = f.run(mirrors, deadline);
  // The time is taken before the log is read, so the flush inside lines() doesn't count towards
  // it.
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.log = capture.lines();
  return r;
}

// Both the level and the whole text must match; a line that merely contains the text doesn't
// count.
bool has_line(const Run& r, blog::Level level, std::string_view text) {
  for (const auto& l : r.log) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

// The hosts and paths asked, with how often.
std::multiset<std::string> asked(const Operator& op) {
  // A multiset keeps repeats, so a source asked twice shows up as two entries and fails a
  // comparison with a list that names it once. The query is left out, as it changes with every
  // request.
  std::multiset<std::string> out;
  for (const auto& s : op.requests()) out.insert(s.host + s.path);
  return out;
}

std::multiset<std::string> without_scheme(const Strings& addresses) {
  std::multiset<std::string> out;
  for (const auto& a : addresses) out.insert(a.substr(8, a.find('?') - 8));
  return out;
}

// The temporary home lasts for a whole test, while each case inside it makes its own Operator, so
// routes and recorded requests don't carry over from one case to the next.
class Sources : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(Sources, NoMirrorsAskExactlyTheBuiltInsAndTheFirstWins) {
  for (const auto& f : fetches()) {
    SCOPED_TRACE(f.name);
    Operator op;
    // Each source answers with its own host name in the body, which lets the test tell the winner
    // from the answer alone.
    for (const auto& b : f.builtin) serve(op, b, Reply::text(f.body(host_of(b))));
    auto r = run(f, {});
    // Equality means that each built-in was asked exactly once and nothing else was asked. The
    // later source is expected too, although the first one gives a good answer.
    EXPECT_EQ(asked(op), without_scheme(f.builtin));
    EXPECT_NE(r.answer.find(host_of(f.builtin[0])), std::string::npos) << r.answer;
    // Every request carries the cache-buster alone.
    for (const auto& s : op.requests()) {
      // More than 10 characters in all means that at least 9 follow "t=", so an empty or very
      // short value fails.
      EXPECT_TRUE(s.query.starts_with("t=") && s.query.size() > 10) << s.query;
      EXPECT_EQ(s.header("user-agent").value_or(""), "Brevanto Launcher");
    }
  }
}

TEST_F(Sources, TheCallersListIsCleanedAndKeepsItsOrder) {
  for (const auto& f : fetches()) {
    // The notice ignores the caller's list, so there is nothing to clean.
    if (!f.takes_mirrors) continue;
    SCOPED_TRACE(f.name);
    const std::string m1 = "m1.brevanto.test", m2 = "m2.brevanto.test", m3 = "m3.brevanto.test";
    {  // Plain http and capital schemes are dropped, blanks trimmed, copies merged.
      Operator op;
      // m1 gets a good answer as well, and it stands first in the list below. If either of its
      // addresses were accepted, it would be asked and would win.
      for (const auto& h : {m1, m2}) serve(op, Operator::url(h, f.file), Reply::text(f.body(h)));
      // The third address has a blank and a tab in front and a no-break space and a newline
      // behind. Once trimmed it equals the fourth, so the two must lead to a single request.
      auto r = run(f, {Operator::http_url(m1, f.file), "HTTPS://" + m1 + f.file,
                       " \t" + Operator::url(m2, f.file) + "\u00a0\n", Operator::url(m2, f.file)});
      EXPECT_EQ(op.count(m1, f.file), 0u);
      EXPECT_EQ(op.count(m2, f.file), 1u);
      EXPECT_NE(r.answer.find(m2), std::string::npos) << r.answer;
    }
    {  // A caller's copy of the last built-in keeps its place ahead of the others.
      Operator op;
      // The 404 takes m3 out of the race, so the next address in order decides: the caller's copy
      // of the last built-in, ahead of the built-ins that were not named.
      serve(op, Operator::url(m3, f.file), Reply::text("gone", 404));
      for (const auto& b : f.builtin) serve(op, b, Reply::text(f.body(host_of(b))));
      auto r = run(f, {Operator::url(m3, f.file), f.builtin.back()});
      // The built-in that the caller also listed is expected once, not twice: its copy is merged
      // into the earlier place.
      std::multiset<std::string> want = without_scheme(f.builtin);
      want.insert(m3 + f.file);
      EXPECT_EQ(asked(op), want);
      EXPECT_NE(r.answer.find(host_of(f.builtin.back())), std::string::npos) << r.answer;
    }
    {  // An address with a query gets "&t=".
      Operator op;
      serve(op, Operator::url(m1, f.file), Reply::text(f.body(m1)));
      // The route for m1 was set by path alone, so the address with "?v=2" still reaches it. The
      // cache-buster must be joined with '&' here, since a second '?' would become part of the
      // value of `v`.
      auto r = run(f, {Operator::url(m1, f.file + "?v=2")});
      auto seen = op.requests(m1, f.file);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_TRUE(seen[0].query.starts_with("v=2&t=")) << seen[0].query;
      EXPECT_NE(r.answer.find(m1), std::string::npos);
    }
  }
}

TEST_F(Sources, TheFirstInListOrderDecides) {
  for (const auto& f : fetches()) {
    SCOPED_TRACE(f.name);
    const Pair p = pair_of(f);
    {  // A 404 first loses; the line names the second as listed, no query.
      Operator op;
      serve(op, p.first, Reply::text("not here", 404));
      serve(op, p.second, Reply::text(f.body("second")));
      auto r = run(f, p.mirrors);
      EXPECT_NE(r.answer.find("second"), std::string::npos) << r.answer;
      // The top list has no success line, and calling an empty std::function would throw.
      if (f.ok_line) {
        EXPECT_TRUE(has_line(r, blog::Level::Info, f.ok_line(p.second)));
      }
      // This line comes from the shared mirror code and not from one document's module, so it is
      // expected for all four fetches, the top list included.
      EXPECT_TRUE(has_line(r, blog::Level::Debug,
                           fmt::format("[Mirrors] {} вернул 404 Not Found", p.first)));
    }
    {  // An unreadable first decides even though the second is good.
      Operator op;
      serve(op, p.first, Reply::text("<html>not json</html>"));
      serve(op, p.second, Reply::text(f.body("second")));
      auto r = run(f, p.mirrors);
      // The top list logs nothing about a bad body, so the empty answer is the only sign of it.
      if (!f.bad_line) {
        EXPECT_EQ(r.answer, f.empty);
      } else if (f.bad_line("").starts_with("error: ")) {
        // Only the start is compared, as the parser's reason follows it. The empty source in the
        // condition above serves just to look at the prefix.
        EXPECT_TRUE(r.answer.starts_with(f.bad_line(p.first))) << r.answer;
        // The load line appears although the body can't be read, because it is logged before the
        // list is parsed.
        EXPECT_TRUE(has_line(r, blog::Level::Info, f.ok_line(p.first)));
      } else {
        EXPECT_EQ(r.answer, f.empty);
        bool warned = false;
        for (const auto& l : r.log) {
          warned |= l.level == blog::Level::Warn && l.text.starts_with(f.bad_line(p.first));
        }
        EXPECT_TRUE(warned);
      }
    }
    {  // A slow first still wins: the answer waits for it.
      Operator op;
      Reply slow = Reply::text(f.body("first"));
      // The second source answers at once, so a rule of "first to answer wins" would return
      // "second" here. The delay is well below the 8 s deadline given to this call.
      slow.delay = 1500ms;
      serve(op, p.first, slow);
      serve(op, p.second, Reply::text(f.body("second")));
      auto r = run(f, p.mirrors, 8000ms);
      EXPECT_NE(r.answer.find("first"), std::string::npos) << r.answer;
      // The bound is 0.1 s under the delay to allow for timer slack, yet far too long for an
      // answer that didn't wait.
      EXPECT_GE(r.seconds, 1.4);
    }
    {  // A body over the cap fails its source like a transport error.
      Operator op;
      // 5u << 20 is 5,242,880 blanks, more than the 4,194,304 bytes of 4 MiB. Trailing blanks are
      // valid after a JSON value, so the size alone makes this source fail.
      serve(op, p.first, Reply::text(f.body("first") + std::string(5u << 20, ' ')));
      serve(op, p.second, Reply::text(f.body("second")));
      auto r = run(f, p.mirrors);
      // The failure message is cut to 200 characters, since the answer could otherwise be
      // megabytes long.
      EXPECT_NE(r.answer.find("second"), std::string::npos) << r.answer.substr(0, 200);
      EXPECT_TRUE(has_line(
          r, blog::Level::Debug,
          fmt::format("[Mirrors] {} недоступен: Ответ больше 4 МиБ, приём остановлен", p.first)));
    }
    {  // One that never answers is cut at the deadline; nothing at all gives the empty answer.
      Operator op;
      Reply hang;
      hang.never_answer = true;
      // The second source gets no route, so no good document is there to replace the one that
      // hangs.
      serve(op, p.first, hang);
      auto r = run(f, p.mirrors, 1000ms);
      EXPECT_EQ(r.answer, f.empty);
      // The lower bound shows that the call waited for the hanging source, and the upper one that
      // the 1 s deadline ended it and not some longer network timeout.
      EXPECT_GE(r.seconds, 0.9);
      EXPECT_LT(r.seconds, 8.0);
      // The "1s" in the text is the deadline of 1000 ms passed to this call, so the two must be
      // changed together.
      EXPECT_TRUE(
          has_line(r, blog::Level::Debug, fmt::format("[Mirrors] {} не ответил за 1s", p.first)));
      // Only the notice has a line of its own for falling back.
      if (!f.takes_mirrors) {
        EXPECT_TRUE(has_line(r, blog::Level::Warn,
                             "[Notice] Зеркала недоступны, показываем встроенный текст"));
      }
    }
  }
}

// The real deadline: a first source 8 s late still wins within the 12 s.
TEST_F(Sources, RealTimeAFirstSourceEightSecondsLateWins) {
  // One fetch is enough here, because each run costs eight real seconds.
  const auto f = fetches()[0];
  const Pair p = pair_of(f);
  Operator op;
  Reply slow = Reply::text(f.body("first"));
  slow.delay = 8000ms;
  serve(op, p.first, slow);
  serve(op, p.second, Reply::text(f.body("second")));
  LogCapture capture;
  const auto start = Clock::now();
  // The call leaves out the deadline so that the default applies. run() can't be used for this,
  // since it always passes one.
  auto answer = news::write_news_v6(news::fetch_news_v6(p.mirrors));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_NE(answer.find("first"), std::string::npos) << answer;
  // The answer must not come before the 8 s delay is over, and the upper bound leaves half a
  // second beyond the 12 s deadline.
  EXPECT_GE(took, 7.9);
  EXPECT_LT(took, 12.5);
}

// The readers, through their fetches: a body at the first source, the
// answer and the line it gives.
TEST_F(Sources, ReadersTable) {
  // The references below and the pointers in the cases all lead into this vector, so it has to
  // outlive them and must not grow.
  const auto all = fetches();
  const Fetch& v6 = all[0];
  const Fetch& list = all[1];
  const Fetch& gdpr = all[2];
  // These are the members of a card with only a title, without the braces; the cases add them
  // around it.
  const std::string empty_card = R"("id":"","kind":"","title":"T","text":"","image":"",)"
                                 R"("link":"","date":"","tag":"")";
  const std::string builtin = gdpr.empty;
  struct Case {
    const Fetch* fetch;
    const char* what;
    std::string body;
    std::string answer;  // exact, or for a failure of fetch_news its start
    blog::Level level;
    std::string line;  // exact for INFO; for WARN its start, then a part of the reason
    // Left empty, it is found in any line, so such a case checks only the start of the warning.
    // The "a second value" cases of the news document and the notice use this.
    std::string reason = "";
  };
  const std::string n1 = pair_of(v6).first, l1 = pair_of(list).first, g1 = pair_of(gdpr).first;
  const std::string v6_empty = v6.empty;
  // Absent members take defaults and unknown ones are skipped, but a null, a wrong type or a
  // repeated member rejects the whole document, even when just one card is bad. 4294967296 is one
  // more than a 32-bit unsigned number can hold, and 6.0 is refused although it is whole. In the
  // older list a missing `type` becomes "card", while an empty one stays empty.
  const std::vector<Case> cases = {
      {&v6, "only cards with one titled card", R"({"cards":[{"title":"T"}]})",
       R"({"version":0,"updated":"","updated_by":"","cards":[{)" + empty_card + "}]}",
       blog::Level::Info, "[News] v0 с " + n1 + " · карточек 1"},
      {&v6, "version in quotes", R"({"version":"6"})", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "invalid type: string \"6\", expected u32"},
      {&v6, "version -1", R"({"version":-1})", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "invalid value: integer `-1`"},
      {&v6, "version 6.5", R"({"version":6.5})", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "floating point `6.5`"},
      {&v6, "version 6.0", R"({"version":6.0})", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "floating point `6.0`"},
      {&v6, "version 1e2", R"({"version":1e2})", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "floating point `1e2`"},
      {&v6, "version beyond 32 bits", R"({"version":4294967296})", v6_empty, blog::Level::Warn,
       v6.bad_line(n1), "integer `4294967296`"},
      {&v6, "cards null", R"({"cards":null})", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "invalid type: null, expected a sequence"},
      {&v6, "a null card member", R"({"cards":[{"title":null}]})", v6_empty, blog::Level::Warn,
       v6.bad_line(n1), "invalid type: null, expected a string"},
      {&v6, "a card that is a number", R"({"cards":[5]})", v6_empty, blog::Level::Warn,
       v6.bad_line(n1), "expected struct NewsCard"},
      {&v6, "a member twice", R"({"version":6,"version":6})", v6_empty, blog::Level::Warn,
       v6.bad_line(n1), "duplicate field `version`"},
      {&v6, "a body that is a string", R"("news")", v6_empty, blog::Level::Warn, v6.bad_line(n1),
       "expected struct NewsV6"},
      {&v6, "unknown members at both levels",
       R"({"version":7,"x":{"y":1},"cards":[{"title":"T","z":[1]}],"updated":"u"})",
       R"({"version":7,"updated":"u","updated_by":"","cards":[{)" + empty_card + "}]}",
       blog::Level::Info, "[News] v7 с " + n1 + " · карточек 1"},
      {&v6, "a second value", R"({"version":1} {})", v6_empty, blog::Level::Warn, v6.bad_line(n1)},
      {&v6, "trailing blanks", "{\"version\":3} \n\t ",
       R"({"version":3,"updated":"","updated_by":"","cards":[]})", blog::Level::Info,
       "[News] v3 с " + n1 + " · карточек 0"},

      {&list, "an empty list", "[]", "[]", blog::Level::Info, list.ok_line(l1)},
      {&list, "an object at the top", R"({"title":"T"})", list.bad_line(l1), blog::Level::Info,
       list.ok_line(l1)},
      {&list, "span a number", R"([{"span":2}])", list.bad_line(l1), blog::Level::Info,
       list.ok_line(l1)},
      {&list, "slides null", R"([{"slides":null}])", list.bad_line(l1), blog::Level::Info,
       list.ok_line(l1)},
      {&list, "a second value", R"([] [])", list.bad_line(l1), blog::Level::Info, list.ok_line(l1)},
      {&list, "type missing against empty",
       R"([{"title":"T","slides":[{"link":"L"}]},{"type":""}])",
       R"([{"id":"","type":"card","title":"T","description":"","image":"","link":"","span":"",)"
       R"("date":"","slides":[{"title":"","description":"","image":"","link":"L"}]},)"
       R"({"id":"","type":"","title":"","description":"","image":"","link":"","span":"",)"
       R"("date":"","slides":[]}])",
       blog::Level::Info, list.ok_line(l1)},

      {&gdpr, "only enabled", R"({"enabled":true})",
       R"({"enabled":true,"version":0,"title":"","rules":{"title":"","subtitle":"","items":[]},)"
       R"("privacy":{"title":"","paragraphs":[]},"support":{"text":"","url":""},)"
       R"("ui":{"accept_label":"Принимаю","decline_label":"Не принимаю"}})",
       blog::Level::Info, gdpr.ok_line(g1)},
      {&gdpr, "only the accept label, unknown members anywhere",
       R"({"x":1,"rules":{"items":["⚠ a"],"y":[]},"ui":{"accept_label":"Да","z":0}})",
       R"({"enabled":false,"version":0,"title":"","rules":{"title":"","subtitle":"","items":["⚠ a"]},)"
       R"("privacy":{"title":"","paragraphs":[]},"support":{"text":"","url":""},)"
       R"("ui":{"accept_label":"Да","decline_label":"Не принимаю"}})",
       blog::Level::Info,
       "[Notice] Текст уведомления загружен с " + g1 + " · окно при запуске: выключено"},
      {&gdpr, "title twice", R"({"title":"a","title":"b"})", builtin, blog::Level::Warn,
       gdpr.bad_line(g1), "duplicate field `title`"},
      {&gdpr, "version -1", R"({"version":-1})", builtin, blog::Level::Warn, gdpr.bad_line(g1),
       "integer `-1`"},
      {&gdpr, "version 2.5", R"({"version":2.5})", builtin, blog::Level::Warn, gdpr.bad_line(g1),
       "floating point `2.5`"},
      {&gdpr, "version beyond 32 bits", R"({"version":4294967296})", builtin, blog::Level::Warn,
       gdpr.bad_line(g1), "4294967296"},
      {&gdpr, "title null", R"({"title":null})", builtin, blog::Level::Warn, gdpr.bad_line(g1),
       "null"},
      {&gdpr, "a second value", R"({"enabled":true} 1)", builtin, blog::Level::Warn,
       gdpr.bad_line(g1)},
      {&gdpr, "trailing blanks", "{\"enabled\":true}\r\n ",
       R"({"enabled":true,"version":0,"title":"","rules":{"title":"","subtitle":"","items":[]},)"
       R"("privacy":{"title":"","paragraphs":[]},"support":{"text":"","url":""},)"
       R"("ui":{"accept_label":"Принимаю","decline_label":"Не принимаю"}})",
       blog::Level::Info, gdpr.ok_line(g1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", c.fetch->name, c.what));
    const Pair p = pair_of(*c.fetch);
    Operator op;
    // Only the first source is served, so the answer and the line can come from no other body.
    serve(op, p.first, Reply::text(c.body));
    auto r = run(*c.fetch, p.mirrors);
    // A failure of the older list ends in a parser reason that the table doesn't spell out, so its
    // start is enough. All other answers must match to the last character.
    if (c.answer.starts_with("error: ") && c.answer != r.answer) {
      EXPECT_TRUE(r.answer.starts_with(c.answer)) << r.answer;
    } else {
      EXPECT_EQ(r.answer, c.answer);
    }
    bool found = false;
    for (const auto& l : r.log) {
      if (l.level != c.level) continue;
      // An INFO line is compared as a whole. A WARN line has to begin with the expected text and
      // contain the reason somewhere, which leaves the rest of the parser's wording open.
      if (c.level == blog::Level::Info
              ? l.text == c.line
              : l.text.starts_with(c.line) && l.text.find(c.reason) != std::string::npos) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.line << " … " << c.reason;
  }
}

TEST(Notice, TheBuiltInNotice) {
  const auto n = notice::builtin_notice();
  EXPECT_FALSE(n.enabled);
  EXPECT_EQ(n.version, 2u);
  EXPECT_EQ(n.title, "Уведомление и соглашения");
  // This is ASSERT because the loops below index up to item 5.
  ASSERT_EQ(n.rules.items.size(), 6u);
  // Items 0 to 3 are numbered from one, so item 0 starts with "1. " and item 3 with "4. ".
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(n.rules.items[i].starts_with(std::to_string(i + 1) + ". ")) << i;
  }
  for (std::size_t i = 4; i < 6; ++i) {
    EXPECT_TRUE(n.rules.items[i].starts_with("\xE2\x9A\xA0\xEF\xB8\x8F ")) << i;  // U+26A0 U+FE0F
  }
  EXPECT_EQ(n.privacy.paragraphs.size(), 3u);
  EXPECT_EQ(n.support.url, brevanto::deployment::kLinkDiscord);
  EXPECT_EQ(n.ui.accept_label, "Принимаю");
  EXPECT_EQ(n.ui.decline_label, "Не принимаю");
}

TEST(Top, AnyJsonValueIsTheAnswer) {
  TempHome home;
  const std::string src = Operator::url("m1.brevanto.test", "/top.json");
  // A body of "null" gives the same answer as having no source at all, so a caller can't tell the
  // two apart.
  for (const char* body : {R"([1,"two",{"b":null,"a":3.5}])", R"("just a text")", "true", "null"}) {
    Operator op;
    // The blank in front and the newline behind check that space around the value is accepted.
    serve(op, src, Reply::text(std::string(" ") + body + "\n"));
    // Both sides pass through the same writer, so differences in spacing between the body and the
    // answer don't matter.
    EXPECT_EQ(record::dump_compact(top::fetch_top(Strings{src}, 10000ms)),
              record::dump_compact(nlohmann::json::parse(body)))
        << body;
  }
}

// ---------------------------------------------------------------------------
// The editor's requests.

// Whether the request carries a valid signature over its method, path with
// query, time, nonce and the SHA-256 of its exact body.
::testing::AssertionResult signed_right(const Seen& s) {
  // The reason why verification failed becomes the test's message, which a plain bool would lose.
  auto key = brevanto::test::verify_bv_signature(s);
  if (!key) return ::testing::AssertionFailure() << key.error();
  return ::testing::AssertionSuccess();
}

// Each test starts with a capture that runs from before the first request until after TearDown, so
// the check for secrets covers everything a test logs. The helpers set a route and then make the
// call, with an empty endpoint unless a test gives one.
class Editor : public ::testing::Test {
 protected:
  // Everything logged meanwhile must hold none of the request's secrets.
  void TearDown() override {
    for (const auto& s : op.requests()) {
      for (const auto& [name, value] : s.headers) {
        // Header names ignore case in HTTP, so they are lowered before they are compared with the
        // prefixes.
        const std::string lower = brevanto::strings::ascii_lower(name);
        if (lower.starts_with("x-bv-") || lower.starts_with("x-editor-") ||
            lower == "x-launcher-auth") {
          // A value of one to three characters could turn up in an ordinary log line by chance,
          // and an empty one is found in every line.
          if (value.size() < 4) continue;
          for (const auto& l : capture.lines()) {
            EXPECT_EQ(l.text.find(value), std::string::npos) << name << " logged: " << l.text;
          }
        }
      }
    }
    // The access token and the hardware id are looked for in every line, even when `op` has
    // recorded no request, as in the test that uses its own Operator.
    for (const auto& l : capture.lines()) {
      EXPECT_EQ(l.text.find(brevanto::deployment::kAccessToken), std::string::npos);
      EXPECT_EQ(l.text.find(hwid), std::string::npos);
    }
  }

  news::NewsPublishResult publish(Reply reply, std::string endpoint = "",
                                  std::string nick = "Steve", news::NewsV6 doc = {}) {
    // The route is set again on each call, so a test can call this in a loop and get a different
    // reply each time.
    op.route(kApi, "/api/news/publish", std::move(reply));
    return news::publish_news_v6(endpoint, nick, std::move(doc));
  }
  news::NewsUploadResult upload(Reply reply, const std::string& path, std::string nick = "Steve") {
    op.route(kApi, "/api/pics/upload", std::move(reply));
    return news::upload_news_image("", nick, path);
  }
  std::string picture(std::size_t size, std::string_view magic = "\x89PNG\r\n\x1a\n") {
    // The counter gives each picture its own name, p1.png, p2.png and so on, so a new one doesn't
    // overwrite a file that a test still uses.
    auto file = dir / fmt::format("p{}.png", ++files);
    std::string bytes(size, 'x');
    // The signature is cut to the size of the file: size 0 gives an empty file, and size 3 would
    // give only its first three bytes. Without the limit, `replace` would make a small file longer
    // than asked.
    bytes.replace(0, std::min(size, magic.size()), magic.substr(0, std::min(size, magic.size())));
    brevanto::test::write_file(file, bytes);
    return file.string();
  }

  std::string fifo() {
    auto file = dir / "fifo.png";
    // A FIFO without a writer blocks a plain open for reading, which is what makes it a test for a
    // call that hangs.
    EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
    return file.string();
  }

  // The home is declared first, so it exists before the other members are built and is removed
  // after them.
  TempHome home;
  TempDir dir;
  Operator op;
  LogCapture capture;
  int files = 0;
  // The tests compare this with the id found in the requests, so generate_hwid() has to give the
  // same value each time within a test.
  const std::string hwid = brevanto::utils::crash_log_handler::generate_hwid();
};

Reply json_reply(int status, std::string body) {
  Reply r = Reply::text(std::move(body), status);
  r.content_type = "application/json";
  return r;
}

TEST_F(Editor, PublishSendsTheSignedDocumentWithVersionSix) {
  news::NewsV6 doc;
  // Any number but 6 would do: the test shows that the caller's version is replaced before
  // sending.
  doc.version = 99;
  doc.updated = "2026-01-01";
  doc.updated_by = "Alex";
  doc.cards = {{"1", "square", "Заголовок", "Текст", "https://i/x.png", "", "", "new"}};
  // The nick has Cyrillic letters and a blank, and the header below must carry it unchanged.
  auto r = publish(json_reply(200, R"({"status":"published"})"), "", "Стив 2", doc);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, "published");
  EXPECT_EQ(r.detail, R"({"status":"published"})");
  auto seen = op.requests(kApi, "/api/news/publish");
  ASSERT_EQ(seen.size(), 1u);
  const Seen& s = seen[0];
  EXPECT_EQ(s.method, "POST");
  // publish() received a copy, so the local document still says 99 and must be set to 6 to serve
  // as the expected body.
  doc.version = 6;
  // The signature covers the hash of the exact body, so the bytes are compared and not just the
  // meaning of the JSON.
  EXPECT_EQ(s.body, news::write_news_v6(doc));
  EXPECT_TRUE(s.body.starts_with(R"({"version":6,"updated":"2026-01-01","updated_by":"Alex",)"));
  EXPECT_EQ(s.header("X-Editor-Hwid"), hwid);
  EXPECT_EQ(s.header("X-Editor-Nick"), "Стив 2");
  EXPECT_EQ(s.header("content-type"), "application/json");
  EXPECT_EQ(s.header("x-launcher-auth"), std::string(brevanto::deployment::kAccessToken));
  // Here the agent carries a version, while the mirror fetches send the name alone.
  EXPECT_EQ(s.header("user-agent"), "Brevanto Launcher/7.0.0");
  EXPECT_TRUE(signed_right(s));
}

TEST_F(Editor, PublishReplies) {
  // Each letter takes two bytes in UTF-8, so this is 500 characters but 1000 bytes, and the two
  // ways of measuring a limit give different results.
  const std::string cyrillic = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "Ж";
    return s;
  }();
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    std::string status, detail;
  };
  // The status is the reply's `status` when that is a string, even an empty one, and otherwise the
  // HTTP code as text. A 409 counts as a success only with the waiting marker, and then its status
  // becomes "pending". The detail is the raw body cut to 400 characters, so 800 bytes of the
  // Cyrillic one and not 400.
  const std::vector<Case> cases = {
      {"409 waiting for approval", json_reply(409, R"({"status":"ожидает подтверждения"})"), true,
       "pending", R"({"status":"ожидает подтверждения"})"},
      {"409 in plain text", Reply::text("Conflict", 409), false, "409", "Conflict"},
      {"409 without the marker", json_reply(409, R"({"status":"duplicate"})"), false, "duplicate",
       R"({"status":"duplicate"})"},
      {"200 empty", Reply::text("", 200), true, "200", ""},
      {"403 not an editor", json_reply(403, R"({"status":"not_editor","why":"x"})"), false,
       "not_editor", R"({"status":"not_editor","why":"x"})"},
      {"an empty status word is kept", json_reply(200, R"({"status":""})"), true, "",
       R"({"status":""})"},
      {"status not a string", json_reply(429, R"({"status":7})"), false, "429", R"({"status":7})"},
      {"500 Cyrillic letters", Reply::text(cyrillic, 500), false, "500",
       cyrillic.substr(0, 400 * 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = publish(c.reply);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST_F(Editor, TheAddressRule) {
  struct Case {
    std::string endpoint, host, path;
  };
  // An empty address, plain http, a foreign host and a host that merely begins with the right name
  // all lead to the default address. Only the last case is taken as given: https, a known host and
  // blanks that are trimmed away.
  const std::vector<Case> cases = {
      {"", kApi, "/api/news/publish"},
      {"http://" + kApi + "/custom", kApi, "/api/news/publish"},
      {"https://evil.brevanto.test/api/news/publish", kApi, "/api/news/publish"},
      {"https://" + kApi + ".evil.test/x", kApi, "/api/news/publish"},
      {" \t https://" + kGate + "/custom/publish?x=1 \n", kGate, "/custom/publish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Operator fresh;
    // Just the expected host and path are routed, and a single request is allowed, so a first try
    // at the refused address would fail the test.
    fresh.route(c.host, c.path, Reply::text("{}"));
    auto r = news::publish_news_v6(c.endpoint, "Steve", {});
    EXPECT_TRUE(r.ok);
    auto seen = fresh.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, c.host);
    EXPECT_EQ(seen[0].path, c.path);
    // In the last case the signature must also cover the "?x=1" of the address, since the query is
    // part of what is signed.
    EXPECT_TRUE(signed_right(seen[0]));
  }
}

TEST_F(Editor, UploadFiles) {
  constexpr std::size_t kLimit = 6u << 20;
  // A file of exactly 6,291,456 bytes is still accepted; the limit itself is allowed, and one byte
  // more is refused below.
  auto big = picture(kLimit);
  auto r = upload(json_reply(200, R"({"url":"https://cdn.brevanto.test/p.png"})"), big);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(r.url, "https://cdn.brevanto.test/p.png");
  auto seen = op.requests(kApi, "/api/pics/upload");
  ASSERT_EQ(seen.size(), 1u);
  // The file is sent as the raw body with no form wrapping, so the received bytes equal the file.
  EXPECT_EQ(seen[0].body, brevanto::test::read_file(big));
  EXPECT_EQ(seen[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen[0].header("X-Editor-Hwid"), hwid);
  EXPECT_TRUE(signed_right(seen[0]));
  bool logged = false;
  for (const auto& l : capture.lines()) {
    logged |= l.text == "[News] картинка загружена: https://cdn.brevanto.test/p.png";
  }
  EXPECT_TRUE(logged);

  struct Case {
    const char* what;
    std::string path;
    std::string status, detail;
  };
  // An empty file and a FIFO share the status "too_big" with a size of 0, while a folder and a
  // missing path are "no_file". The file one byte over the limit still shows as 6 MiB, so its text
  // names the same number twice.
  const std::vector<Case> refused = {
      {"empty", picture(0), "too_big", "0 МиБ, предел 6 МиБ"},
      {"one byte over", picture(kLimit + 1), "too_big", "6 МиБ, предел 6 МиБ"},
      {"a folder", dir.path().string(), "no_file", "not a regular file"},
      {"missing", (dir / "nothing.png").string(), "no_file",
       "No such file or directory (os error 2)"},
      {"a FIFO, which must not hold the call", fifo(), "too_big", "0 МиБ, предел 6 МиБ"},
      {"a text named .png", picture(100, "hello, world"), "not_an_image",
       "Файл не похож на картинку PNG, JPEG, GIF или WebP"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    // A good route is set even for the refused files, so a file sent by mistake would be received
    // and would raise the count at the end.
    auto u = upload(Reply::text("{}"), c.path);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.status, c.status);
    EXPECT_EQ(u.detail, c.detail);
    EXPECT_EQ(u.url, "");
  }
  // The WebP start holds four zero bytes, where a view made from the bare literal would stop, so
  // its length is given: 4 + 4 + 8 = 16.
  for (std::string_view magic : {std::string_view("\xFF\xD8\xFF\xE0"), std::string_view("GIF89a"),
                                 std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16)}) {
    // These files are all named .png, so the type is decided by the content and not by the name.
    EXPECT_TRUE(upload(json_reply(200, R"({"url":"u"})"), picture(64, magic)).ok);
  }
  // The four are the large picture and the three signatures above; none of the refused files was
  // sent.
  EXPECT_EQ(op.count(kApi, "/api/pics/upload"), 4u);
}

TEST_F(Editor, UploadReplies) {
  auto file = picture(64);
  // For an upload a 200 isn't enough: without a `url` in the reply the result is a failure,
  // although the status is still read from the body.
  auto no_url = upload(json_reply(200, R"({"status":"stored"})"), file);
  EXPECT_FALSE(no_url.ok);
  EXPECT_EQ(no_url.status, "stored");
  EXPECT_EQ(no_url.url, "");
  std::string cyrillic;
  for (int i = 0; i < 500; ++i) cyrillic += "ё";
  auto long_reply = upload(Reply::text(cyrillic, 500), file);
  EXPECT_EQ(long_reply.status, "500");
  // An upload keeps 300 characters of the reply, 600 bytes here, where publishing keeps 400.
  EXPECT_EQ(long_reply.detail, cyrillic.substr(0, 300 * 2));
  // The reverse also holds: a `url` in a 403 reply doesn't make the upload a success.
  auto refused = upload(json_reply(403, R"({"status":"not_an_image","url":"x"})"), file);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, "not_an_image");
}

TEST_F(Editor, ANickWithControlCharactersSendsNothing) {
  // The length given for "a\0b" keeps the zero byte inside the string. The last nick ends in
  // U+0085, a control character beyond ASCII that takes two bytes, so a check of single bytes
  // below 0x20 would miss it.
  for (const std::string& nick :
       Strings{"\r\nX-Evil: 1", std::string("a\0b", 3), "tab\there", "\x7f", "c1\xC2\x85"}) {
    SCOPED_TRACE(nick);
    auto p = publish(Reply::text("{}"), "", nick);
    EXPECT_FALSE(p.ok);
    // A nick refused before sending gets the same status as a lost connection, so the detail is
    // what tells the user about the nick.
    EXPECT_EQ(p.status, "network");
    EXPECT_NE(p.detail.find("Никнейм"), std::string::npos);
    auto u = upload(json_reply(200, R"({"url":"u"})"), picture(64), nick);
    EXPECT_EQ(u.status, "network");
    EXPECT_NE(u.detail.find("Никнейм"), std::string::npos);
  }
  // This covers both calls for all nicks in the loop, and it has to stand before the good nick
  // below sends its request.
  EXPECT_TRUE(op.requests().empty());
  // Cyrillic is no control character.
  EXPECT_TRUE(publish(Reply::text("{}"), "", "Стив").ok);
}

TEST_F(Editor, NoReplyIsNetwork) {
  Reply hang;
  hang.never_answer = true;
  op.route(kApi, "/api/news/publish", hang);
  news::EditorTimeouts t;
  // Only the publish limit is shortened. The call is made directly because the publish() helper
  // has no parameter for timeouts.
  t.publish = 800ms;
  auto r = news::publish_news_v6("", "Steve", {}, t);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, "network");
  EXPECT_FALSE(r.detail.empty());
}

TEST_F(Editor, EditorCheck) {
  struct Case {
    Reply reply;
    bool editor;
  };
  // Only the JSON value `true` makes an editor; the text "true" and the number 1 don't. The HTTP
  // status plays no part, as the 500 case shows.
  const std::vector<Case> cases = {
      {json_reply(200, R"({"editor":true})"), true},
      {json_reply(500, R"({"editor":true,"x":1})"), true},
      {json_reply(200, R"({"editor":"true"})"), false},
      {json_reply(200, R"({"editor":1})"), false},
      {json_reply(200, R"({"editor":false})"), false},
      {json_reply(200, "true"), false},
      {Reply::text("not json"), false},
      {Reply::text("{}", 404), false},
  };
  for (const auto& c : cases) {
    op.route(kGate, "/api/v1/news/editor", c.reply);
    EXPECT_EQ(news::is_news_editor(), c.editor) << c.reply.body;
  }
  auto seen = op.requests(kGate, "/api/v1/news/editor");
  // One request per case means that the answer isn't remembered between calls. It is checked
  // before the hanging call below, which could add another.
  ASSERT_EQ(seen.size(), cases.size());
  EXPECT_EQ(seen[0].method, "GET");
  // The id travels in the address itself, so a log line with the full address would fail the check
  // in TearDown.
  EXPECT_EQ(seen[0].query, "hwid=" + hwid);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_TRUE(signed_right(seen[0]));

  Reply hang;
  hang.never_answer = true;
  op.route(kGate, "/api/v1/news/editor", hang);
  news::EditorTimeouts t;
  t.editor_check = 800ms;
  // No answer in time counts as not being an editor.
  EXPECT_FALSE(news::is_news_editor(t));
}

TEST_F(Editor, RealTimeTheEditorCheckIsCutAtTwelveSeconds) {
  Reply hang;
  hang.never_answer = true;
  op.route(kGate, "/api/v1/news/editor", hang);
  const auto start = Clock::now();
  // The call is made without timeouts so that the built-in limit applies, which makes this test
  // take twelve real seconds.
  EXPECT_FALSE(news::is_news_editor());
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  // The lower bound allows 0.1 s of timer slack, and the upper one leaves 4 s for a busy machine.
  EXPECT_GE(took, 11.9);
  EXPECT_LT(took, 16.0);
}

}  // namespace
