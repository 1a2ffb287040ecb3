/*
 * Tests how the game's java command line is put together from a vanilla and a loader version
 * document and a folder of jars. The GameFolder fixture writes a small complete game folder under
 * a temporary directory; a test then changes the documents, the files or the launch input, builds
 * the command, and finds arguments by index or by a neighbouring flag. A build also unpacks native
 * libraries to disk, so some tests check files as well as arguments. Tests without the fixture
 * call the helpers for UUIDs, placeholders, library rules and native jar names directly, and the
 * UUID test needs a JDK on the path.
 */
#include "minecraft/launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "minecraft/net_stack.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixture.hpp"

namespace brevanto::minecraft::launch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;
using test::write_file;

const fs::path kData = fs::path(BREVANTO_TEST_DATA) / "minecraft" / "launch";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and stops. The pattern must not be empty,
// because an empty one matches at every position and the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Creates the parent folders first, so callers can name a deep path in a fresh folder. Without
// bytes the file is empty, which is enough for jars that merely have to exist.
void touch(const fs::path& p, std::string_view bytes = "") {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

// Sets just the name and data of an entry and leaves its other fields at their defaults. Names
// pass through unchanged, so a caller can store backslashes or a trailing slash.
std::string zip_of(std::vector<std::pair<std::string, std::string>> entries) {
  std::vector<test::ZipEntry> z;
  for (auto& [name, data] : entries) {
    test::ZipEntry e;
    e.name = name;
    e.data = data;
    z.push_back(e);
  }
  return test::make_zip(z);
}

// A game folder with the two hand-written documents, the client jar, the
// libraries they list and a few native jars.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both documents have to sit in a folder of their own name, as the tests that add or remove
    // loader versions rely on that pairing of folder and json file.
    const fs::path versions = game / "versions";
    touch(versions / "1.21.1/1.21.1.json", test::read_file(kData / "vanilla.json"));
    touch(versions / "neoforge-21.1.77/neoforge-21.1.77.json",
          test::read_file(kData / "neoforge.json"));
    touch(versions / "1.21.1/1.21.1.jar");
    for (auto rel : {"net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
                     "cpw/mods/shared/2.0/shared-2.0.jar",
                     "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                     "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar",
                     "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
                     "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"}) {
      touch(libs / rel);
    }
    // This jar lies beside the libraries folder, and classpath() does not list it. If a build put
    // it on the class path, the comparison with the golden vector would fail.
    touch(game / "outside.jar");
    // The one jar here with real zip content. Of its entries the natives test expects exactly
    // liblwjgl.so and lwjgl.dll on disk: the folders in a name are dropped, backslashes count as
    // separators, and the manifest, the .sha1 file and the bare directory entry are passed over.
    touch(libs / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
          zip_of({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                  {"linux/x64/org/lwjgl/liblwjgl.so", "x86-64"},
                  {"linux/x64/org/lwjgl/liblwjgl.so.sha1", "hash"},
                  {"windows\\x64\\lwjgl.dll", "dll"},
                  {"linux/x64/", ""}}));
  }

  // A fresh valid input for each call, which a test may then alter. The values matter to the
  // golden vector: 4096 MB selects the G1 options, and the nickname "abc" has a known offline
  // UUID.
  LaunchInput input() const {
    LaunchInput in;
    in.java = (game / "runtime/jre-21/bin/java").string();
    in.game_dir = game;
    in.nickname = "abc";
    in.launcher_version = "7.0.0";
    in.memory_mb = 4096;
    in.width = 1280;
    in.height = 720;
    in.ipv4_mode = "dual";
    return in;
  }

  // Uses EXPECT and returns an empty vector on failure, since the ASSERT macros cannot be used in
  // a function that returns a value. Callers therefore have to check the size or the iterator
  // before they index into the result. Tests that want the error call build_launch_command
  // themselves.
  std::vector<std::string> build(const LaunchInput& in, LaunchHooks hooks = {}) {
    auto r = build_launch_command(in, hooks);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::vector<std::string>{};
  }

  // The expected order is part of the check: the client jar first, then the libraries, joined by
  // colons. The Linux native jar belongs to the list, while the Windows one that SetUp also
  // creates does not.
  std::string classpath() const {
    const std::string g = game.string() + "/libraries/";
    return game.string() + "/versions/1.21.1/1.21.1.jar:" + g +
           "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar:" + g +
           "cpw/mods/shared/2.0/shared-2.0.jar:" + g +
           "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar:" + g +
           "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar:" + g +
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar:" + g +
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar";
  }

  // The expected file holds one argument per line, so an empty line stands for an empty argument
  // and an argument cannot contain a line break. The two markers are filled in at run time because
  // the temporary folder has a different path on each run.
  std::vector<std::string> golden() const {
    std::string text = test::read_file(kData / "expected_args.txt");
    text = replace_all(text, "@CLASSPATH@", classpath());
    text = replace_all(text, "@GAME@", game.string());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Members are initialised in the order of declaration, and each path below is built from one
  // above it, so dir has to stay first.
  TempDir dir;
  fs::path game = dir / "game";
  fs::path libs = game / "libraries";
  fs::path natives = game / "versions/1.21.1/natives";
};

// Compares the whole vector, so an added, missing or reordered argument fails here even if no
// other test looks at it.
TEST_F(GameFolder, TheCommandLineMatchesTheGoldenVector) {
  test::LogCapture log;
  EXPECT_EQ(build(input()), golden());
  EXPECT_TRUE(log.contains(log::Level::Warn, "-javaagent:"));  // the agent was dropped
  EXPECT_TRUE(log.contains(log::Level::Info, "[LAUNCHER] Natives directory: " + natives.string()));
}

TEST_F(GameFolder, TheCollectorFamilyFollowsTheMemory) {
  struct Case {
    std::uint64_t mb;
    const char* first;
    std::size_t count;
  };
  // The sizes come in pairs on both sides of each limit: 4095 and 4096, 5119 and 5120, 6143 and
  // 6144. The middle limit keeps the same first flag, so the count, 13 against 18, is what tells
  // those two sets apart.
  for (auto c : {Case{4095, "-XX:+UseShenandoahGC", 7}, Case{4096, "-XX:+UseG1GC", 13},
                 Case{5119, "-XX:+UseG1GC", 13}, Case{5120, "-XX:+UseG1GC", 18},
                 Case{6143, "-XX:+UseG1GC", 18}, Case{6144, "-XX:+UseZGC", 5}}) {
    SCOPED_TRACE(c.mb);
    auto in = input();
    in.memory_mb = c.mb;
    auto args = build(in);
    // Guards the highest index read below. With 5120 MB the collector options fill positions 3 to
    // 20, and args[21] must exist to hold the string deduplication flag.
    ASSERT_GT(args.size(), 3 + c.count);
    EXPECT_EQ(args[1], fmt::format("-Xmx{}M", c.mb));
    EXPECT_EQ(args[2], fmt::format("-Xms{}M", c.mb));
    EXPECT_EQ(args[3], c.first);
    // The options must appear as one unbroken run right behind the two heap sizes, in the order
    // gc_options returns them.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.begin() + 3 + c.count),
              gc_options(c.mb));
    EXPECT_EQ(args[3 + c.count], "-XX:+UseStringDeduplication");
  }
  EXPECT_NE(gc_options(5119), gc_options(5120));
}

TEST_F(GameFolder, FullscreenIpv4AndAHostileNickname) {
  auto in = input();
  in.fullscreen = true;
  // The mode "force" needs no hook: the IPv4 flag is expected directly after the library path and
  // before the module path taken from the loader document.
  in.ipv4_mode = "force";
  in.nickname = "  ${classpath}${auth_uuid} ";
  auto args = build(in);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), "--fullscreen");
  auto fixed_end =
      std::find(args.begin(), args.end(), "-Dorg.lwjgl.librarypath=" + natives.string());
  ASSERT_NE(fixed_end, args.end());
  EXPECT_EQ(*(fixed_end + 1), "-Djava.net.preferIPv4Stack=true");
  EXPECT_EQ(*(fixed_end + 2), "-p");
  // The trimmed nickname, inserted once and never expanded again.
  auto user = std::find(args.begin(), args.end(), "--username");
  ASSERT_NE(user, args.end());
  // The placeholders in the nickname name real table entries, so a second substitution pass would
  // replace them with the class path and the UUID. The surrounding spaces are gone because the
  // build trims the name.
  EXPECT_EQ(*(user + 1), "${classpath}${auth_uuid}");
  auto uuid = std::find(args.begin(), args.end(), "--uuid");
  // The UUID must be derived from the trimmed name too. offline_uuid itself does not trim, so
  // hashing the raw input would give a different player identity.
  EXPECT_EQ(*(uuid + 1), offline_uuid("${classpath}${auth_uuid}"));

  in.ipv4_mode = "auto";
  // In "auto" mode the hook's answer decides. Replacing it keeps the test independent of the
  // network of the machine it runs on, and the difference of one argument shows that nothing else
  // depends on the route.
  auto with_route = build(in, {.ipv4_route = [] { return true; }});
  auto without = build(in, {.ipv4_route = [] { return false; }});
  EXPECT_EQ(with_route.size(), without.size() + 1);
  EXPECT_NE(std::find(with_route.begin(), with_route.end(), "-Djava.net.preferIPv4Stack=true"),
            with_route.end());
  EXPECT_EQ(std::find(without.begin(), without.end(), "-Djava.net.preferIPv4Stack=true"),
            without.end());
}

// Versions are compared as numbers. As text "21.1.9" would sort above "21.1.77" and "21.1.100",
// but the expected choice among 9, 77 and 100 is 100.
TEST_F(GameFolder, TheHighestLoaderFolderWithItsDocumentIsChosen) {
  const fs::path versions = game / "versions";
  auto loader = json::parse(test::read_file(kData / "neoforge.json"));
  for (auto name : {"neoforge-21.1.9", "neoforge-21.1.100", "neoforge-21.1.200"}) {
    // Each document gets a main class with its folder's name, so the finished command line reveals
    // which document was really used, not just which folder name was returned.
    loader["mainClass"] = std::string("main.") + name;
    touch(versions / name / (std::string(name) + ".json"), loader.dump());
  }
  fs::remove(versions / "neoforge-21.1.200/neoforge-21.1.200.json");  // no document
  // Neither of these may win: one differs in case from the expected prefix, the other has no
  // version behind the name. Both hold valid documents, so the name alone rules them out.
  touch(versions / "NeoForge-99.0.0/NeoForge-99.0.0.json", loader.dump());
  touch(versions / "neoforge/neoforge.json", loader.dump());
  EXPECT_EQ(choose_loader_folder(versions), "neoforge-21.1.100");
  auto args = build(input());
  EXPECT_NE(std::find(args.begin(), args.end(), "main.neoforge-21.1.100"), args.end());

  // What remains is the 200 folder without a document and the two folders with unsuitable names,
  // so the build has to report that no loader was found.
  for (auto name : {"neoforge-21.1.9", "neoforge-21.1.100", "neoforge-21.1.77"}) {
    fs::remove_all(versions / name);
  }
  auto none = build_launch_command(input());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not find neoforge version folder with valid json in versions/");
}

TEST_F(GameFolder, FailuresNameTheirCause) {
  const fs::path vanilla = game / "versions/1.21.1/1.21.1.json";
  const fs::path loader = game / "versions/neoforge-21.1.77/neoforge-21.1.77.json";
  // Compares just the start of the message, because the parser and the shape checks may append
  // details. An ASSERT inside the lambda leaves the lambda, not the test, so later cases still
  // run.
  auto expect_error = [&](std::string_view prefix) {
    auto r = build_launch_command(input());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  };
  auto saved_loader = test::read_file(loader);

  // Module path: only a trailing "-p", or no arguments at all.
  auto doc = json::parse(saved_loader);
  // The last element is "-p" with nothing behind it. A search that took the next element unchecked
  // would read past the end of the array.
  doc["arguments"]["jvm"] = json::array({"-Dx=1", "-p"});
  write_file(loader, doc.dump());
  expect_error("Could not find -p argument in NeoForge manifest");
  EXPECT_TRUE(fs::exists(natives / "liblwjgl.so"));  // rebuilt before the failure
  doc.erase("arguments");
  write_file(loader, doc.dump());
  expect_error("Could not find -p argument in NeoForge manifest");

  // The last "-p" pair wins and takes its value with it.
  doc["arguments"]["jvm"] = json::array({"-p", "A", "-p", "B", "C", "D"});
  write_file(loader, doc.dump());
  auto args = build(input());
  // Finds the first "-p" in the finished command and expects B, C, D behind it, so the earlier
  // pair with the value A cannot stand in front.
  auto p = std::find(args.begin(), args.end(), "-p");
  ASSERT_NE(p, args.end());
  EXPECT_EQ(*(p + 1), "B");
  EXPECT_EQ(*(p + 2), "C");
  EXPECT_EQ(*(p + 3), "D");

  // Rules of the wrong shape.
  doc = json::parse(saved_loader);
  // The added library has an object where its rules list belongs. This must fail the whole build
  // instead of quietly skipping the library.
  doc["libraries"].push_back({{"rules", json::object()}});
  write_file(loader, doc.dump());
  expect_error("rules not array");
  write_file(loader, saved_loader);

  // Documents: unreadable, then unparsable (the loader's is parsed first).
  write_file(loader, "{");
  write_file(vanilla, "[");
  expect_error("[json.exception.parse_error.101] parse error at line 1, column 2");
  fs::remove(loader);
  // A directory under the document's name still lets the folder be chosen, and the failure then
  // comes from reading. The vanilla text is still "[" here, so the reported read error shows that
  // both documents are read before either is parsed.
  fs::create_directories(loader);  // the name exists, but cannot be read
  expect_error("Failed to read neoforge manifest: Is a directory");
  // The loader document is still a directory at this point, yet the vanilla error is the one
  // expected: the vanilla document is read first.
  fs::remove(vanilla);
  expect_error("Failed to read vanilla manifest: No such file or directory");
  write_file(vanilla, test::read_file(kData / "vanilla.json"));
  // The empty directory has to go before a regular file can take its name.
  fs::remove(loader);
  write_file(loader, saved_loader);

  fs::remove(game / "versions/1.21.1/1.21.1.jar");
  expect_error("Client JAR not found at " + (game / "versions/1.21.1/1.21.1.jar").string());
}

TEST_F(GameFolder, DefaultsForAMissingAssetIndexAndMainClass) {
  auto vanilla = json::parse(test::read_file(kData / "vanilla.json"));
  // Removing the logging section as well lets the test check that no log4j option is made up when
  // the document has none.
  vanilla.erase("assetIndex");
  vanilla.erase("logging");
  write_file(game / "versions/1.21.1/1.21.1.json", vanilla.dump());
  auto loader = json::parse(test::read_file(kData / "neoforge.json"));
  loader["mainClass"] = "";
  write_file(game / "versions/neoforge-21.1.77/neoforge-21.1.77.json", loader.dump());
  auto args = build(input());
  auto index = std::find(args.begin(), args.end(), "--assetIndex");
  ASSERT_NE(index, args.end());
  EXPECT_EQ(*(index + 1), "17");
  // The main class has no flag of its own. It is found as the argument just before the first game
  // argument of the loader document.
  auto main = std::find(args.begin(), args.end(), "--fml.neoForgeVersion");
  ASSERT_NE(main, args.begin());
  // An empty main class is passed on as it is; the default further down applies when the key is
  // absent.
  EXPECT_EQ(*(main - 1), "");
  EXPECT_EQ(std::count_if(args.begin(), args.end(),
                          [](auto& a) { return a.starts_with("-Dlog4j.configurationFile"); }),
            0);
  loader.erase("mainClass");
  write_file(game / "versions/neoforge-21.1.77/neoforge-21.1.77.json", loader.dump());
  args = build(input());
  main = std::find(args.begin(), args.end(), "--fml.neoForgeVersion");
  EXPECT_EQ(*(main - 1), "cpw.mods.bootstraplauncher.BootstrapLauncher");
}

// Options of a version document that would have the game's JVM load code
// or further options from elsewhere are dropped with a warning, wherever
// the document puts them; their harmless neighbours stay.
TEST_F(GameFolder, DocumentOptionsThatLoadCodeOrOptionsAreDropped) {
  struct Case {
    const char* option;
    bool dropped;
  };
  // The rejected entries include whole families, such as the three forms of the boot class path,
  // and argument files, which the java launcher expands when an argument begins with "@". The kept
  // entries mark the borders: "@" inside a value, a longer property name that merely starts like
  // the class loader's, and a property that only mentions the boot class path.
  const Case cases[] = {
      {"-javaagent:/tmp/agent.jar", true},
      {"-agentlib:jdwp=transport=dt_socket", true},
      {"-agentpath:/tmp/libagent.so", true},
      {"-XX:OnError=sh -c id", true},
      {"-XX:OnOutOfMemoryError=sh", true},
      {"-Xbootclasspath/a:/tmp/boot.jar", true},
      {"-Xbootclasspath/p:/tmp/boot.jar", true},
      {"-Xbootclasspath:/tmp/boot.jar", true},
      {"-XX:VMOptionsFile=/tmp/options", true},
      {"@/tmp/argfile", true},
      {"@argfile", true},
      {"-Djava.system.class.loader=evil.Loader", true},
      {"-Djava.system.class.loader", true},
      {"-Xss4M", false},
      {"-Dnote=@not-a-file", false},
      {"-Djava.system.class.loader.note=kept", false},
      {"-Dbootclasspath.note=kept", false},
  };
  auto loader = json::parse(test::read_file(kData / "neoforge.json"));
  auto vanilla = json::parse(test::read_file(kData / "vanilla.json"));
  for (const auto& c : cases) {
    // Every option goes into both documents in different shapes: a plain string in the loader's,
    // an object with rules and a value in the vanilla one. A filter applied to just one shape
    // would leave a copy behind, which is why the counts below are 2.
    loader["arguments"]["jvm"].push_back(c.option);
    vanilla["arguments"]["jvm"].push_back(
        json{{"rules", json::parse(R"([{"action": "allow"}])")}, {"value", c.option}});
  }
  write_file(game / "versions/neoforge-21.1.77/neoforge-21.1.77.json", loader.dump());
  write_file(game / "versions/1.21.1/1.21.1.json", vanilla.dump());

  test::LogCapture log;
  const auto args = build(input());
  const auto main =
      std::find(args.begin(), args.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, args.end());
  // Cuts the command off at the main class, since what follows is passed to the game and not to
  // the JVM.
  const std::vector<std::string> jvm(args.begin(), main);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto n = std::count(jvm.begin(), jvm.end(), c.option);
    const std::string warning =
        std::string("[LAUNCHER] Опция JVM из документа версии отброшена, она загружает код: ") +
        c.option;
    const auto warnings = log.at(log::Level::Warn);
    const auto warned = std::count(warnings.begin(), warnings.end(), warning);
    if (c.dropped) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(warned, 2) << "one warning for each document's copy";
    } else {
      EXPECT_EQ(n, 2) << "kept from both documents";
      EXPECT_EQ(warned, 0);
    }
  }
}

// The expected value is a name-based UUID of version 3, an MD5 hash with version and variant bits
// set; the 3 that opens the third group is the version. The test then compiles a small Java
// program and compares its answers, so the fixed value is not the sole reference.
TEST(OfflineUuid, MatchesJavasNameUuidFromBytes) {
  EXPECT_EQ(offline_uuid("abc"), "3d5cec06-bd15-31fa-982f-5dac8c06f1c7");
  EXPECT_NE(offline_uuid(" abc"), offline_uuid("abc"));

  TempDir dir;
  write_file(dir / "Uuid.java",
             "public class Uuid { public static void main(String[] a) throws Exception {\n"
             "  for (String n : a) System.out.println(java.util.UUID.nameUUIDFromBytes(\n"
             "      (\"OfflinePlayer:\" + n).getBytes(\"UTF-8\")));\n"
             "} }\n");
  auto javac = test::run(
      {.program = "javac", .args = {"-d", dir.path().string(), (dir / "Uuid.java").string()}});
  ASSERT_TRUE(javac.exited_with(0)) << javac.describe();
  // These names cover plain ASCII, text of several bytes per letter, and outer spaces, which must
  // be hashed as given.
  const std::vector<std::string> nicks{"abc", "Steve", "Игрок_1", " spaced "};
  std::vector<std::string> args{"-Dfile.encoding=UTF-8", "-cp", dir.path().string(), "Uuid"};
  args.insert(args.end(), nicks.begin(), nicks.end());
  auto java = test::run({.program = "java", .args = args});
  ASSERT_TRUE(java.exited_with(0)) << java.describe();
  std::string expected;
  for (auto& n : nicks) expected += offline_uuid(n) + "\n";
  EXPECT_EQ(java.out, expected);
}

// The value of "a" looks like the placeholder for "b" and must stay as "${b}", while a real "${b}"
// in the input becomes "B". Unknown names and an unclosed "${" at the end are copied through.
TEST(Substitute, OnePassUnknownNamesStay) {
  const std::map<std::string, std::string> table{{"a", "${b}"}, {"b", "B"}};
  EXPECT_EQ(substitute("${a}-${b}-${c}-${", table), "${b}-B-${c}-${");
  EXPECT_EQ(substitute("x${a}${a}y", table), "x${b}${b}y");
  EXPECT_EQ(substitute("", table), "");
}

TEST(LibraryRules, TheLastMatchingRuleDecides) {
  struct Case {
    const char* rules;
    Result<bool> expected;
  };
  const Features none;
  // No rules at all means excluded? The table answers it: an empty list gives false, yet one empty
  // rule gives true, because a rule without conditions matches and a missing action allows. With
  // "disallow linux" then "allow", both match and the later one wins. Conditions of the wrong
  // scalar type are ignored, but a wrong container is an error, even in a rule whose os part
  // already fails to match.
  const Case cases[] = {
      {R"([])", false},
      {R"([{}])", true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
      {R"([{"action":"disallow","os":{"name":"linux"}},{"action":"allow"}])", true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
      {R"([{"action":"allow","os":{"arch":"x86_64"}}])", true},
      {R"([{"action":"allow","os":{"name":7}}])", true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", true},
      {R"([{"action":"allow","features":{"is_demo_user":"yes"}}])", true},
      {R"([{"action":5}])", true},
      {R"([{"action":"deny"}])", false},
      {R"({})", fail("rules not array")},
      {R"([{},3])", fail("rule not object")},
      {R"([{"os":"linux"}])", fail("os rule not object")},
      {R"([{"os":{"name":"osx"},"features":[]}])", fail("features not object")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    auto got = should_include(json::parse(c.rules), none);
    // Compares success first, so that the value or the error is read from a result that really
    // holds it.
    ASSERT_EQ(got.ok(), c.expected.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
  EXPECT_TRUE(*should_include(json::parse(R"([{"features":{"has_custom_resolution":true}}])"),
                              Features{{"has_custom_resolution", true}}));
}

// With a version map, a jar of a listed library must carry the listed version, so 3.2.0 is turned
// down; with an empty map the version is not checked. Platform, architecture and the exact
// lower-case ending are required in both cases.
TEST(Natives, JarNamesThatQualify) {
  const VersionMap v{{"org.lwjgl:lwjgl", "3.3.3"}};
  struct Case {
    const char* name;
    bool with_map, without_map;
  };
  for (auto c : {Case{"lwjgl-3.3.3-natives-linux.jar", true, true},
                 Case{"lwjgl-3.3.3-natives-linux-x86_64.jar", true, true},
                 Case{"lwjgl-3.2.0-natives-linux.jar", false, true},
                 Case{"lwjgl-3.3.3-natives-linux-arm64.jar", false, false},
                 Case{"lwjgl-3.3.3-natives-windows.jar", false, false},
                 Case{"lwjgl-3.3.3-natives-linux.JAR", false, false},
                 Case{"lwjgl-3.3.3-natives-linux.jar.sha1", false, false},
                 Case{"lwjgl-3.3.3.jar", false, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_native_jar_name(c.name, v), c.with_map);
    EXPECT_EQ(is_native_jar_name(c.name, {}), c.without_map);
  }
}

TEST_F(GameFolder, TheNativesFolderIsRebuiltFromTheX8664Jars) {
  const fs::path lw = libs / "org/lwjgl/lwjgl/3.3.3";
  // This jar holds a file with the same base name as the x86-64 one. Had it been unpacked too, the
  // content check below could find "arm64".
  touch(lw / "lwjgl-3.3.3-natives-linux-arm64.jar",
        zip_of({{"linux/arm64/org/lwjgl/liblwjgl.so", "arm64"}, {"libarm.so", "arm"}}));
  touch(lw / "lwjgl-3.3.3-natives-windows.jar", zip_of({{"lwjgl.dll", "windows"}}));
  // Lies in the library tree under a version the documents do not list, as a leftover of an older
  // installation would.
  touch(libs / "org/lwjgl/old/lwjgl-3.1.6-natives-linux.jar", zip_of({{"libold.so", "old"}}));
  // The name qualifies but the content is no archive. The build must log an error for it and still
  // succeed with the other jar.
  touch(libs / "org/lwjgl/broken/lwjgl-3.3.3-natives-linux.jar", "not a zip");
  // A linked folder is not entered.
  const fs::path elsewhere = dir / "elsewhere";
  touch(elsewhere / "lwjgl-3.3.3-natives-linux.jar", zip_of({{"liblinked.so", "linked"}}));
  fs::create_directory_symlink(elsewhere, libs / "linked");
  touch(natives / "stale.so", "from the last launch");

  test::LogCapture log;
  build(input());
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(natives)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list also proves that stale.so is gone, so the folder is emptied and not merely
  // added to.
  EXPECT_EQ(names, (std::vector<std::string>{"liblwjgl.so", "lwjgl.dll"}));
  EXPECT_EQ(test::read_file(natives / "liblwjgl.so"), "x86-64");
  struct stat st {};
  ASSERT_EQ(::stat((natives / "liblwjgl.so").c_str(), &st), 0);
  // The mask removes the file type and keeps the permission bits, including setuid, setgid and
  // sticky, which must all be clear.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(log.contains(log::Level::Error, "[LAUNCHER]   -> ОШИБКА: "));
  EXPECT_TRUE(log.contains(log::Level::Info, "[LAUNCHER]   -> Распаковано 2 файлов"));
}

}  // namespace
}  // namespace brevanto::minecraft::launch
