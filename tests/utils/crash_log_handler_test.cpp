/*
 * Takes the crash telemetry chain piece by piece: machine facts become an id and a start-up
 * record, a payload is sealed in an encrypted envelope, and a sender posts it while counting
 * failures. The free tests mostly feed fixed facts, times and cpuinfo text to single functions and
 * compare exact strings. The Telemetry fixture posts to a test receiver instead and reads back the
 * opened payloads. The failure count and the end of the pause are process-wide variables, so the
 * fixture zeroes them before and after its tests. Its clock is an atomic moved by hand, which lets
 * minutes of back-off pass without waiting.
 */
#include "utils/crash_log_handler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "launcher/tuning.hpp"
#include "support/operator.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"
#include "utils/crash_reporter_start.hpp"

namespace clh = brevanto::utils::crash_log_handler;
using namespace std::chrono;

namespace {

// Sets or unsets an environment variable for one test and restores it.
class EnvVar {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned. A null value unsets the variable while an empty string leaves it set but
  // empty; the user name test depends on that difference.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty old_ means the variable did not exist, so it is removed again. Guards in one scope
  // are destroyed in reverse order, so two guards on the same name unwind to the first value.
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(MachineId, IsTheDigestOfTheFactsInOrder) {
  // Expected values computed independently (Python hashlib).
  clh::MachineFacts facts{"Debian GNU/Linux", "12", "alice", "CPU X", 8ull << 30, 4, 1ull << 30};
  EXPECT_EQ(clh::hwid_of(facts), "B2B141E2-48BDF794-1708E7E2");
  // Empty texts and zero figures still give an id of the usual shape, not an error.
  EXPECT_EQ(clh::hwid_of({"linux", "", "", "", 0, 0, 0}), "BD482E8D-4DFFDCFB-FC7CD09C");
  // The figures of the start-up record are not part of the id.
  facts.logical_cpus = 64;
  facts.available_memory = 5;
  EXPECT_EQ(clh::hwid_of(facts), "B2B141E2-48BDF794-1708E7E2");

  // The id of the real machine is not known in advance, so its form and its stability between two
  // calls are checked.
  std::string id = clh::generate_hwid();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}"))) << id;
  EXPECT_EQ(clh::generate_hwid(), id);
}

TEST(MachineId, TakesUsernameThenUserprofile) {
  // The user is read while both guards are in force. Their destructors then restore the
  // environment, so no row sees the variables of the row before.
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
  // This guard saves "bob" and puts it back first; u then restores what was there before the test.
  EnvVar p("USERNAME", "eve");
  EXPECT_NE(clh::generate_hwid(), bob);
}

TEST(ClockTexts, MoscowIsUtcPlusThreeAndLocalFollowsTz) {
  EnvVar tz("TZ", "UTC");
  ::tzset();
  // 2024-05-01 23:30:00 UTC.
  auto t = system_clock::time_point(seconds(1714606200));
  // 23:30 UTC plus three hours passes midnight and gives 02:30 in Moscow, while the local text
  // follows TZ and stays at 23:30.
  auto [msk, local] = clh::format_timestamps_at(t);
  EXPECT_EQ(msk, "02:30:00 MSK");
  EXPECT_EQ(local, "23:30:00 Local");
  {
    // POSIX offsets count westward, so XYZ-5 lies five hours east of UTC and 23:30 becomes 04:30.
    // The C library may keep the old zone until tzset is called, hence the call after each change.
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
    // With position 0, rfind can match at the very start alone, which makes this a prefix test.
    EXPECT_NE(ip->rfind("127.", 0), 0u) << *ip;
  }
}

TEST(ClientAddress, LoopbackAndBadTargetsGiveNoAddress) {
  EXPECT_EQ(clh::resolve_client_ip({"127.0.0.1:80"}), std::nullopt);
  // None of the four may yield an address: a loopback target, a name where an address belongs, an
  // address without a port, and one with port zero.
  EXPECT_EQ(clh::resolve_client_ip({"127.0.0.1:80", "not-an-address:80", "1.2.3.4", "1.2.3.4:0"}),
            std::nullopt);
  EXPECT_EQ(clh::resolve_client_ip({}), std::nullopt);
}

TEST(RecordFields, CannotForgeFieldsAndBlankNicksArePlayer) {
  struct Case {
    const char* nick;
    const char* field;
  };
  // Trimming decides whether a nick is blank or the placeholder, but a real nick keeps its outer
  // spaces, as " Steve " shows. A bar would start a new field in the record, so it becomes a
  // slash, and line breaks become spaces. The invalid byte is replaced by U+FFFD.
  const Case cases[] = {
      {"", "Player"},           {"   ", "Player"},      {"  Игрок  ", "Player"},
      {"Игрок2", "Игрок2"},     {" Steve ", " Steve "}, {"a|b\nc\r", "a/b c "},
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(clh::player_field(c.nick), c.field) << c.nick;
  EXPECT_EQ(clh::field("Debian|12\n"), "Debian/12 ");
}

TEST(PhysicalCores, CountsDistinctPackageCorePairs) {
  std::string eight;
  // Package i / 4 and core i % 2 give eight processors the four pairs (0,0), (0,1), (1,0) and
  // (1,1), each seen twice. The carriage returns and the doubled tab must not disturb the parsing.
  for (int i = 0; i < 8; ++i) {
    eight += fmt::format(
        "processor\t: {}\r\nmodel name\t: CPU\r\nphysical id\t: {}\r\n"
        "core id\t\t: {}\r\n\r\n",
        i, i / 4, i % 2);
  }
  EXPECT_EQ(clh::count_physical_cores(eight), 4u);
  // With no topology at all the processor numbers are counted, and the repeated 1 counts once.
  EXPECT_EQ(clh::count_physical_cores("processor : 0\n\nprocessor : 1\n\nprocessor : 1\n"), 2u);
  // A block without both topology lines counts its processor.
  EXPECT_EQ(clh::count_physical_cores("processor : 0\ncore id : 0\n\nprocessor : 1\ncore id : 0\n"),
            2u);
  EXPECT_EQ(clh::count_physical_cores(""), 0u);
  // A processor line without a colon carries no number and adds nothing.
  EXPECT_EQ(clh::count_physical_cores("processor\n\n"), 0u);
}

TEST(StartupRecord, CarriesTheMachinesFacts) {
  clh::CommonFields common{"AAAAAAAA-BBBBBBBB-CCCCCCCC", "10.0.0.2", "02:30:00 MSK",
                           "23:30:00 Local"};
  const std::uint64_t gib = 1ull << 30;
  clh::MachineFacts facts{"Debian GNU/Linux", "12", "", "  Intel(R) Core(TM) i7  ", 16 * gib, 8,
                          8 * gib + gib / 4};
  std::string cpuinfo;
  for (int i = 0; i < 8; ++i) {
    cpuinfo += fmt::format("processor : {}\nphysical id : 0\ncore id : {}\n\n", i, i / 2);
  }
  // Core ids i / 2 run from 0 to 3 in one package: 4 cores for 8 logical processors. Used memory
  // is 16 - 8.25 = 7.75 GiB, and 7.75 / 16 is 48.4375 %, printed as 48.44. The processor name
  // loses its outer spaces.
  EXPECT_EQ(clh::startup_record("Steve", facts, cpuinfo, common, 6144),
            "e1|Steve|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|Debian GNU/Linux (12)|"
            "Intel(R) Core(TM) i7|4|8|7.75|16.00|48.44|6144|v7.0.0|02:30:00 MSK|23:30:00 Local");

  // No cpuinfo: half the logical count; no processors: "Unknown CPU"; an
  // unknown version: empty parentheses; no memory figure: 0.00.
  clh::MachineFacts bare{"linux", "", "", "", 0, 0, 0};
  EXPECT_EQ(clh::startup_record("", bare, std::nullopt, common, 5120),
            "e1|Player|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|linux ()|Unknown CPU|0|0|0.00|0.00|"
            "0.00|5120|v7.0.0|02:30:00 MSK|23:30:00 Local");
  bare.logical_cpus = 1;
  bare.total_memory = gib;
  // Half of one processor rounds down to 0 cores. The name stays empty here, since "Unknown CPU"
  // stands for zero processors and not for a blank name. With nothing available, all of the 1 GiB
  // counts as used.
  EXPECT_EQ(clh::startup_record("x", bare, std::nullopt, common, 1),
            "e1|x|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|linux ()||0|1|1.00|1.00|100.00|1|v7.0.0|"
            "02:30:00 MSK|23:30:00 Local");
}

TEST(Envelope, IsSortedHexAndOpensWithThePrivateKey) {
  std::string pem = clh::default_public_key_pem();
  EXPECT_EQ(pem.size(), 450u);
  EXPECT_NE(pem.back(), '\n');
  for (std::string payload : {std::string(), std::string("{\"text\":\"e4|x\",\"type\":\"text\"}"),
                              std::string(100000, 'z')}) {
    auto sealed = clh::seal(payload, pem);
    ASSERT_TRUE(sealed);
    auto env = nlohmann::json::parse(*sealed);
    // Hex doubles each length. The data grows by 16 bytes, so even an empty payload gives 32
    // digits; 12 bytes of iv give 24, and 256 bytes of encrypted key give 512.
    EXPECT_EQ(env["data"].get<std::string>().size(), 2 * (payload.size() + 16));
    EXPECT_EQ(env["iv"].get<std::string>().size(), 24u);
    EXPECT_EQ(env["encrypted_key"].get<std::string>().size(), 512u);
    auto opened = brevanto::test::open_envelope(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, payload);
  }
  // Two seals of one payload share neither key nor nonce.
  auto a = nlohmann::json::parse(*clh::seal("x", pem));
  auto b = nlohmann::json::parse(*clh::seal("x", pem));
  EXPECT_NE(a["iv"], b["iv"]);
  EXPECT_NE(a["data"], b["data"]);
  // A well-formed PEM frame around a body that is no key must make seal fail, not produce an
  // envelope.
  EXPECT_FALSE(clh::seal("x", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----"));
}

TEST(BackOff, PausesFromTheThirdFailure) {
  // From the third failure on the pause is 60 s doubled for each further one: the sixth gives 480,
  // and the seventh would give 960 but is capped at 900. The row for 255 shows that a large count
  // stays at the cap, where plain doubling would overflow.
  const std::pair<unsigned, int> table[] = {{0, 0},   {1, 0},   {2, 0},   {3, 60},  {4, 120},
                                            {5, 240}, {6, 480}, {7, 900}, {8, 900}, {255, 900}};
  for (auto [n, secs] : table) EXPECT_EQ(clh::pause_after(n).count(), secs) << n;
}

namespace {

class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    clh::CONSECUTIVE_FAILURES = 0;
    clh::SUPPRESSED_UNTIL = 0;
    brevanto::launcher::tuning::CURRENT.test_reset();
    // The lambda reads now_ at each call, so assigning to now_ moves the sender's clock.
    sender_.now = [this] { return now_.load(); };
    // The receiver answers: room for the TLS handshake on a busy machine,
    // where the real 5 s could let a post time out before it arrives.
    sender_.timeout = std::chrono::seconds(30);
  }
  void TearDown() override {
    clh::CONSECUTIVE_FAILURES = 0;
    clh::SUPPRESSED_UNTIL = 0;
    brevanto::launcher::tuning::CURRENT.test_reset();
  }
  // nlohmann::json keeps object keys sorted, so "text" precedes "type" and the dump can be
  // compared as a string.
  static std::string text_payload(const std::string& record) {
    return nlohmann::json{{"text", record}, {"type", "text"}}.dump();
  }

  brevanto::test::TempHome home_;
  brevanto::test::Operator op_;
  // Built on op_, which must stay declared above it, as members are initialised in order of
  // declaration.
  brevanto::test::TelemetryReceiver receiver_{op_};
  std::atomic<std::uint64_t> now_{1000};
  clh::SenderOptions sender_;
};

}  // namespace

TEST_F(Telemetry, ARecordArrivesAsItsExactPayload) {
  clh::dispatch_event("e4|Steve|H|0.0.0.0|v7.0.0|02:30:00 MSK|23:30:00 Local", sender_);
  ASSERT_EQ(
      receiver_.payloads(),
      std::vector<std::string>{
          R"({"text":"e4|Steve|H|0.0.0.0|v7.0.0|02:30:00 MSK|23:30:00 Local","type":"text"})"});
  auto seen = op_.requests(brevanto::deployment::kApiHost, "/api/telemetry");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("user-agent"), "Brevanto-Launcher/7.0.0 (+https://brevanto.test)");
  // The record goes to the API host, yet it must not carry the access header that the API client
  // sends there.
  EXPECT_EQ(seen[0].count("x-launcher-auth"), 0u);
}

TEST_F(Telemetry, FailuresPauseSendingOnAGrowingScale) {
  receiver_.set_status(500);
  auto send = [&] { clh::dispatch_event("e2|x", sender_); };
  send();
  send();
  EXPECT_EQ(clh::SUPPRESSED_UNTIL.load(), 0u);
  send();
  EXPECT_EQ(clh::CONSECUTIVE_FAILURES.load(), 3);
  // The third failure, at 1000 on the test clock, sets the end of the pause to 1000 + 60.
  EXPECT_EQ(clh::SUPPRESSED_UNTIL.load(), 1060u);
  // Inside the pause a record is dropped: not sent, not counted.
  now_ = 1059;
  send();
  EXPECT_EQ(receiver_.posts(), 3u);
  EXPECT_EQ(clh::CONSECUTIVE_FAILURES.load(), 3);
  // Each post after a pause fails again and doubles it, up to 900 s.
  for (std::uint64_t pause : {120, 240, 480, 900, 900}) {
    // The clock lands exactly on the deadline, which already lets a post through: 1059 was inside
    // the pause, 1060 is not.
    now_ = clh::SUPPRESSED_UNTIL.load();
    send();
    EXPECT_EQ(clh::SUPPRESSED_UNTIL.load(), now_ + pause);
  }
  // Three posts before the first pause and five in the loop; the dropped record is not among them.
  EXPECT_EQ(receiver_.posts(), 8u);
  // One success ends it all.
  receiver_.set_status(204);
  now_ = clh::SUPPRESSED_UNTIL.load();
  send();
  EXPECT_EQ(clh::CONSECUTIVE_FAILURES.load(), 0);
  EXPECT_EQ(clh::SUPPRESSED_UNTIL.load(), 0u);
  EXPECT_EQ(receiver_.posts(), 9u);
  for (const auto& p : receiver_.payloads()) EXPECT_EQ(p, text_payload("e2|x"));
}

TEST_F(Telemetry, ANonHttpsEndpointFailsUnsentAndCounts) {
  sender_.endpoint = "http://" + std::string(brevanto::deployment::kApiHost) + "/api/telemetry";
  clh::dispatch_event("e2|x", sender_);
  // The lower-level entry point bypasses the record wrapper but must refuse plain http as well.
  // Each refusal counts as a failure, and two are still too few to start a pause.
  clh::post_encrypted("{}", sender_);
  EXPECT_EQ(clh::CONSECUTIVE_FAILURES.load(), 2);
  EXPECT_EQ(op_.requests().size(), 0u);
}

TEST_F(Telemetry, TheEventsSwitchStopsTextRecords) {
  brevanto::launcher::tuning::apply({{"telemetry", {{"events", false}}}});
  clh::dispatch_event("e2|x", sender_);
  EXPECT_EQ(receiver_.posts(), 0u);
  brevanto::launcher::tuning::apply({{"telemetry", {{"events", true}}}});
  clh::dispatch_event("e2|x", sender_);
  EXPECT_EQ(receiver_.posts(), 1u);
}

TEST_F(Telemetry, TheStartupRecordGoesOutAfterItsPause) {
  brevanto::test::ScopedEnv user("USERNAME", "tester");
  // The record takes its RAM field from this global. The fixture does not reset it, so it is set
  // back right after the call.
  clh::ALLOCATED_RAM_MB = 7168;
  clh::init_crash_reporter("  Игрок ", std::chrono::milliseconds(10), std::stop_token(), sender_);
  clh::ALLOCATED_RAM_MB = 5120;
  auto payloads = receiver_.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  auto text = nlohmann::json::parse(payloads[0])["text"].get<std::string>();
  std::vector<std::string> fields;
  // Splits at the bars and keeps empty fields. For the last field bar is npos, and substr clips
  // the huge length to the end of the text, so the field is stored before the loop breaks.
  for (std::size_t start = 0;;) {
    auto bar = text.find('|', start);
    fields.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  ASSERT_EQ(fields.size(), 15u) << text;
  EXPECT_EQ(fields[0], "e1");
  EXPECT_EQ(fields[1], "Player");
  EXPECT_EQ(fields[2], clh::generate_hwid());
  EXPECT_EQ(fields[11], "7168");
  EXPECT_EQ(fields[12], "v7.0.0");
  EXPECT_TRUE(std::regex_match(fields[13], std::regex(R"(\d\d:\d\d:\d\d MSK)"))) << text;
  EXPECT_TRUE(std::regex_match(fields[10], std::regex(R"(\d+\.\d\d)"))) << text;
  EXPECT_LE(std::stod(fields[10]), 100.0);
}

TEST_F(Telemetry, RealTimeASilentReceiverIsGivenUpAfterFiveSeconds) {
  op_.route(brevanto::deployment::kApiHost, "/api/telemetry", [] {
    brevanto::test::Reply r = brevanto::test::Reply::text("late");
    r.delay = std::chrono::seconds(15);
    return r;
  }());
  auto start = std::chrono::steady_clock::now();
  // Called without sender_, whose 30 s would outlast the 15 s delay. The default options are what
  // is measured, and a return before 14 s shows that the late answer was not awaited.
  clh::dispatch_event("e2|x");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(14));
  EXPECT_EQ(clh::CONSECUTIVE_FAILURES.load(), 1);
}
