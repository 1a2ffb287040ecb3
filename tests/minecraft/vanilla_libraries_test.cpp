/*
 * Drives download_missing_vanilla_libraries against a scripted HTTP server and a temporary game
 * folder. The fixture writes a version document whose entries carry a path, URL, SHA-1 and size,
 * and publishes bodies under the same paths. After a run the tests compare the files on disk, the
 * status events held by app_ and the requests counted by op_. The request count is what proves
 * that a library was skipped and not fetched again with the same result.
 */
#include "minecraft/vanilla_libraries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ms = brevanto::minecraft::sync;
using brevanto::test::FakeApp;
using brevanto::test::Operator;
using brevanto::test::read_file;
using brevanto::test::Reply;
using brevanto::test::TempDir;
using brevanto::test::write_file;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr std::string_view kHost = "libraries.brevanto.test";

std::string sha1(std::string_view s) {
  brevanto::digest::Hasher h(brevanto::digest::Algorithm::Sha1);
  h.update(s);
  return h.finalize_hex();
}

// Path, URL, digest and size all come from the same two arguments, so an entry is consistent until
// a test alters one field of it.
json artifact(const std::string& path, const std::string& content) {
  return {{"downloads",
           {{"artifact",
             {{"path", path},
              {"url", Operator::url(kHost, "/" + path)},
              {"sha1", sha1(content)},
              {"size", content.size()}}}}}};
}

class VanillaLibrariesTest : public ::testing::Test {
 protected:
  void document(const json& doc) {
    fs::create_directories(game_ / "versions/1.21.1");
    write_file(game_ / ms::kVanillaVersionDocument, doc.dump());
  }
  void publish(const std::string& path, const std::string& content) {
    op_.route(kHost, "/" + path, Reply::text(content));
  }
  fs::path lib(const std::string& path) const { return game_ / "libraries" / path; }
  // Reads every event without looking at its name, so an event lacking a string status or a
  // numeric progress makes the JSON library throw and fails the test.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : app_.events()) {
      auto j = json::parse(e.payload);
      out.push_back(j["status"].get<std::string>() + " " +
                    std::to_string(j["progress"].get<int>()));
    }
    return out;
  }

  Operator op_;
  TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  fs::path game_ = dir_.path();
  FakeApp app_;
};

TEST_F(VanillaLibrariesTest, NoDocumentNoWork) {
  EXPECT_TRUE(ms::download_missing_vanilla_libraries(app_, game_));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(op_.requests().empty());

  // JSON that parses but holds no list of libraries means no work, not an error.
  for (const char* text : {"{}", "[]", "{\"libraries\": {}}", "{\"libraries\": 5}"}) {
    fs::create_directories(game_ / "versions/1.21.1");
    write_file(game_ / ms::kVanillaVersionDocument, text);
    EXPECT_TRUE(ms::download_missing_vanilla_libraries(app_, game_)) << text;
  }
  EXPECT_TRUE(op_.requests().empty());

  // Text that does not parse is the contrast: here the call has to fail.
  write_file(game_ / ms::kVanillaVersionDocument, "{not json");
  EXPECT_FALSE(ms::download_missing_vanilla_libraries(app_, game_));
}

TEST_F(VanillaLibrariesTest, FetchesWhatIsMissingOrOfTheWrongSize) {
  const std::string a = "library a", b = "library b", c = "library c, longer";
  publish("com/a/1/a-1.jar", a);
  publish("com/b/1/b-1.jar", b);
  publish("com/c/1/c-1.jar", c);
  // Without a sha1 the entry is passed over, which the two statuses and two requests below
  // confirm.
  json unsigned_lib = artifact("com/d/1/d-1.jar", "d");
  unsigned_lib["downloads"]["artifact"].erase("sha1");
  document({{"libraries",
             {artifact("com/a/1/a-1.jar", a),
              artifact("com/b/1/b-1.jar", b),
              artifact("com/c/1/c-1.jar", c),
              // Malformed entries are passed over.
              "a text",
              {{"downloads", "none"}},
              {{"downloads", {{"artifact", {{"path", "x.jar"}}}}}},
              {{"downloads", {{"artifact", {{"path", 5}, {"url", "https://x.test/"}}}}}},
              unsigned_lib,
              artifact("../../escape.jar", "e")}}});
  fs::create_directories(lib("com/b/1"));
  // Both texts are 9 bytes long but their digests differ, so presence is decided by size alone.
  write_file(lib("com/b/1/b-1.jar"), "same size");  // counts as present: its size is b's
  fs::create_directories(lib("com/c/1"));
  // 5 bytes on disk against 17 in the document.
  write_file(lib("com/c/1/c-1.jar"), "short");  // the wrong size: fetched again

  auto st = ms::download_missing_vanilla_libraries(app_, game_);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_file(lib("com/a/1/a-1.jar")), a);
  EXPECT_EQ(read_file(lib("com/b/1/b-1.jar")), "same size");
  EXPECT_EQ(read_file(lib("com/c/1/c-1.jar")), c);
  EXPECT_FALSE(fs::exists(game_ / "escape.jar"));
  // From game_/libraries the two parent steps lead here, one level above the game folder; the
  // check before covers a single step.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.jar"));
  EXPECT_THAT(statuses(), ElementsAre("Скачивание библиотеки: a-1.jar 60",
                                      "Скачивание библиотеки: c-1.jar 60"));
  EXPECT_EQ(op_.requests().size(), 2u);

  // Everything in place: nothing more to fetch.
  ASSERT_TRUE(ms::download_missing_vanilla_libraries(app_, game_));
  EXPECT_EQ(op_.requests().size(), 2u);
}

TEST_F(VanillaLibrariesTest, ABadDownloadLeavesNoFile) {
  // Long enough that a connection dropped after 1000 bytes ends in the middle of the body.
  const std::string good(50000, 'L');
  Reply cut = Reply::text(good);
  cut.drop_after = 1000;
  struct Case {
    std::string name;
    Reply reply;
    std::string url_scheme;
    std::string error_start;
  };
  // Each case breaks one thing. The wrong body has the right length, so only its digest gives it
  // away, and the plain case serves the right bytes over a scheme that is refused.
  const std::vector<Case> cases = {
      {"missing", Reply::text("no", 404), "https", "HTTP 404 Not Found для "},
      {"cut", cut, "https", "Чтение потока "},
      {"wrong", Reply::text(std::string(50000, 'W')), "https", "SHA-1 не совпал для "},
      {"plain", Reply::text(good), "http", "GET http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "com/x/" + c.name + ".jar";
    op_.route(kHost, "/" + path, c.reply);
    json entry = artifact(path, good);
    if (c.url_scheme == "http")
      entry["downloads"]["artifact"]["url"] = Operator::http_url(kHost, "/" + path);
    document({{"libraries", {entry}}});
    auto st = ms::download_missing_vanilla_libraries(app_, game_);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error(), StartsWith(c.error_start));
    EXPECT_FALSE(fs::exists(lib(path)));
    // The temporary name beside the target must be gone too, whatever point the download had
    // reached.
    EXPECT_FALSE(fs::exists(lib(path + ".tmp")));
  }
}

}  // namespace
