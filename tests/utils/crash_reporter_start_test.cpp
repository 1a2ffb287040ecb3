/*
 * Runs the start-up report and watches it from two sides: the log lines of its target and the
 * posts that reach the receiver. The call blocks for its pause, announces it in the log
 * beforehand, and sends the record afterwards unless the stop token ends the wait. The failure
 * state is zeroed first, since a pause left by another test would drop the record.
 */
#include "utils/crash_reporter_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "launcher/tuning.hpp"
#include "support/operator.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"

using namespace std::chrono_literals;
namespace blog = brevanto::log;
namespace clh = brevanto::utils::crash_log_handler;
using Clock = std::chrono::steady_clock;

namespace {

class StartupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    clh::CONSECUTIVE_FAILURES = 0;
    clh::SUPPRESSED_UNTIL = 0;
    blog::set_filter({{"", blog::Level::Debug}});
    // The capture writes to members of this fixture, so TearDown must remove it before they are
    // destroyed.
    blog::set_capture([this](blog::Level, std::string_view target, std::string_view message) {
      if (target != "Brevanto::utils::crash_log_handler") return;
      std::lock_guard lock(mu_);
      lines_.emplace_back(message);
    });
  }
  void TearDown() override {
    blog::set_capture({});
    blog::set_filter({});
  }
  std::vector<std::string> lines() {
    // Flushing comes before locking: the capture takes the same mutex, so flushing while holding
    // it could deadlock.
    blog::flush();
    std::lock_guard lock(mu_);
    return lines_;
  }

  brevanto::test::TempHome home_;
  brevanto::test::Operator op_;
  brevanto::test::TelemetryReceiver receiver_{op_};
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace

TEST_F(StartupReport, WaitsItsPauseThenSendsTheRecord) {
  // The receiver answers: the post gets room for a TLS handshake on a busy machine.
  clh::SenderOptions sender;
  sender.timeout = 30s;
  auto start = Clock::now();
  clh::init_crash_reporter("Steve", 200ms, std::stop_source().get_token(), sender);
  EXPECT_GE(Clock::now() - start, 200ms);
  auto got = lines();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "[Telemetry] Отчёт о запуске через 200 мс");
  auto payloads = receiver_.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].rfind(R"({"text":"e1|Steve|)", 0), 0u) << payloads[0];
}

TEST_F(StartupReport, AStopRequestEndsThePauseAndNothingFollows) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  // The stop arrives after about 50 ms of a 60 s pause, so returning within 10 s proves that the
  // wait was interrupted.
  clh::init_crash_reporter("Steve", 60s, stop.get_token());
  stopper.join();
  EXPECT_LT(Clock::now() - start, 10s);
  // The one line is the announcement made before the pause.
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(receiver_.posts(), 0u);
}

TEST_F(StartupReport, RealTimePauseIsThreeSeconds) {
  auto start = Clock::now();
  clh::init_crash_reporter("Steve");
  auto took = Clock::now() - start;
  auto got = lines();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "[Telemetry] Отчёт о запуске через 3000 мс");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(receiver_.posts(), 1u);
}
