/*
 * Checks the compact JSON made from fetch_ui_text, first with no live document to fetch and then
 * from a signed one routed through op_. The fixture drives the live code's clock through an
 * offset, so a test can pass the holding time without sleeping, and keeps Info log messages under
 * a mutex. publish() has to come before bundle() for a document to be found; bundle() does the
 * fetch, and fetches() then tells how many requests reached the mirror.
 */
#include "launcher/uitext.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/record.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/live.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace live = brevanto::launcher::live;
namespace uitext = brevanto::launcher::uitext;
namespace blog = brevanto::log;
using brevanto::test::FakeApp;
using brevanto::test::Operator;
using brevanto::test::Reply;
using brevanto::test::TempHome;
using brevanto::test::TestKey;

namespace {

class UiText : public ::testing::Test {
 protected:
  void SetUp() override {
    live::testing::reset();
    // The offset is read on every call, so storing to offset_s_ moves the time at once. It is
    // atomic because the clock may be read from another thread.
    live::testing::set_clock([this] { return start_ + std::chrono::seconds(offset_s_.load()); });
    blog::set_filter({{"", blog::Level::Debug}});
    blog::set_capture([this](blog::Level level, std::string_view, std::string_view msg) {
      std::lock_guard lock(mu_);
      if (level == blog::Level::Info) info_.emplace_back(msg);
    });
  }
  void TearDown() override {
    // The capture and the clock both hold this, so they are taken out before the fixture is
    // destroyed.
    blog::set_capture(nullptr);
    live::testing::set_clock({});
    live::testing::reset();
    brevanto::launcher::gate_base::GATE_BASE.test_reset();
  }

  // The signed document on the first built-in live mirror.
  void publish(const std::string& body) {
    const std::string first = live::default_mirrors().front();
    const auto rest = first.substr(8);
    host_ = rest.substr(0, rest.find('/'));
    path_ = rest.substr(rest.find('/'));
    op_.route(host_, path_, Reply::text(body));
    // The signature covers the exact bytes of the body, so both routes are set from the same
    // string.
    op_.route(host_, path_ + ".sig",
              Reply::text(brevanto::test::signature_doc(TestKey::ContentPrimary, body)));
  }
  std::size_t fetches() const { return op_.count(host_, path_); }
  std::string bundle() { return brevanto::record::write_compact(uitext::fetch_ui_text(app_)); }
  bool logged(const std::string& line) {
    // Flushed before mu_ is taken: the capture locks mu_ itself, so flushing under the lock could
    // hang.
    blog::flush();
    std::lock_guard lock(mu_);
    return std::find(info_.begin(), info_.end(), line) != info_.end();
  }

  TempHome home_;
  FakeApp app_;
  Operator op_;
  std::string host_, path_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int> offset_s_{0};
  std::mutex mu_;
  std::vector<std::string> info_;
};

TEST_F(UiText, NoVerifiedDocumentGivesTheEmptyBundle) {
  EXPECT_EQ(bundle(),
            R"({"version":0,"strings":{},"links":{},"endpoints":{},"mirrors":{},"settings":{}})");
  EXPECT_TRUE(logged("[UI] Проверенного live.json нет, встроенные тексты"));
}

TEST_F(UiText, TheDocumentsPartsWithConditionsOverSettings) {
  // The conditions win over the settings key by key: a stays 1, b goes from 2 to 3, c is added.
  // The memory, backdrops and schema parts do not reach the bundle.
  publish(R"({"revision":17,"strings":{"launch.start":"Старт"},"links":{"shop":"https://s"},
    "endpoints":{"gate":"https://gate.brevanto.test"},"mirrors":{"news":["https://n/news.json"]},
    "settings":{"a":1,"b":2},"conditions":{"b":3,"c":{"d":[4]}},"memory":{"max_mb":9000},
    "backdrops":[],"schema":"live/1"})");
  EXPECT_EQ(
      bundle(),
      R"({"version":17,"strings":{"launch.start":"Старт"},"links":{"shop":"https://s"},)"
      R"("endpoints":{"gate":"https://gate.brevanto.test"},)"
      R"("mirrors":{"news":["https://n/news.json"]},"settings":{"a":1,"b":3,"c":{"d":[4]}}})");
  EXPECT_EQ(fetches(), 1u);

  // Within the minute the held copy answers, without a request.
  offset_s_ = 59;
  EXPECT_TRUE(bundle().starts_with(R"({"version":17,)"));
  EXPECT_EQ(fetches(), 1u);
  // A minute on it is fetched again.
  offset_s_ = 61;
  EXPECT_TRUE(bundle().starts_with(R"({"version":17,)"));
  EXPECT_EQ(fetches(), 2u);
}

}  // namespace
