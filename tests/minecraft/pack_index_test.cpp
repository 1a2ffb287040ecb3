/*
 * Checks that a signed pack index is accepted only when its signature, its JSON shape, its number
 * of files and its paths all hold. Each case takes a valid generated document, changes one thing,
 * signs the result and passes it to parse_signed_index. The first table covers signatures, parsing
 * and counting, the second the path rules for files, archives and folder lists. Since the changed
 * text is signed afterwards, a refusal comes from the content unless a row spoils the signature on
 * purpose.
 */
#include "minecraft/pack_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/record.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/test_keys.hpp"

namespace ms = brevanto::minecraft::sync;
using brevanto::test::index_document;
using brevanto::test::sign_index;
using brevanto::test::TestKey;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string compact(const json& j) {
  return brevanto::record::dump_compact(j);
}

// A 50-file index changed by `edit`, as text.
std::string edited(const std::function<void(json&)>& edit) {
  // Fifty files is the smallest number these tests see accepted; the table below shows 49 being
  // refused. Edits here therefore start from an index that would pass unchanged.
  json doc = index_document(50);
  edit(doc);
  return compact(doc);
}

// Adds one entry under the given key. Its empty digest does not count towards the minimum, but the
// fifty generated files already meet it, so only the key can cause a refusal.
std::string with_file(const std::string& key) {
  return edited([&](json& d) { d["files"][key] = {{"sha256", ""}, {"size", 1}}; });
}

struct Case {
  const char* name;
  ms::SignedIndex copy;
  // Empty: the index is accepted. Otherwise the error begins with this.
  std::string error;
  // Runs only for accepted rows, after the result is known to hold a value; a row without it
  // checks acceptance alone.
  std::function<void(const ms::IndexV3&)> check = nullptr;
};

TEST(ParseSignedIndex, Table) {
  const std::string good = compact(index_document(50));
  // The signature is made over one text and the body is then swapped for another that is also
  // broken JSON. The expected signature error proves that the signature is checked before anything
  // is parsed.
  ms::SignedIndex bad_signature = sign_index("{\"base_url\": ");
  bad_signature.body = "{\"base_url\": oops";

  // The document ends up with 59 entries, of which only 49 carry a digest. The refusal has to name
  // 49, so entries with an empty digest are not counted.
  json forty_nine = index_document(49);
  for (int i = 0; i < 10; ++i) {
    forty_nine["files"]["config/empty-" + std::to_string(i)] = {{"sha256", ""}, {"size", 0}};
  }

  // The same key twice in `files` keeps the entry given last and counts once.
  std::string twice = good;
  // The duplicate is inserted into the text because a JSON object in memory would not keep two
  // equal keys. It stands before the generated entries, so the generated mod-00001.jar comes later
  // and its size 1001 wins over 7.
  twice.insert(twice.find("\"mods/mod-00000.jar\""),
               R"("mods/mod-00001.jar":{"sha256":"AB","size":7},)");

  const Case cases[] = {
      {"a good index", sign_index(good), "",
       [](const ms::IndexV3& i) {
         EXPECT_EQ(i.schema, 3u);
         EXPECT_EQ(i.base_url, "https://dl.brevanto.test/pack/");
         EXPECT_EQ(i.files.size(), 50u);
         EXPECT_EQ(i.archives.at("shaders.zip").extract_to, "");  // the folder itself
         EXPECT_FALSE(i.java.has_value());
       }},
      {"signed with the reserve key", sign_index(good, TestKey::ContentReserve), ""},
      {"a bad signature over broken JSON: the signature's text", bad_signature,
       "подпись не сошлась"},
      {"signed by a key of another role", sign_index(good, TestKey::ReleasePrimary),
       "неизвестный ключ подписи «release-2026-09»"},
      {"broken JSON under a good signature", sign_index(R"({"base_url": oops})"),
       "индекс не разобран: "},
      {"no base_url", sign_index(edited([](json& d) { d.erase("base_url"); })),
       "индекс не разобран: missing field `base_url` at line 1 column "},
      {"49 digests and 10 empty ones", sign_index(compact(forty_nine)),
       "в индексе 49 файлов, это не сборка"},
      {"a member given twice",
       sign_index(R"({"base_url":"https://a.test/","base_url":"https://b.test/"})"),
       "индекс не разобран: duplicate field `base_url` at line 1 column "},
      {"a files key given twice", sign_index(twice), "",
       [](const ms::IndexV3& i) {
         // The text holds 51 members but only 50 distinct keys, so the repeated one must not raise
         // the count.
         EXPECT_EQ(i.files.size(), 50u);
         EXPECT_EQ(i.files.at("mods/mod-00001.jar").size, 1001u);  // the later entry
       }},
      {"\"java\": null", sign_index(edited([](json& d) { d["java"] = nullptr; })), "",
       [](const ms::IndexV3& i) { EXPECT_FALSE(i.java.has_value()); }},
      {"a runtime", sign_index(edited([](json& d) {
         d["java"] = {{"version", "21"},
                      {"release", "21.0.11+10"},
                      {"linux", {{"sha256", "ab"}, {"size", 5}, {"file", "java/jre.tar.gz"}}},
                      {"windows", nullptr}};
       })),
       "",
       [](const ms::IndexV3& i) {
         // Stops this check before the dereferences below if either the runtime or its Linux build
         // is absent.
         ASSERT_TRUE(i.java && i.java->linux);
         EXPECT_EQ(i.java->linux->file, "java/jre.tar.gz");
         EXPECT_FALSE(i.java->windows.has_value());
       }},
      {"a runtime without file", sign_index(edited([](json& d) {
         d["java"] = {
             {"version", "21"}, {"release", "r"}, {"linux", {{"sha256", "ab"}, {"size", 5}}}};
       })),
       "индекс не разобран: missing field `file` at line 1 column "},
      {"unknown keys at every level", sign_index(edited([](json& d) {
         // Adds an unknown member at the top, inside a file entry and inside an archive entry; an
         // index with newer fields must still load.
         d["future"] = {{"x", 1}};
         d["files"]["mods/mod-00003.jar"]["mode"] = "0644";
         d["archives"]["shaders.zip"]["note"] = nullptr;
       })),
       ""},
      {"an entry as the array of its members", sign_index(edited([](json& d) {
         // This becomes the JSON array ["ab", 9], whose elements are taken by position: the digest
         // first, then the size.
         d["files"]["mods/extra.jar"] = {"ab", 9};
       })),
       "", [](const ms::IndexV3& i) { EXPECT_EQ(i.files.at("mods/extra.jar").size, 9u); }},
      {"white space after the body", sign_index(good + " \r\n\t"), ""},
      {"text after the body", sign_index(good + " x"), "индекс не разобран: "},
      {"a negative size",
       sign_index(edited([](json& d) { d["files"]["mods/mod-00002.jar"]["size"] = -1; })),
       "индекс не разобран: invalid value: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ms::parse_signed_index(c.copy);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      if (c.check) c.check(*got);
    } else {
      ASSERT_FALSE(got.ok());
      // An expected text ending in a space is only the beginning of the message, because a column
      // number or the parser's own wording follows. Such errors must also name a position; the
      // others have to match in full.
      if (c.error.ends_with(' ') || c.error.ends_with(": ")) {
        EXPECT_THAT(got.error(), StartsWith(c.error));
        EXPECT_THAT(got.error(), HasSubstr(" at line 1 column "));
      } else {
        EXPECT_EQ(got.error(), c.error);
      }
    }
  }
}

// Paths from the index never lead out of the game folder: one bad entry
// refuses the whole index, as a bad signature does.
TEST(ParseSignedIndex, PathsStayInsideTheGameFolder) {
  struct PathCase {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted
  };
  // The name and the extract_to value are set separately, so a row can spoil one while the other
  // stays valid.
  auto archive = [](const std::string& name, const std::string& to) {
    return edited([&](json& d) {
      d["archives"][name] = {{"sha256", "ab"}, {"size", 1}, {"extract_to", to}};
    });
  };
  auto list = [](const char* member, const std::string& entry) {
    // The tested entry comes second, after the valid "mods", so a check that looked only at the
    // first element would miss it.
    return edited([&](json& d) { d[member] = {"mods", entry}; });
  };
  // Backslashes separate segments just as slashes do, and the messages quote the path as it was
  // given. A letter and a colon at the start make a drive path, while the colon inside a..b:c.jar
  // is accepted. The NUL row passes its length, 8, explicitly because the string would otherwise
  // end at the zero byte. A final slash is refused for a file but allowed for a folder, and an
  // empty entry is allowed in extract_to and user_owned but not in managed_dirs.
  const PathCase cases[] = {
      {"parent", with_file("../x"), "путь «../x» в files индекса недопустим: сегмент «.» или «..»"},
      {"absolute", with_file("/etc/x"),
       "путь «/etc/x» в files индекса недопустим: абсолютный путь"},
      {"dot segment", with_file("a/./b"),
       "путь «a/./b» в files индекса недопустим: сегмент «.» или «..»"},
      {"drive", with_file("C:/x"), "путь «C:/x» в files индекса недопустим: путь с именем диска"},
      {"drive-relative", with_file("c:x"),
       "путь «c:x» в files индекса недопустим: путь с именем диска"},
      {"backslash parent", with_file("a\\..\\b"),
       "путь «a\\..\\b» в files индекса недопустим: сегмент «.» или «..»"},
      {"backslash root", with_file("\\\\server\\share"),
       "путь «\\\\server\\share» в files индекса недопустим: абсолютный путь"},
      {"empty", with_file(""), "путь «» в files индекса недопустим: пустой сегмент пути"},
      {"double slash", with_file("mods//a.jar"),
       "путь «mods//a.jar» в files индекса недопустим: пустой сегмент пути"},
      {"a file that names a folder", with_file("mods/"),
       "путь «mods/» в files индекса недопустим: пустой сегмент пути"},
      {"NUL", with_file(std::string("mods/a\0b", 8)),
       "путь «mods/a\\x00b» в files индекса недопустим: содержит нулевой символ"},
      {"two keys, one path", edited([](json& d) {
         // The two keys differ as JSON text but name the same path once the backslash is read as a
         // separator. Neither would be refused on its own, so the error can only come from
         // comparing the normalised paths.
         d["files"]["a/b"] = {{"sha256", ""}, {"size", 1}};
         d["files"]["a\\b"] = {{"sha256", ""}, {"size", 1}};
       }),
       "в индексе два файла с одним путём: «a/b» и «a\\b»"},
      {"archive name", archive("../up.zip", ""),
       "путь «../up.zip» в archives индекса недопустим: сегмент «.» или «..»"},
      {"extract_to", archive("a.zip", "config/../.."),
       "путь «config/../..» в extract_to индекса недопустим: сегмент «.» или «..»"},
      {"extract_to absolute", archive("a.zip", "/tmp"),
       "путь «/tmp» в extract_to индекса недопустим: абсолютный путь"},
      {"managed_dirs empty", list("managed_dirs", ""),
       "путь «» в managed_dirs индекса недопустим: пустой путь"},
      {"managed_dirs root", list("managed_dirs", "/"),
       "путь «/» в managed_dirs индекса недопустим: абсолютный путь"},
      {"managed_dirs parent", list("managed_dirs", ".."),
       "путь «..» в managed_dirs индекса недопустим: сегмент «.» или «..»"},
      {"user_owned parent", list("user_owned", "config/../../.ssh/"),
       "путь «config/../../.ssh/» в user_owned индекса недопустим: сегмент «.» или «..»"},
      {"user_owned drive", list("user_owned", "D:\\saves"),
       "путь «D:\\saves» в user_owned индекса недопустим: путь с именем диска"},
      // What a folder entry may be.
      {"extract_to empty or with a final slash", archive("b.zip", "config/"), ""},
      {"managed_dirs with a final slash", list("managed_dirs", "config\\"), ""},
      {"user_owned empty or a folder", list("user_owned", ""), ""},
      {"names with dots and colons", with_file("mods/.hidden/a..b:c.jar"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every body is signed with the default key, so the signature passes and the path rules
    // decide.
    auto got = ms::parse_signed_index(sign_index(c.body));
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error();
    } else {
      ASSERT_FALSE(got.ok());
      // The whole message is compared, so it has to name the offending path, the member it came
      // from and the rule it broke.
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
