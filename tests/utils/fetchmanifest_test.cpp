/*
 * Pins down which addresses count as the operator's API and what each HTTP client reveals to the
 * servers it talks to. A table runs the address check over odd spellings, lookalike hosts and
 * malformed URLs. The fixture tests then send requests through the two clients and inspect the
 * headers the test operator recorded for each hop. The access token is expected on the API and
 * gate hosts from the API client, and nowhere else.
 */
#include "utils/fetchmanifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/deployment.hpp"
#include "support/operator.hpp"

namespace fm = brevanto::utils::fetchmanifest;
namespace dep = brevanto::deployment;
using brevanto::test::Operator;
using brevanto::test::Reply;

namespace {

TEST(IsApiUrl, Table) {
  const std::string api(dep::kApiHost), gate(dep::kGateHost);
  std::string upper_api;
  for (char c : api) upper_api.push_back(static_cast<char>(std::toupper(c)));
  struct Case {
    std::string address;
    bool want;
  };
  // Host names are compared without regard to case and must match whole: a prefix, a suffix or a
  // trailing dot makes another host. The row with %2E rebuilds the API host with its first label
  // replaced by "api", so its expected value is true just when the real host begins that way.
  // Hosts with non-ASCII bytes are refused, not folded into similar letters.
  const Case cases[] = {
      {"https://" + api + "/api/news/publish", true},
      {"https://" + gate + "/api/v1/session", true},
      {"https://" + api, true},
      {"https://" + api + ":8443/x", true},
      {"https://user:pass@" + api + "/x", false},  // user information is refused
      {"https://" + upper_api + "/x", true},
      {"HTTPS://" + api + "/x", true},
      {"  https://" + api + "/x\n", false},  // the request would not trim either
      {"https://" + api + "?q=1#f", true},
      {"https:" + api + "/x", false},  // read as libcurl reads it, not as browsers do
      {"https:\\\\" + api + "/x", false},
      {"https://api%2E" + api.substr(api.find('.') + 1) + "/x", api.rfind("api.", 0) == 0},
      {"https://" + api + "\\@evil.test/x", false},  // libcurl connects to evil.test
      {"https://" + api + "%5C@evil.test/x", false},
      {"https://" + api + "/x\\y", true},  // a backslash in the path
      {"https://evil.test\\@" + api + "/x", false},
      {"https://evil.test#@" + api, false},
      {"https://" + api + "@evil.test/x", false},
      {"http://" + api + "/x", false},
      {"wss://" + api + "/x", false},
      {"https://x." + api + "/x", false},
      {"https://" + api + ".evil.test/x", false},
      {"https://" + api + "./x", false},
      {"https://evil" + api + "/x", false},
      {"https://" + api + ":99999/x", false},
      {"https://" + api + ":80a/x", false},
      {"https://127.0.0.1/x", false},
      {"https://2130706433/x", false},
      {"https://[::1]/x", false},
      {"https://0x7f.1/x", false},
      {"https://", false},
      {"https:///", false},
      {"not a url", false},
      {"", false},
      {"//" + api + "/x", false},
      {"https://a\xC3\xA0" + api + "/x", false},
      {"https://" + api.substr(0, 1) + "\xEF\xBD\x90" + api.substr(2) + "/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm::is_api_url(c.address), c.want) << c.address;
  }
}

class Profiles : public ::testing::Test {
 protected:
  // Each test gets a new fixture object, so its record of requests starts empty.
  Operator op;
};

TEST_F(Profiles, ApiClientSendsOneAccessHeaderOnlyToOperatorHosts) {
  const std::string api(dep::kApiHost), gate(dep::kGateHost), dl(dep::kDownloadHost);
  op.route(api, "/plain", Reply::text("ok"));
  op.route(api, "/to-gate", Reply::redirect(Operator::url(gate, "/landing")));
  op.route(gate, "/landing", Reply::text("gate"));
  // This chain leaves the operator's API and returns: API, download host, then /plain on the API.
  // The header has to disappear for the middle hop and come back for the last.
  op.route(api, "/away", Reply::redirect(Operator::url(dl, "/landing")));
  op.route(dl, "/landing", Reply::redirect(Operator::url(api, "/plain")));

  auto client = fm::build_api_client();
  ASSERT_TRUE(client.ok()) << client.error();
  brevanto::http::Request req;
  req.url = Operator::url(api, "/plain");
  req.headers = {{"X-Launcher-Auth", "caller-made"}};  // never the caller's own
  ASSERT_TRUE(client->send(req).ok());
  ASSERT_TRUE(client->get(Operator::url(api, "/to-gate")).ok());
  ASSERT_TRUE(client->get(Operator::url(api, "/away")).ok());
  ASSERT_TRUE(client->get(Operator::url(dl, "/landing")).ok());

  const std::string token(dep::kAccessToken);
  // Redirect hops are recorded as requests of their own. The four calls make 1 + 2 + 3 + 2 = 8 of
  // them, and the header rule is checked on each.
  for (const auto& s : op.requests()) {
    SCOPED_TRACE(s.host + s.path);
    EXPECT_EQ(s.header("user-agent").value_or(""),
              "Brevanto Launcher/" + std::string(dep::kVersion));
    if (s.host == api || s.host == gate) {
      // The count matters as well as the value: adding the token beside the caller's header would
      // send two.
      EXPECT_EQ(s.count("x-launcher-auth"), 1u);
      EXPECT_EQ(s.header("x-launcher-auth").value_or(""), token);
    } else {
      EXPECT_EQ(s.count("x-launcher-auth"), 0u);
    }
  }
  // Once through /away and once directly. Both runs end at /plain, which with the first request
  // makes three there.
  EXPECT_EQ(op.count(dl, "/landing"), 2u);
  EXPECT_EQ(op.count(api, "/plain"), 3u);  // the redirect back to the API gets it again
}

TEST_F(Profiles, DownloadClientIdentity) {
  const std::string dl(dep::kDownloadHost), api(dep::kApiHost);
  op.route(dl, "/f", Reply::text("f"));
  op.route(api, "/f", Reply::text("f"));
  auto client = fm::build_download_client();
  ASSERT_TRUE(client.ok()) << client.error();
  // The bounds are read from the options, since a test cannot wait them out.
  EXPECT_EQ(client->options().connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(client->options().total_timeout, std::chrono::hours(2));
  ASSERT_TRUE(client->get(Operator::url(dl, "/f")).ok());
  ASSERT_TRUE(client->get(Operator::url(api, "/f")).ok());
  for (const auto& s : op.requests()) {
    EXPECT_EQ(s.header("user-agent").value_or(""), "Brevanto Launcher");
    // The token stays out even for the request to the API host; here the client decides, not the
    // address.
    EXPECT_EQ(s.count("x-launcher-auth"), 0u);
  }
}

}  // namespace
