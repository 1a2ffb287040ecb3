#include "utils/crash_log_handler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace clh = brevanto::utils::crash_log_handler;
using namespace std::chrono;

namespace {

// Sets or unsets an environment variable for one test and restores it.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(MachineId, IsTheDigestOfTheFactsInOrder) {
  // Expected values computed independently (Python hashlib).
  clh::MachineFacts facts{"Debian GNU/Linux", "12", "alice", "CPU X", 8ull << 30};
  EXPECT_EQ(clh::hwid_of(facts), "B2B141E2-48BDF794-1708E7E2");
  EXPECT_EQ(clh::hwid_of({"linux", "", "", "", 0}), "BD482E8D-4DFFDCFB-FC7CD09C");

  std::string id = clh::generate_hwid();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}"))) << id;
  EXPECT_EQ(clh::generate_hwid(), id);
}

TEST(MachineId, TakesUsernameThenUserprofile) {
  auto user_with = [](const char* username, const char* profile) {
    EnvVar u("USERNAME", username);
    EnvVar p("USERPROFILE", profile);
    return clh::machine_facts().user;
  };
  EXPECT_EQ(user_with(nullptr, nullptr), "");
  EXPECT_EQ(user_with("bob", "carol"), "bob");
  EXPECT_EQ(user_with(nullptr, "carol"), "carol");
  EXPECT_EQ(user_with("", "carol"), "");               // empty but set
  EXPECT_EQ(user_with("\xff\xfe", "carol"), "carol");  // not UTF-8
  EXPECT_EQ(user_with("Пётр", nullptr), "Пётр");

  EnvVar u("USERNAME", "bob");
  std::string bob = clh::generate_hwid();
  EnvVar p("USERNAME", "eve");
  EXPECT_NE(clh::generate_hwid(), bob);
}

TEST(ClockTexts, MoscowIsUtcPlusThreeAndLocalFollowsTz) {
  EnvVar tz("TZ", "UTC");
  ::tzset();
  // 2024-05-01 23:30:00 UTC.
  auto t = system_clock::time_point(seconds(1714606200));
  auto [msk, local] = clh::format_timestamps_at(t);
  EXPECT_EQ(msk, "02:30:00 MSK");
  EXPECT_EQ(local, "23:30:00 Local");
  {
    EnvVar east("TZ", "XYZ-5");
    ::tzset();
    EXPECT_EQ(clh::format_timestamps_at(t).second, "04:30:00 Local");
  }
  ::tzset();
  auto [m, l] = clh::format_timestamps();
  EXPECT_TRUE(std::regex_match(m, std::regex(R"(\d\d:\d\d:\d\d MSK)"))) << m;
  EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d\d:\d\d:\d\d Local)"))) << l;
}

TEST(ClientAddress, IsNeverUnspecifiedOrLoopback) {
  // What the route gives depends on the machine; only its form is fixed.
  if (auto ip = clh::resolve_client_ip()) {
    EXPECT_TRUE(std::regex_match(*ip, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << *ip;
    EXPECT_NE(*ip, "0.0.0.0");
    EXPECT_NE(ip->rfind("127.", 0), 0u) << *ip;
  }
}
