/*
 * Tests the process-wide holder of the gate address: what gets stored, what is refused and when a
 * change is logged. The fixture clears the holder and collects Info messages, so a test can check
 * both the value and the number of changes.
 */
#include "launcher/gate_base.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace gate_base = brevanto::launcher::gate_base;
namespace blog = brevanto::log;

namespace {

class GateBase : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_base::GATE_BASE.test_reset();
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mu_);
      if (level == blog::Level::Info) lines_.emplace_back(message);
    });
  }
  // The capture callback holds this fixture's address, so it must be removed before the fixture is
  // destroyed.
  void TearDown() override { blog::set_capture({}); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(GateBase, StoresTrimmedAddressAndLogsOncePerChange) {
  gate_base::set_gate_base("  https://gate.example.test///  ");
  EXPECT_EQ(gate_base::GATE_BASE.get(), "https://gate.example.test");
  gate_base::set_gate_base("https://gate.example.test/");
  // The no-break space is trimmed too, so all three calls give the same address and only the first
  // is logged.
  gate_base::set_gate_base("\u00a0https://gate.example.test\n");
  EXPECT_EQ(lines(),
            std::vector<std::string>{"[Gate] Адрес службы разрешений: https://gate.example.test"});

  gate_base::set_gate_base("https://other.example.test/api");
  EXPECT_EQ(gate_base::GATE_BASE.get(), "https://other.example.test/api");
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines().back(), "[Gate] Адрес службы разрешений: https://other.example.test/api");
}

TEST_F(GateBase, IgnoresAnythingButHttps) {
  gate_base::set_gate_base("https://gate.example.test");
  for (const char* bad :
       {"", "   ", "http://gate.example.test", "HTTPS://gate.example.test",
        "https:/gate.example.test", "https://", "https:////", "gate.example.test", " ftp://x/"}) {
    gate_base::set_gate_base(bad);
    EXPECT_EQ(gate_base::GATE_BASE.get(), "https://gate.example.test") << bad;
  }
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(GateBase, BrokenLockKeepsTheAddress) {
  // With the lock poisoned the setter stores and logs nothing, and the getter gives an empty
  // string.
  gate_base::GATE_BASE.test_poison();
  gate_base::set_gate_base("https://gate.example.test");
  EXPECT_EQ(gate_base::GATE_BASE.get(), "");
  EXPECT_TRUE(lines().empty());
}

}  // namespace
