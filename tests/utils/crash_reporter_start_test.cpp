#include "utils/crash_reporter_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"

using namespace std::chrono_literals;
namespace blog = brevanto::log;
namespace clh = brevanto::utils::crash_log_handler;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNotSent =
    "[Telemetry] Отчёт о запуске не отправлен: отправителя ещё нет";

class StartupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    blog::set_filter({{"", blog::Level::Debug}});
    blog::set_capture([this](blog::Level, std::string_view target, std::string_view message) {
      if (target != "Brevanto::utils::crash_log_handler") return;
      std::lock_guard lock(mu_);
      lines_.push_back({std::string(message), Clock::now()});
    });
  }
  void TearDown() override {
    blog::set_capture({});
    blog::set_filter({});
  }
  struct Line {
    std::string text;
    Clock::time_point at;
  };
  std::vector<Line> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::mutex mu_;
  std::vector<Line> lines_;
};

TEST_F(StartupReport, WaitsItsPauseThenSendsNothing) {
  auto start = Clock::now();
  clh::init_crash_reporter("Steve", 200ms, std::stop_source().get_token());
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "[Telemetry] Отчёт о запуске через 200 мс");
  EXPECT_EQ(got[1].text, kNotSent);
  EXPECT_GE(got[1].at - start, 200ms);
}

TEST_F(StartupReport, AStopRequestEndsThePauseAndNothingFollows) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  clh::init_crash_reporter("Steve", 60s, stop.get_token());
  stopper.join();
  EXPECT_LT(Clock::now() - start, 10s);
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].text, kNotSent);
}

TEST_F(StartupReport, RealTimePauseIsThreeSeconds) {
  auto start = Clock::now();
  clh::init_crash_reporter("Steve");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "[Telemetry] Отчёт о запуске через 3000 мс");
  EXPECT_GE(got[1].at - start, 3s);
  EXPECT_LT(got[1].at - start, 20s);
}

}  // namespace
