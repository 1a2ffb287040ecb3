/*
 * Checks how JSON text becomes C++ structs and how structs become text again. A Schema
 * specialisation ties JSON names to member pointers; read and from_json fill a struct through it,
 * and write_compact and write_pretty print one. The tests cover accepted and refused input with
 * its error text, defaults, the order of written members, and the array form, where values are
 * matched by position. Reading text directly is also held against the JSON library's own parser,
 * since both ways must accept the same input and give the same values.
 */
#include "core/record.hpp"

#include <gtest/gtest.h>

namespace {

struct Item {
  std::string name;
  std::uint32_t size = 0;
};

struct Settings {
  std::string user;
  std::uint32_t memory = 0;
  bool manual = false;
  std::optional<std::string> dir;
  std::int32_t delta = 0;
  std::vector<Item> items;
  std::map<std::string, std::string> texts;
  // The default differs from zero, so a test can tell a member that was left alone from one that
  // was set to zero.
  std::uint64_t big = 7;
};

struct Event {
  std::string status;
  // An 8-bit integer, which must be written as the number 40 and not as a character.
  std::uint8_t progress = 0;
  std::optional<double> speed;
  std::optional<std::string> file;
};

}  // namespace

// A specialisation has to be declared before the first use that needs it, and for Item that
// includes reading or writing the items of Settings.
template <>
struct brevanto::record::Schema<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields =
      std::make_tuple(required("name", &Item::name), required("size", &Item::size));
};

template <>
struct brevanto::record::Schema<Settings> {
  static constexpr std::string_view name = "Settings";
  // The order here is both the order of output and the position in array form, so a field inserted
  // in the middle shifts the meaning of existing arrays. "strings" is a second name for texts on
  // reading; output uses "texts".
  static constexpr auto fields = std::make_tuple(
      required("user", &Settings::user), required("memory", &Settings::memory),
      optional("manual", &Settings::manual), optional("dir", &Settings::dir),
      optional("delta", &Settings::delta), optional("items", &Settings::items),
      optional("texts", &Settings::texts).alias("strings"), optional("big", &Settings::big));
};

template <>
struct brevanto::record::Schema<Event> {
  // Events are only written, so nothing names them in an error.
  [[maybe_unused]] static constexpr std::string_view name = "Event";
  // An absent speed or file is left out of the output, whereas the absent dir of Settings is
  // written as null.
  static constexpr auto fields =
      std::make_tuple(required("status", &Event::status), required("progress", &Event::progress),
                      optional("speed", &Event::speed).skip_if_absent(),
                      optional("file", &Event::file).skip_if_absent());
};

namespace record = brevanto::record;

struct ReadCase {
  const char* text;
  // Only a part of the message has to match, so most rows leave out the position.
  const char* error;  // nullptr: the text reads
};

TEST(Record, ReadRulesTable) {
  // The column is that of the last character read. In the duplicate case it is 33, the closing
  // quote of the second user value; for a missing field it is the closing brace. Integers are
  // checked against the member's range: 4294967296 is one too many for u32, and
  // 18446744073709551616 no longer fits 64 bits, so it is reported as a floating point number.
  // Since "strings" and "texts" name one field, giving both is a duplicate.
  const ReadCase cases[] = {
      {R"({"user":"a","memory":5})", nullptr},
      {" \n {\"memory\":5,\"user\":\"a\",\"unknown\":[1,{\"x\":null}]} \n", nullptr},
      {R"(["a",5])", nullptr},
      {R"(["a",5,true,null,-3,[],{},18446744073709551615])", nullptr},
      {R"({"user":"a","memory":5,"user":"b"})", "duplicate field `user` at line 1 column 33"},
      {R"({"user":"a","memory":"5"})",
       "invalid type: string \"5\", expected u32 at line 1 column 24"},
      {R"({"user":"a","memory":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"user":"a","memory":5e2})", "invalid type: floating point `5e2`, expected u32"},
      {R"({"user":"a","memory":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"user":"a","memory":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"user":"a","memory":4294967295,"delta":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"user":"a","memory":1,"big":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected u64"},
      {R"({"user":5,"memory":1})", "invalid type: integer `5`, expected a string"},
      {R"({"user":null,"memory":1})", "invalid type: null, expected a string"},
      {R"({"user":"a","memory":1,"manual":"true"})", "expected a boolean"},
      {R"({"user":"a"})", "missing field `memory` at line 1 column 12"},
      {"{\n  \"user\": \"a\"\n}", "missing field `memory` at line 3 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {R"(5)", "expected struct Settings"},
      {R"(["a"])", "invalid length 1, expected struct Settings with 8 elements"},
      {R"(["a",5,true,null,1,[],{},1,9])",
       "invalid length 9, expected struct Settings with 8 elements"},
      {R"({"user":"a","memory":1} x)", "at line 1 column"},
      {R"({"user":"a","memory":1,"items":[{"name":"x"}]})", "missing field `size`"},
      {R"({"user":"a","memory":1,"items":[["x",1,2]]})",
       "invalid length 3, expected struct Item with 2 elements"},
      {R"({"user":"a","memory":1,"texts":{"k":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"user":"a","memory":1,"texts":{},"strings":{}})", "duplicate field `texts`"},
      {"", "at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = record::read<Settings>(c.text);
    if (c.error == nullptr) {
      // The error is asked for only when the read failed, as a good result has none to give.
      EXPECT_TRUE(r.ok()) << c.text << " -> " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
    }
  }
}

TEST(Record, FieldsTakeValuesAndDefaults) {
  // One document in two pieces: it uses the second name of texts, repeats a key inside the map and
  // mixes the object and array forms of Item.
  auto r = record::read<Settings>(
      R"({"user":"Steve","memory":4096,"dir":null,"strings":{"a":"b","a":"c"},)"
      R"("items":[{"name":"x","size":1},["y",2]]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->user, "Steve");
  EXPECT_EQ(r->memory, 4096u);
  EXPECT_FALSE(r->manual);
  EXPECT_FALSE(r->dir.has_value());
  // The document has no "big", so the member keeps its initial value.
  EXPECT_EQ(r->big, 7u);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1].name, "y");
  EXPECT_EQ(r->texts.at("a"), "c");  // plain maps keep the last value

  // Four values fill the first four fields in schema order; the remaining ones are optional and
  // keep their defaults.
  auto arr = record::read<Settings>(R"(["a",5,true,"/games"])");
  ASSERT_TRUE(arr.ok());
  EXPECT_TRUE(arr->manual);
  EXPECT_EQ(arr->dir.value(), "/games");
}

TEST(Record, ReadsFromParsedJsonWithoutPosition) {
  auto j = nlohmann::json::parse(R"({"user":"a","memory":20.0})");
  auto r = record::from_json<Settings>(j);
  ASSERT_FALSE(r.ok());
  // Compared as a whole, because a parsed value no longer knows its line and column and the
  // message must end after the type. The number 20.0 stays a floating point number even though its
  // value is whole.
  EXPECT_EQ(r.error(), "invalid type: floating point `20.0`, expected u32");
  EXPECT_TRUE(record::from_json<Settings>(nlohmann::json::parse(R"(["a",1])")).ok());
}

TEST(Record, WritesMembersInDeclarationOrder) {
  Settings s;
  s.user = "a";
  s.memory = 1;
  s.items = {{"x", 2}};
  EXPECT_EQ(record::write_compact(s),
            R"({"user":"a","memory":1,"manual":false,"dir":null,"delta":0,)"
            R"("items":[{"name":"x","size":2}],"texts":{},"big":7})");
  Item i{"n", 3};
  EXPECT_EQ(record::write_pretty(i), "{\n  \"name\": \"n\",\n  \"size\": 3\n}");

  Event e{"Загрузка", 40, std::nullopt, std::nullopt};
  EXPECT_EQ(record::write_compact(e), R"({"status":"Загрузка","progress":40})");
  // Set in the opposite order to the schema, to show that speed still comes out before file.
  e.file = "mods/a.jar";
  e.speed = 1.5;
  EXPECT_EQ(record::write_compact(e),
            R"({"status":"Загрузка","progress":40,"speed":1.5,"file":"mods/a.jar"})");

  // Ad-hoc objects come out with sorted keys; broken UTF-8 is replaced.
  nlohmann::json adhoc = {{"root", true}, {"dir", std::string("a\xff")}};
  EXPECT_EQ(record::dump_compact(adhoc), "{\"dir\":\"a\xEF\xBF\xBD\",\"root\":true}");
}

TEST(Record, RoundTripsAndRefusesDeepNesting) {
  Settings s;
  s.user = "ü";
  s.memory = 42;
  s.dir = "x";
  auto back = record::read<Settings>(record::write_pretty(s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->user, "ü");
  EXPECT_EQ(back->dir, "x");

  // Nesting this deep must end in an ordinary error, since a reader that called itself once per
  // bracket would run out of stack.
  std::string deep(100000, '[');
  auto r = record::read<nlohmann::json>(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("recursion limit"), std::string::npos);
}

namespace {
struct Slot {
  std::string name;
  std::optional<std::string> dir;
  bool flag = false;
};
}  // namespace

template <>
struct brevanto::record::Schema<Slot> {
  // Appears in the error text as "struct Slot", so a change here changes what callers see.
  static constexpr std::string_view name = "Slot";
  // An object may leave out dir, but an array has to reach its position, with null allowed as the
  // value. The flag after it may still be missing.
  static constexpr auto fields = std::make_tuple(required("name", &Slot::name),
                                                 optional("dir", &Slot::dir).required_in_array(),
                                                 optional("flag", &Slot::flag));
};

TEST(Record, OptionalMemberRequiredInArrayForm) {
  EXPECT_TRUE(record::read<Slot>(R"({"name":"a"})").ok());
  // Two values are enough: null fills the place of dir, and flag falls back to false.
  EXPECT_TRUE(record::read<Slot>(R"(["a",null])").ok());
  auto full = record::read<Slot>(R"(["a","d",true])");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->dir, "d");
  auto short_form = record::read<Slot>(R"(["a"])");
  ASSERT_FALSE(short_form.ok());
  // The length counted is what the array holds, the 3 is the number of all fields, and column 5 is
  // the closing bracket.
  EXPECT_EQ(short_form.error(),
            "invalid length 1, expected struct Slot with 3 elements at line 1 column 5");
}

// What the reader accepts and gives must not depend on how it got there:
// each document is also read through the JSON library's own parser, a path
// of its own that builds the whole value first.
TEST(Record, TextReadsAsTheParsedValueDoes) {
  // Sound documents only, chosen for what a reader can get wrong: blanks between tokens, escapes,
  // nested unknown members, limits of the integer types, repeated map keys, members out of order
  // and empty strings.
  const char* docs[] = {
      R"({"user":"a","memory":5})",
      " {\"memory\" : 5 ,\r\n\t\"user\" : \"a\" } \n",
      R"({"user":"a\"b\\c\/d\b\f\n\r\t","memory":0})",
      R"({"user":"\u0041\u00fc\u0416\u20ac\ud83d\ude00","memory":1})",
      "{\"user\":\"Игрок ü 😀\",\"memory\":1}",
      R"({"unknown":{"deep":[1,[2,{"x":[true,false,null,"s",3.5,-7,1e9]}]]},"user":"a","memory":2})",
      R"({"user":"a","memory":4294967295,"big":18446744073709551615,"delta":-2147483648})",
      R"({"user":"a","memory":1,"texts":{"k":"1","k":"2","j":"3"},"strings_x":1})",
      R"({"user":"a","memory":1,"items":[{"name":"x","size":1},["y",2],{"size":3,"name":"z"}]})",
      R"({"user":"a","memory":1,"dir":null,"manual":true,"items":[]})",
      R"(["a",5,true,null,-3,[],{},18446744073709551615])",
      R"({"user":"","memory":1,"texts":{"":""}})",
  };
  for (const char* text : docs) {
    auto quick = record::read<Settings>(text);
    auto plain = record::from_json<Settings>(nlohmann::json::parse(text));
    // The library's way is checked first, so that a faulty document shows up as such and not as a
    // failure of the direct reader.
    ASSERT_TRUE(plain.ok()) << text << " -> " << plain.error();
    ASSERT_TRUE(quick.ok()) << text << " -> " << quick.error();
    // The structs have no comparison of their own, so their written forms are compared, which
    // covers each field of the schema.
    EXPECT_EQ(record::write_compact(*quick), record::write_compact(*plain)) << text;
  }
  auto emoji =
      record::read<Settings>(R"({"user":"\u0041\u00fc\u0416\u20ac\ud83d\ude00","memory":1})");
  ASSERT_TRUE(emoji.ok());
  // The escapes give characters of one, two, three and four bytes. The last two form a pair:
  // 0x10000 + (0x3D << 10) + 0x200 is 0x1F600, written as F0 9F 98 80.
  EXPECT_EQ(emoji->user, "A\xC3\xBC\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80");

  // Each kind of byte that ends a plain run of a string, at every place
  // within long values: escapes, a character of several bytes, a raw
  // control character (refused by both).
  const std::string marks[] = {"\\\"", "\\\\", "\\n", "\\u0416", "ü", "€", "\x01", "\x1f"};
  for (const auto& mark : marks) {
    for (std::size_t at = 0; at <= 20; ++at) {
      // Twenty plain characters surround the mark. At 0 it opens the value, at 20 it closes it,
      // and with 8 it has eight before it and twelve after.
      const std::string value = std::string(at, 'a') + mark + std::string(20 - at, 'b');
      const std::string text = R"({"memory":1,"user":")" + value + R"("})";
      auto quick = record::read<Settings>(text);
      // The library decides which texts are sound; the raw control characters 0x01 and 0x1f are
      // not, and the reader has to refuse them at each position too.
      if (!nlohmann::json::accept(text)) {
        EXPECT_FALSE(quick.ok()) << text;
        continue;
      }
      ASSERT_TRUE(quick.ok()) << text << " -> " << quick.error();
      EXPECT_EQ(quick->user, nlohmann::json::parse(text)["user"].get<std::string>()) << text;
    }
  }

  // A map of 50,000 entries, as a large pack's bookkeeping has.
  nlohmann::json big = {{"user", "a"}, {"memory", 1}, {"texts", nlohmann::json::object()}};
  // Five digits with leading zeros make the order of the text the same as the order of the
  // numbers, so m-00000, added last, must be the first key of the map that is read.
  for (int i = 0; i < 50000; ++i) big["texts"][fmt::format("mods/m-{:05}.jar", 49999 - i)] = "v";
  auto many = record::read<Settings>(big.dump());
  ASSERT_TRUE(many.ok()) << many.error();
  EXPECT_EQ(many->texts.size(), 50000u);
  EXPECT_EQ(many->texts.begin()->first, "mods/m-00000.jar");
}

// Text that is not sound JSON is refused wherever the fault sits, with the
// place named, even when everything before it read well.
TEST(Record, RefusesUnsoundTextWithItsPlace) {
  // Covers bad bytes, halves of surrogate pairs, a raw tab, a leading zero, stray commas, a
  // cut-off end and text after the end. The rows with "x" put the fault inside an unknown member,
  // so skipped values must be checked as well. A vertical tab does not count as a blank in JSON.
  const std::string docs[] = {
      "{\"user\":\"a\xff\",\"memory\":1}",
      "{\"user\":\"\xed\xa0\x80\",\"memory\":1}",  // a surrogate written as UTF-8
      "{\"user\":\"\xc0\xaf\",\"memory\":1}",      // an overlong form
      R"({"user":"\ud800","memory":1})",
      R"({"user":"\udc00x","memory":1})",
      R"({"user":"\ud800\u0041","memory":1})",
      R"({"user":"\x41","memory":1})",
      R"({"user":"\u00g1","memory":1})",
      "{\"user\":\"a\tb\",\"memory\":1}",
      "{\"user\":\"a\",\"memory\":01}",
      "{\"user\":\"a\",\"memory\":1,}",
      "{\"user\":\"a\",\"memory\":1,\"manual\":tru}",
      "{\"user\":\"a\",\"memory\":1,\"x\":[1,]}",
      "{\"user\":\"a\",\"memory\":1,\"x\":{\"y\" 1}}",
      "{\"user\":\"a\",\"memory\":1,\"x\":\"\xff\"}",
      "{\"user\":\"a\",\"memory\":1",
      "{\"user\":\"a\",\"memory\":1}}",
      "{\"user\":\"a\",\"memory\":1}\x0b",
  };
  for (const auto& text : docs) {
    auto r = record::read<Settings>(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos)
        << text << " -> " << r.error();
    // Confirms through the library that the row really is unsound, so the table cannot demand the
    // refusal of good JSON.
    EXPECT_FALSE(nlohmann::json::accept(text)) << text;
  }
}
