/*
 * Times the release probe's built-in request limit against a scripted host that never answers, so
 * the test takes about eight seconds.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "support/operator.hpp"
#include "utils/update_probe.hpp"

namespace fm = brevanto::utils::fetchmanifest;
using brevanto::test::Operator;
using brevanto::test::Reply;
using namespace std::chrono_literals;

// One real 8 s request time-out: the host takes the request and never answers.
TEST(ProbeHostsSlow, RealRequestTimeout) {
  Operator op;
  const std::string& api = fm::RELEASE_PROBE_URLS[0];
  Reply silent;
  silent.never_answer = true;
  op.route("api.codehost.test", "/repos/fennowisp-dev/lirenta-launcher-minecraft/releases/latest",
           silent);
  auto start = std::chrono::steady_clock::now();
  // One host and one round make a single attempt, so the measured time is one limit with no pause
  // in it.
  auto r = fm::probe_hosts_rounds({api}, 1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.detail, "api.codehost.test: превышено время ожидания");
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 30s);
}
