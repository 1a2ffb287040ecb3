/*
 * Checks how the launcher decides whether to hand the game's JVM the IPv4 option. A mode text is
 * parsed into Auto, Force or Dual, the environment value takes precedence over the remote one, and
 * only Auto consults the route check. The decision table injects a counting fake for that check,
 * while the last test uses the machine's real one.
 */
#include "minecraft/net_stack.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_home.hpp"

namespace brevanto::minecraft::net_stack {
namespace {

using test::ScopedEnv;

TEST(Ipv4Mode, WordsOfTheModeText) {
  struct Case {
    const char* text;
    Ipv4Mode mode;
  };
  // Surrounding white space, the no-break space included, and letter case are ignored. Unknown
  // words such as "2" fall back to Auto, and so does the spelling with the ff ligature, which is
  // not folded to plain letters.
  for (auto c : {Case{"", Ipv4Mode::Auto}, Case{"auto", Ipv4Mode::Auto}, Case{"2", Ipv4Mode::Auto},
                 Case{" \t TRUE \u00a0", Ipv4Mode::Force}, Case{"1", Ipv4Mode::Force},
                 Case{"On", Ipv4Mode::Force}, Case{"yes", Ipv4Mode::Force},
                 Case{"force", Ipv4Mode::Force}, Case{"Dual", Ipv4Mode::Dual},
                 Case{"0", Ipv4Mode::Dual}, Case{"no", Ipv4Mode::Dual}, Case{"OFF", Ipv4Mode::Dual},
                 Case{"false", Ipv4Mode::Dual}, Case{"ﬀorce", Ipv4Mode::Auto}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_ipv4_mode(c.text), c.mode);
  }
}

TEST(Ipv4Mode, TheEnvironmentWinsWhenItIsNotBlank) {
  const std::optional<std::string> option{std::string(kIpv4Option)};
  int probes = 0;
  // Builds a route check with a fixed answer that counts its calls, so a row can prove that the
  // check was skipped and not merely ignored.
  auto route = [&](bool answer) {
    return [&probes, answer] {
      ++probes;
      return answer;
    };
  };
  struct Case {
    std::optional<std::string> env;
    const char* remote;
    bool route;
    std::optional<std::string> expected;
    int probes;
  };
  const Case cases[] = {
      {std::nullopt, "", true, option, 1},  // Auto: the route decides
      {std::nullopt, "", false, std::nullopt, 1},
      {std::nullopt, "force", false, option, 0},  // Force: no route check
      {std::nullopt, "dual", true, std::nullopt, 0},
      {"   ", "force", false, option, 0},  // a blank value is not taken
      {"off", "force", true, std::nullopt, 0},
      {" TRUE ", "dual", false, option, 0},
      {"auto", "force", false, std::nullopt, 1},
      {"\xff", "force", false, option, 0},  // not valid text: the remote mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.env ? *c.env : "<unset>") << " / " << c.remote);
    ScopedEnv env(kIpv4Env, c.env);
    // All rows share one counter, so it restarts here; otherwise the expected counts would add up.
    probes = 0;
    EXPECT_EQ(ipv4_jvm_option(c.remote, route(c.route)), c.expected);
    EXPECT_EQ(probes, c.probes);
  }
}

TEST(Ipv4Mode, LocalAddressesThatCarryNoRoute) {
  // The address is a number with the first octet in the highest byte: 0x7F000001 is 127.0.0.1.
  // Passing network byte order on a little-endian machine would test the wrong octet.
  EXPECT_FALSE(usable_ipv4_address(0));            // 0.0.0.0
  EXPECT_FALSE(usable_ipv4_address(0xFFFFFFFFu));  // 255.255.255.255
  EXPECT_FALSE(usable_ipv4_address(0x7F000001u));  // 127.0.0.1
  EXPECT_FALSE(usable_ipv4_address(0x7F0A0B0Cu));  // 127.10.11.12
  // Private ranges count as usable, since a machine behind a router has only such an address.
  EXPECT_TRUE(usable_ipv4_address(0xC0A80102u));   // 192.168.1.2
  EXPECT_TRUE(usable_ipv4_address(0x0A000001u));   // 10.0.0.1
}

TEST(Ipv4Mode, TheRealRouteCheckNeverFails) {
  // The machine may or may not have a route: only the outcome's shape is
  // fixed, and the real check agrees with the automatic mode's answer.
  ScopedEnv env(kIpv4Env, std::nullopt);
  const bool route = has_ipv4_route();
  EXPECT_EQ(ipv4_jvm_option("auto").has_value(), route);
}

}  // namespace
}  // namespace brevanto::minecraft::net_stack
