#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/http.hpp"
#include "support/operator.hpp"

namespace url = brevanto::url;
using brevanto::test::Operator;
using brevanto::test::Reply;
using namespace std::string_literals;

namespace {

// The forms that make one host look like another, and their plain kin.
TEST(PlainHttpsHost, Table) {
  using H = std::optional<std::string>;
  struct Case {
    std::string address;
    H want;
  } cases[] = {
      {"https://assets.codehost.test/x", "assets.codehost.test"},
      // Browsers end the host at the backslash; libcurl connects to evil.example.
      {"https://assets.codehost.test\\@evil.example/x", std::nullopt},
      {"https://assets.codehost.test%5C@evil.example/x", std::nullopt},
      {"https://assets.codehost.test%2F@evil.example/x", std::nullopt},
      {"https://assets.codehost.test@evil.example/x", std::nullopt},
      {"https://user:pw@assets.codehost.test/x", std::nullopt},
      {"https://:pw@assets.codehost.test/x", std::nullopt},
      {"https://@assets.codehost.test/x", std::nullopt},
      {"https://evil.example\\.assets.codehost.test/x", std::nullopt},
      {"https:\\\\assets.codehost.test/x", std::nullopt},
      // What follows "#" or "?" is no user information: the host is the first.
      {"https://evil.example#@assets.codehost.test/x", "evil.example"},
      {"https://evil.example?@assets.codehost.test/x", "evil.example"},
      // A backslash in the path or query leads nowhere else.
      {"https://assets.codehost.test/x\\@evil.example", "assets.codehost.test"},
      {"https://assets.codehost.test?q=\\", "assets.codehost.test"},
      {"HTTPS://Assets.CodeHost.TEST:8443/x", "assets.codehost.test"},
      {"https://%61ssets.codehost.test/x", "assets.codehost.test"},  // libcurl decodes it
      {"https://0x7f.1/x", "127.0.0.1"},
      {"https://[::1]:8443/x", "[::1]"},
      {"http://assets.codehost.test/x", std::nullopt},
      {" https://assets.codehost.test/x", std::nullopt},  // libcurl trims nothing
      {"https:assets.codehost.test/x", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
      {"https://assets.codehost.test"s + '\0' + ".evil.example/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url::plain_https_host(c.address), c.want) << c.address;
}

TEST(ParseOrigin, MarksUserInformationAndBackslash) {
  auto o = url::parse_origin("https://assets.codehost.test\\@evil.example:8443/x");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->host, "evil.example");
  EXPECT_EQ(o->port, 8443);
  EXPECT_TRUE(o->user_info);
  EXPECT_TRUE(o->backslash);
  EXPECT_EQ(url::parse_origin("https://[::1]/")->kind, url::HostKind::Ipv6);
  EXPECT_EQ(url::parse_origin("https://127.1/")->kind, url::HostKind::Ipv4);
  EXPECT_EQ(url::parse_origin("https://127.1.x/")->kind, url::HostKind::Domain);
}

// The reading a check is decided on is the one the request connects by.
TEST(ParseOrigin, NamesTheHostTheRequestReaches) {
  Operator op;
  op.route("dl.brevanto.test", "/x", Reply::text("reached"));
  const std::string address = "https://assets.codehost.test\\@dl.brevanto.test/x";
  auto client = brevanto::http::Client::build({});
  ASSERT_TRUE(client);
  auto reply = client->get(address);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "reached");
  ASSERT_EQ(op.requests().size(), 1u);
  EXPECT_EQ(op.requests()[0].host, url::parse_origin(address)->host);
}

}  // namespace
