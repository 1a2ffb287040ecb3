/*
 * Runs the HTTP client against a local test server and checks what it returns, refuses, reports as
 * an error and reuses. A test registers replies by host and path on an Operator, sends requests to
 * addresses built by Operator::url, and then reads back what the server saw. Connections are
 * steered by the BREVANTO_TEST_CONNECT_TO environment variable, so a test that changes it must
 * restore it. Clients with equal options share connections, which is why tests that need a new
 * connection change an option. The last tests decode text and name status codes without a server.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/connect_proxy.hpp"
#include "support/operator.hpp"

using namespace std::chrono_literals;
using namespace std::string_literals;
using brevanto::http::Client;
using brevanto::http::ClientOptions;
using brevanto::http::ErrorKind;
using brevanto::http::Request;
using brevanto::test::ConnectProxy;
using brevanto::test::Operator;
using brevanto::test::Reply;

namespace {

constexpr std::string_view kHost = "dl.brevanto.test";

Client make_client(ClientOptions o = {}) {
  auto c = Client::build(std::move(o));
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// The steady clock is not moved by changes to the system time, so the time limits below hold.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class HttpTest : public ::testing::Test {
 protected:
  // The framework makes a new fixture for each test, so routes and recorded requests do not carry
  // over.
  Operator op;
};

TEST_F(HttpTest, GetsBodyHeadersAndFinalAddress) {
  Reply r = Reply::text("hello");
  r.headers = {{"X-Extra", "1"}};
  op.route(kHost, "/a", Reply::redirect("/b?x=1"));
  op.route(kHost, "/b", r);
  ClientOptions o;
  o.user_agent = "Brevanto Launcher";
  o.default_headers = {{"Accept", "application/json"}};
  auto client = make_client(o);
  Request req;
  req.url = Operator::url(kHost, "/a");
  // The same name as a default header of the client: the request's value must replace it, not be
  // sent beside it.
  req.headers = {{"Accept", "text/plain"}};
  auto res = client.send(req);
  ASSERT_TRUE(res.ok()) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  // The server sent X-Extra, so the lookup ignores case.
  EXPECT_EQ(res->header("x-extra").value_or(""), "1");
  // The redirect gave only a path and a query; the client must resolve them against the first
  // address and report the full result.
  EXPECT_EQ(res->url, Operator::url(kHost, "/b?x=1"));
  auto seen = op.requests(kHost, "/b");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].header("user-agent").value_or(""), "Brevanto Launcher");
  // Looking up the value alone would not reveal a second Accept header, so the count is checked as
  // well.
  EXPECT_EQ(seen[0].count("accept"), 1u);
  EXPECT_EQ(seen[0].header("accept").value_or(""), "text/plain");
}

TEST_F(HttpTest, PostsBodyAndTurnsToGetOnSeeOther) {
  // Answers 400 to anything but a POST, so a wrong first method shows up in the final body as bad.
  op.route(kHost, "/post", [](const brevanto::test::Seen& s) {
    return s.method == "POST" ? Reply::redirect("/done", 303) : Reply::text("bad", 400);
  });
  op.route(kHost, "/done", Reply::text("ok"));
  auto client = make_client();
  Request req;
  req.method = brevanto::http::Method::Post;
  req.url = Operator::url(kHost, "/post");
  req.body = R"({"a":1})";
  req.headers = {{"Content-Type", "application/json"}};
  auto res = client.send(req);
  ASSERT_TRUE(res.ok()) << res.error().text;
  EXPECT_EQ(res->body, "ok");
  EXPECT_EQ(op.requests(kHost, "/post").at(0).body, R"({"a":1})");
  auto done = op.requests(kHost, "/done").at(0);
  // After a 303 the next request is a GET, and the JSON body must not travel with it.
  EXPECT_EQ(done.method, "GET");
  EXPECT_TRUE(done.body.empty());
}

TEST_F(HttpTest, RefusesPlainHttpAndRedirectsToIt) {
  op.route(kHost, "/plain", Reply::text("plain"));
  op.route(kHost, "/to-http", Reply::redirect(Operator::http_url(kHost, "/plain")));
  auto client = make_client();

  auto direct = client.get(Operator::http_url(kHost, "/plain"));
  ASSERT_FALSE(direct.ok());
  // A refused scheme is of kind Other, so callers do not mistake it for a failed connection.
  EXPECT_EQ(direct.error().kind, ErrorKind::Other);

  auto redirected = client.get(Operator::url(kHost, "/to-http"));
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error().kind, ErrorKind::Other);
  EXPECT_NE(redirected.error().text.find("http://"), std::string::npos);

  EXPECT_EQ(op.count(kHost, "/to-http"), 1u);
  // The server also listens for plain HTTP, so a request that slipped through would be recorded
  // with tls false.
  for (const auto& s : op.requests()) EXPECT_TRUE(s.tls) << s.path;
}

TEST_F(HttpTest, FollowsTenRedirectsButNotEleven) {
  // Routes 0 to 10 each lead to the next. Starting at /hop/1 takes ten redirects to reach 11,
  // starting at /hop/0 takes eleven.
  for (int i = 0; i < 11; ++i) {
    op.route(kHost, "/hop/" + std::to_string(i), Reply::redirect("/hop/" + std::to_string(i + 1)));
  }
  op.route(kHost, "/hop/11", Reply::text("end"));
  auto client = make_client();
  auto ten = client.get(Operator::url(kHost, "/hop/1"));
  ASSERT_TRUE(ten.ok()) << ten.error().text;
  EXPECT_EQ(ten->body, "end");
  auto eleven = client.get(Operator::url(kHost, "/hop/0"));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, ErrorKind::Other);
}

TEST_F(HttpTest, ClassifiesTimeoutsDeadlineAndConnectionFailure) {
  Reply slow = Reply::text("late");
  // Well above the 300 ms limits and the 2 s bounds used below, so a call that ends in time must
  // have given up before the answer came.
  slow.delay = 3s;
  op.route(kHost, "/slow", slow);

  {  // The client's total time-out.
    ClientOptions o;
    o.total_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto res = make_client(o).get(Operator::url(kHost, "/slow"));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::Timeout);
    EXPECT_TRUE(res.error().is_timeout());
    EXPECT_FALSE(res.error().text.empty());
    EXPECT_LT(seconds_since(start), 2.0);
  }
  {  // The total time-out cuts a body that keeps flowing. It leaves room
     // for the TLS handshake on a busy machine: the body must start first.
    Reply endless;
    endless.endless = true;
    op.route(kHost, "/stream", endless);
    ClientOptions o;
    o.total_timeout = 3s;
    Request req;
    req.url = Operator::url(kHost, "/stream");
    std::size_t got = 0;
    // Counts what arrives and returns true to keep the transfer going.
    req.sink = [&](std::string_view chunk) {
      got += chunk.size();
      return true;
    };
    auto res = make_client(o).send(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::Timeout);
    // Bytes did arrive, so the limit cut a running body and not a slow connect or a missing head.
    EXPECT_GT(got, 0u);
  }
  {  // A request's own time-out replaces the client's.
    ClientOptions o;
    // Far too long to end this call: the server answers after 3 s, so only the request's own 300
    // ms can cause the time-out.
    o.total_timeout = 60s;
    Request req;
    req.url = Operator::url(kHost, "/slow");
    req.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto res = make_client(o).send(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::Timeout);
    EXPECT_LT(seconds_since(start), 2.0);
  }
  {  // The caller's deadline.
    Request req;
    req.url = Operator::url(kHost, "/slow");
    req.deadline = std::chrono::steady_clock::now() + 300ms;
    auto start = std::chrono::steady_clock::now();
    auto res = make_client().send(req);
    ASSERT_FALSE(res.ok());
    // The deadline has a kind of its own, although is_timeout is true for it as for an ordinary
    // time-out.
    EXPECT_EQ(res.error().kind, ErrorKind::Deadline);
    EXPECT_TRUE(res.error().is_timeout());
    EXPECT_LT(seconds_since(start), 2.0);
  }
  {  // Nothing listens: a connection failure.
    // Binding to port 0 lets the system choose a free port, and getsockname reads it back. The
    // socket is then closed without ever listening, so a connection to that port is refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(s);
    ::setenv("BREVANTO_TEST_CONNECT_TO", ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(),
             1);
    auto res = make_client().get(Operator::url(kHost, "/slow"));
    ::setenv("BREVANTO_TEST_CONNECT_TO", ("127.0.0.1:" + std::to_string(op.port())).c_str(), 1);
    // Checked only after the variable points at the operator again: a failed ASSERT leaves the
    // test at once and later tests would be misdirected.
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::Connect);
    EXPECT_TRUE(res.error().is_connect());
  }
}

TEST_F(HttpTest, CertificateMustNameTheHost) {
  // The test certificate covers the test domains only; TLS still checks
  // the name although every connection lands on the loopback operator.
  op.route("evil.example", "/x", Reply::text("no"));
  auto res = make_client().get(Operator::url("evil.example", "/x"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Connect);
  // The name check fails during the handshake, before any request is sent, so the server has seen
  // none.
  EXPECT_EQ(op.count("evil.example", "/x"), 0u);
}

TEST_F(HttpTest, CapsBodiesInMemoryAndReportsBrokenTransfers) {
  Reply endless;
  endless.endless = true;
  op.route(kHost, "/endless", endless);
  Reply cut = Reply::text(std::string(100000, 'a'));
  // The connection is dropped after 1000 of the 100000 bytes announced.
  cut.drop_after = 1000;
  op.route(kHost, "/cut", cut);
  auto client = make_client();

  Request req;
  req.url = Operator::url(kHost, "/endless");
  // 1 MiB. The body has no end, so only this cap can stop the transfer.
  req.max_body = 1 << 20;
  auto res = client.send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Other);
  // The head had arrived before the failure, so the error still carries its status; the broken
  // transfer below keeps it too.
  EXPECT_EQ(res.error().status, 200);

  auto broken = client.get(Operator::url(kHost, "/cut"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().status, 200);
}

TEST_F(HttpTest, StreamsRangesAndKeepsErrorBodiesInMemory) {
  std::string data;
  // The letters repeat every 26 bytes, so a range that starts one byte off does not match. Offset
  // 1000 holds m, as 1000 % 26 is 12.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  op.route(kHost, "/file", Reply::text(data));
  auto client = make_client();

  std::string got;
  int chunks = 0;
  long head_status = 0;
  Request req;
  req.url = Operator::url(kHost, "/file");
  // Both ends are included: 250999 - 1000 + 1 makes the 250000 bytes expected below.
  req.range = brevanto::http::Range{1000, 250999};
  req.on_head = [&](long status, const brevanto::http::Headers&) {
    head_status = status;
    return true;
  };
  req.sink = [&](std::string_view chunk) {
    got.append(chunk);
    ++chunks;
    return true;
  };
  auto res = client.send(req);
  ASSERT_TRUE(res.ok()) << res.error().text;
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(head_status, 206);
  // What went to the sink is not kept a second time in the response.
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(got, data.substr(1000, 250000));
  EXPECT_GE(chunks, 1);
  EXPECT_EQ(op.requests(kHost, "/file").at(0).header("range").value_or(""), "bytes=1000-250999");

  // A sink that stops ends the transfer.
  Request stop = req;
  stop.range.reset();
  stop.sink = [](std::string_view) { return false; };
  EXPECT_FALSE(client.send(stop).ok());

  // A 404 page is not streamed into the caller's file.
  Request missing = req;
  missing.range.reset();
  missing.url = Operator::url(kHost, "/missing");
  // The copied sink still appends to this string, so it must be empty for the check below to mean
  // anything.
  got.clear();
  auto nf = client.send(missing);
  // An HTTP error status is still an answer: the result is ok and the caller has to look at the
  // status.
  ASSERT_TRUE(nf.ok());
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, "not found");
  EXPECT_TRUE(got.empty());
}

TEST_F(HttpTest, FetchAllRunsTogetherAndClonesShareConnections) {
  // Each answer waits until all four requests have arrived: one after
  // another, each would wait out the cap alone.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> together{0};
  for (int i = 0; i < 4; ++i) {
    op.route(kHost, "/p" + std::to_string(i), [&, i](const brevanto::test::Seen&) {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      // Adds one only if all four requests arrived within the 20 s; sent one after another, the
      // first would wait that out alone.
      if (cv.wait_for(lock, 20s, [&] { return arrived >= 4; })) ++together;
      return Reply::text("r" + std::to_string(i));
    });
  }
  auto client = make_client();
  std::vector<Request> reqs;
  for (int i = 0; i < 4; ++i) {
    Request r;
    r.url = Operator::url(kHost, "/p" + std::to_string(i));
    reqs.push_back(r);
  }
  auto out = client.fetch_all(reqs);
  // Must be read before the threads below ask for the same routes. By then arrived is already 4,
  // so those handlers pass at once and raise the counter further.
  EXPECT_EQ(together.load(), 4);  // all four were in flight at once
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(out[i].ok()) << out[i].error().text;
    // Results stand in the order of the requests, whichever finishes first.
    EXPECT_EQ(out[i]->body, "r" + std::to_string(i));
  }

  // One client from several threads at once.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      // Six threads over four routes, so /p0 and /p1 are each asked for twice.
      if (auto r = client.get(Operator::url(kHost, "/p" + std::to_string(i % 4))); r.ok()) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);

  op.route(kHost, "/q", Reply::text("q"));
  Client clone = client;
  // These requests run one after another, so the connection is free again before the next client
  // asks for it.
  ASSERT_TRUE(client.get(Operator::url(kHost, "/q")).ok());
  ASSERT_TRUE(clone.get(Operator::url(kHost, "/q")).ok());
  ASSERT_TRUE(make_client().get(Operator::url(kHost, "/q")).ok());
  ClientOptions other;
  other.user_agent = "another profile";
  ASSERT_TRUE(make_client(other).get(Operator::url(kHost, "/q")).ok());
  auto seen = op.requests(kHost, "/q");
  ASSERT_EQ(seen.size(), 4u);
  // The remote port is the client's end of the connection, so equal ports mean that one connection
  // was reused.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);  // one pool
  EXPECT_EQ(seen[0].remote_port, seen[2].remote_port);  // a new client of the same options
  EXPECT_NE(seen[0].remote_port, seen[3].remote_port);  // other options, another pool
}

TEST(HttpPool, PollsThroughClientsBuiltAnewReuseOneConnection) {
  // A server that keeps idle connections open as production servers do.
  Operator op(60s, 1000);
  // As a poll does: each round builds its client, asks once and drops it.
  op.route(kHost, "/status", Reply::text("online"));
  ClientOptions o;
  o.user_agent = "poll profile";
  o.connect_timeout = 5s;
  o.total_timeout = 30s;
  o.access_header = true;
  for (int round = 0; round < 5; ++round) {
    auto r = make_client(o).get(Operator::url(kHost, "/status"));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->body, "online");
  }
  auto seen = op.requests(kHost, "/status");
  ASSERT_EQ(seen.size(), 5u);
  std::set<int> connections;
  for (const auto& s : seen) connections.insert(s.remote_port);
  // Five polls and one distinct port: dropping a client must not close the connection it used.
  EXPECT_EQ(connections.size(), 1u) << "each poll opened a connection (and a TLS handshake)";

  // The reused connection keeps every rule of a fresh one: a redirect to
  // plain http is refused, a body past the cap fails.
  op.route(kHost, "/away", Reply::redirect(Operator::http_url(kHost, "/status")));
  auto away = make_client(o).get(Operator::url(kHost, "/away"));
  ASSERT_FALSE(away.ok());
  EXPECT_NE(away.error().text.find("https"), std::string::npos) << away.error().text;
  op.route(kHost, "/big", Reply::text(std::string(4096, 'x')));
  Request big;
  big.url = Operator::url(kHost, "/big");
  big.max_body = 1024;
  EXPECT_FALSE(make_client(o).send(big).ok());
  // The redirect is refused after its answer has been read, so the connection stays usable: /big,
  // asked afterwards, arrives on the same port.
  EXPECT_EQ(op.requests(kHost, "/away").front().remote_port, *connections.begin());
  EXPECT_EQ(op.requests(kHost, "/big").front().remote_port, *connections.begin());

  // A client of its own pool (a reachability probe) connects anew each time.
  ClientOptions own = o;
  own.own_pool = true;
  ASSERT_TRUE(make_client(own).get(Operator::url(kHost, "/status")).ok());
  ASSERT_TRUE(make_client(own).get(Operator::url(kHost, "/status")).ok());
  seen = op.requests(kHost, "/status");
  // Five polls and the two requests just made, which are therefore entries 5 and 6.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_NE(seen[5].remote_port, *connections.begin());
  EXPECT_NE(seen[6].remote_port, *connections.begin());
  // Equal options do not help here: even two clients with their own pools do not share with each
  // other.
  EXPECT_NE(seen[5].remote_port, seen[6].remote_port);
}

TEST_F(HttpTest, DecodesTextByDeclaredCharset) {
  Reply r;
  r.body = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in windows-1251
  r.content_type = "text/plain; charset=windows-1251";
  op.route(kHost, "/cp1251", r);
  auto res = make_client().get(Operator::url(kHost, "/cp1251"));
  ASSERT_TRUE(res.ok()) << res.error().text;
  // text() converts to UTF-8 by the charset in the header.
  EXPECT_EQ(res->text().value_or(""), "Привет");
}

// The tunnel's "200 Connection established" is the proxy's, not the
// server's: neither the response nor a failure after it may take it.
TEST_F(HttpTest, ThroughAProxyOnlyTheServerAnswers) {
  ConnectProxy proxy;
  // A status other than 200 keeps the server's answer distinct from the proxy's reply to the
  // tunnel request.
  Reply missing = Reply::text("gone", 404);
  missing.headers = {{"X-From", "server"}};
  op.route(kHost, "/missing", missing);
  auto client = make_client();
  std::vector<long> heads;
  Request req;
  req.url = Operator::url(kHost, "/missing");
  req.on_head = [&](long status, const brevanto::http::Headers&) {
    heads.push_back(status);
    return true;
  };
  auto res = client.send(req);
  ASSERT_TRUE(res.ok()) << res.error().text;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "gone");
  EXPECT_EQ(res->header("x-from").value_or(""), "server");
  EXPECT_FALSE(res->header("proxy-agent"));
  // Exactly one head: the proxy's 200 must not reach the callback, or a caller would take it for
  // the start of the download.
  EXPECT_EQ(heads, std::vector<long>{404});
  ASSERT_EQ(proxy.targets().size(), 1u);  // it did go through the proxy

  // The tunnel is established, but what answers at its end speaks no TLS
  // (a client of other options: the first one's would reuse its tunnel).
  proxy.tunnel_to(op.http_port());
  // The same request is sent again and its callback still appends to this list.
  heads.clear();
  ClientOptions other;
  other.user_agent = "through a new tunnel";
  auto failed = make_client(other).send(req);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ErrorKind::Connect) << failed.error().text;
  // Zero means that no server answered, even though the proxy had reported 200 for the tunnel.
  EXPECT_EQ(failed.error().status, 0);
  EXPECT_TRUE(heads.empty());
  // A second tunnel was opened, so the failure happened at its far end and not on the connection
  // of the first client.
  EXPECT_EQ(proxy.targets().size(), 2u);
}

TEST(ResponseText, DecodedTextCountsAgainstTheBodyCap) {
  brevanto::http::Response r;
  r.headers = {{"Content-Type", "text/plain; charset=windows-1251"}};
  r.body = std::string(1000, '\xe0');  // "а" a thousand times: two bytes each in UTF-8
  // The 1000 raw bytes fit, but the 2000 bytes they become in UTF-8 do not: it is the decoded
  // length that counts.
  r.max_body = 1500;
  auto over = r.text();
  ASSERT_FALSE(over);
  // Searching from position 0 only makes this a test of how the text begins.
  EXPECT_EQ(over.error().rfind("Ответ больше", 0), 0u) << over.error();
  r.max_body = 2000;
  auto fits = r.text();
  // A length equal to the cap is accepted.
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 2000u);
}

// Works on std::string, so a piece that contains a zero byte keeps its full length.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DecodeText, CapTable) {
  struct Case {
    std::string body, content_type;
    std::size_t cap;
    bool fits;
  };
  // Most encodings come in pairs, one byte short of the decoded size and exactly at it. In the
  // UTF-16 rows the byte order mark adds nothing: 100 characters of 3 bytes make 300. The
  // windows-1251 row fits as input, 300000 bytes, but not as the 600000 it decodes to.
  const Case cases[] = {
      {std::string(100, '\xe9'), "text/plain; charset=iso-8859-1", 199, false},  // é: 2 bytes
      {std::string(100, '\xe9'), "text/plain; charset=iso-8859-1", 200, true},
      {std::string(100, '\xff'), "text/plain", 299, false},  // each bad byte: U+FFFD, 3 bytes
      {std::string(100, '\xff'), "text/plain", 300, true},
      {"\xFF\xFE" + repeat("\x00\x4E"s, 100), "", 299, false},  // UTF-16 "一": 2 bytes, then 3
      {"\xFF\xFE" + repeat("\x00\x4E"s, 100), "", 300, true},
      {std::string(300000, '\xe0'), "text/plain; charset=windows-1251", 400000, false},
      {"plain", "", 5, true},
      {"", "", 0, true},
  };
  for (const auto& c : cases) {
    auto got = brevanto::http::decode_text(c.body, c.content_type, c.cap);
    EXPECT_EQ(got.has_value(), c.fits) << c.content_type << " / " << c.cap;
    if (got) {
      // A text that fits must equal the result without a cap: the cap may refuse but not shorten.
      EXPECT_EQ(*got, brevanto::http::decode_text(c.body, c.content_type));
    }
  }
}

TEST(DecodeText, Table) {
  struct Case {
    std::string body, content_type, want;
  };
  // A byte order mark outranks the declared charset and is removed. Charset names may be quoted
  // and in either case, and an unknown one falls back to UTF-8. A sequence cut off at the end
  // gives one replacement character, an encoded surrogate one for each of its three bytes. The
  // literal around FF is split because a following b would be read as part of the hex escape.
  const Case cases[] = {
      {"plain", "", "plain"},
      {"\xEF\xBB\xBF{\"a\":1}", "application/json", "{\"a\":1}"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=windows-1251", "text"},  // the mark wins
      {"a\xFF"
       "b",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "text/plain; charset=utf-8", "\xEF\xBF\xBD"},     // cut off
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},
      {"\xcf\xf0\xe8", "text/plain;charset=\"CP1251\"", "При"},
      {"caf\xe9", "text/html; charset=ISO-8859-1", "café"},
      {"\xFF\xFEh\0i\0"s, "text/plain", "hi"},
      {"\xFE\xFF\0h\0i"s, "", "hi"},
      {"ok\xC3\xA9", "text/plain; charset=no-such-charset", "ok\xC3\xA9"},
      {"x", "text/plain; charset=utf-8//ignore", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brevanto::http::decode_text(c.body, c.content_type), c.want)
        << c.content_type << " / " << c.body;
  }
}

TEST(StatusText, StandardPhrases) {
  EXPECT_EQ(brevanto::http::status_text(304), "304 Not Modified");
  EXPECT_EQ(brevanto::http::status_text(500), "500 Internal Server Error");
  // A code without a standard phrase still gets a text, with the number first as usual.
  EXPECT_EQ(brevanto::http::status_text(599), "599 <unknown status code>");
}

}  // namespace
