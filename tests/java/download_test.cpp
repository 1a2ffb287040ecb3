/*
 * Exercises the step that readies the Java runtime, from checking the installed one through
 * download, checksum and unpacking to the second check. A test routes replies on a fake server,
 * builds an index whose digest matches the archive, and calls ensure_java through run; it then
 * inspects the requests, files, log lines and status events. Waits between attempts are recorded
 * instead of slept, except in the last test, which measures real time. Tuning is process-wide
 * state, so it is reset around each fixture test. Within one test, requests, pauses and events
 * pile up across runs, so later checks count from earlier totals.
 */
#include "java/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "error.hpp"
#include "launcher/tuning.hpp"
#include "support/fake_app.hpp"
#include "support/fake_java.hpp"
#include "support/log_capture.hpp"
#include "support/operator.hpp"
#include "support/tar_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/zip_fixture.hpp"

namespace brevanto::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using minecraft::sync::IndexV3;
using minecraft::sync::JavaFileV3;
using minecraft::sync::JavaV3;
using test::Reply;
using test::Seen;
using test::TarEntry;

constexpr std::string_view kHost = "dl.brevanto.test";
// The archives keep their files under this folder, and the installer leaves it in place, so the
// program ends up at runtime/kTop/bin/java.
constexpr std::string_view kTop = "jdk-21.0.11+10-jre";

// The program carries the setuid bit (04755) so that a test can see it dropped. The link
// "../release" resolves inside the archive's own top folder and must survive unpacking.
std::string runtime_tar(const test::FakeJava& java = {}) {
  const std::string top(kTop);
  return test::make_tar_gz({
      TarEntry::folder(top + "/"),
      TarEntry::file(top + "/bin/java", test::fake_java_script(java), 04755),
      TarEntry::file(top + "/release", "JAVA_VERSION=\"21.0.11\"\n"),
      TarEntry::symlink(top + "/lib/release", "../release"),
  });
}

// Zip modes here are whole st_mode values: 0104755 is a regular file (0100000) with setuid (04000)
// and 0755. The entry "../escaped" must be left out without failing the rest of the archive.
std::string runtime_zip() {
  const std::string top(kTop);
  test::ZipEntry dir_entry, java, release, escape;
  dir_entry.name = top + "/";
  dir_entry.mode = 040755;
  java.name = top + "/bin/java";
  java.data = test::fake_java_script({});
  java.mode = 0104755;
  release.name = top + "/release";
  release.data = "JAVA_VERSION=\"21.0.11\"\n";
  escape.name = "../escaped";
  escape.data = "x";
  return test::make_zip({dir_entry, java, release, escape});
}

struct Status {
  std::string status;
  int progress;
  // Lets EXPECT_EQ compare whole vectors of statuses, order included.
  bool operator==(const Status&) const = default;
};

class JavaStep : public ::testing::Test {
 protected:
  // Reset before as well as after, so that tuning left by another test in the same process cannot
  // change the source or the folder name.
  void SetUp() override {
    launcher::tuning::CURRENT.test_reset();
    fs::create_directories(game);
  }
  void TearDown() override { launcher::tuning::CURRENT.test_reset(); }

  JavaStepOptions options() {
    JavaStepOptions o;
    // Stands in for the sleep between attempts: the wait asked for is noted and true is returned,
    // after which the download carries on. The lambda holds this, so the options must not outlive
    // the fixture.
    o.download.pause = [this](std::chrono::milliseconds d) {
      pauses.push_back(d);
      return true;
    };
    return o;
  }

  // Digest and size are taken from the body, so a server reply with other bytes fails the
  // checksum. The default base ends in a slash and is joined to file directly, which gives the
  // address of archive_path for "java/OpenJDK21U-jre.tar.gz".
  static IndexV3 index_for(std::string file, const std::string& body,
                           std::string base = "https://dl.brevanto.test/files/") {
    IndexV3 index;
    index.base_url = std::move(base);
    JavaV3 j;
    j.linux = JavaFileV3{digest::sha256_hex(body), body.size(), std::move(file)};
    index.java = j;
    return index;
  }

  // A null index plays the launcher being offline.
  Result<fs::path> run(const IndexV3* index) { return ensure_java(app, game, index, options()); }

  // Reads every recorded event, so a payload without a status or progress makes the JSON
  // conversion throw and the test fail.
  std::vector<Status> statuses() const {
    std::vector<Status> out;
    for (auto& e : app.events()) {
      auto j = nlohmann::json::parse(e.payload);
      out.push_back({j["status"], j["progress"]});
    }
    return out;
  }

  // Counts the requests to the fallback source; zero shows that the primary was enough.
  std::size_t provider_requests() const {
    return op.count(deployment::kJavaProviderHost, deployment::kJavaProviderPath);
  }
  void route_provider(Reply r) {
    op.route(deployment::kJavaProviderHost, deployment::kJavaProviderPath, std::move(r));
  }

  test::Operator op;
  test::TempDir dir;
  // The members depend on declaration order: game is built from dir, and runtime from game.
  fs::path game = dir / "game";
  fs::path runtime = game / "runtime" / "jre-21";
  test::FakeApp app;
  std::vector<std::chrono::milliseconds> pauses;
  const std::string archive = runtime_tar();
  const std::string archive_path = "/files/java/OpenJDK21U-jre.tar.gz";
};

// The expected events of one full install. A run that finds a valid runtime sends only the first.
const std::vector<Status> kInstallStatuses{{"Проверка Java (Temurin 21)...", 15},
                                           {"Загрузка Java (Temurin 21.0.11)...", 18},
                                           {"Распаковка Java...", 30}};

TEST_F(JavaStep, AFreshInstallFromATarGz) {
  op.route(kHost, archive_path, Reply::text(archive));
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  test::LogCapture log;
  auto java = run(&index);
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, runtime / kTop / "bin/java");
  EXPECT_EQ(statuses(), kInstallStatuses);
  EXPECT_TRUE(log.contains(log::Level::Info, "JRE отсутствует или не прошёл валидацию"));
  // The mark holds the digest of the source archive; later runs compare it with the index to
  // decide whether the runtime still counts.
  EXPECT_EQ(test::read_file(runtime / ".version_hash"), index.java->linux->sha256);
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre.tar.gz"));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre.tar.part"));
  EXPECT_TRUE(fs::is_symlink(runtime / kTop / "lib/release"));
  struct stat st {};
  ASSERT_EQ(::stat(java->c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits in view; 0777 would hide the very bit
  // being checked.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no setuid from an archive
  auto seen = op.requests(kHost, archive_path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("Range"));
  EXPECT_TRUE(pauses.empty());

  // The next launch validates and downloads nothing.
  auto again = run(&index);
  ASSERT_TRUE(again);
  // Three statuses from the install plus one from this run make four, and the request total stays
  // at one.
  EXPECT_EQ(statuses().size(), kInstallStatuses.size() + 1);
  EXPECT_EQ(statuses().back(), kInstallStatuses[0]);
  EXPECT_EQ(op.requests().size(), 1u);
}

TEST_F(JavaStep, AZipWithItsModesAndAnUpperCaseTarGz) {
  const std::string zip = runtime_zip();
  op.route(kHost, "/files/java/jre.zip", Reply::text(zip));
  const auto zip_index = index_for("java/jre.zip", zip);
  auto java = run(&zip_index);
  ASSERT_TRUE(java) << java.error();
  struct stat st {};
  ASSERT_EQ(::stat(java->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Where "../escaped" would land if it were resolved against the runtime folder.
  EXPECT_FALSE(fs::exists(game / "runtime" / "escaped"));

  // With the runtime gone the second half has to install again, this time from a name whose
  // extension is in capitals.
  fs::remove_all(runtime);
  op.route(kHost, "/files/java/JRE.TAR.GZ", Reply::text(archive));
  const auto upper = index_for("java/JRE.TAR.GZ", archive);
  java = run(&upper);
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, runtime / kTop / "bin/java");
}

// The program may also sit directly in runtime/bin, without a top folder. Leftovers of the older
// layout are removed even though nothing is downloaded.
TEST_F(JavaStep, AValidRuntimeStaysAndTheOldLayoutGoes) {
  test::write_fake_java(runtime);
  test::write_file(runtime / ".version_hash", "b3:whatever it came from");
  fs::create_directories(game / "runtime/java/bin");
  for (auto name : {"java.zip", "java.tar.gz", "java.zip.part", "java.tar.gz.part"}) {
    test::write_file(game / name, "old");
  }
  // A folder whose name merely begins like a leftover archive has to survive, so the cleanup must
  // not work by prefix.
  fs::create_directories(game / "java.zip.d");
  auto java = run(nullptr);  // offline is fine with a valid runtime
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, runtime / "bin/java");
  EXPECT_FALSE(fs::exists(game / "runtime/java"));
  for (auto name : {"java.zip", "java.tar.gz", "java.zip.part", "java.tar.gz.part"}) {
    EXPECT_FALSE(fs::exists(game / name)) << name;
  }
  EXPECT_TRUE(fs::exists(game / "java.zip.d"));
  EXPECT_TRUE(op.requests().empty());
}

TEST_F(JavaStep, OfflineWithoutAValidRuntime) {
  test::write_fake_java(runtime, test::java_printing("", "openjdk version \"17\""));
  auto java = run(nullptr);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Java повреждена, а сервер недоступен для переустановки");
  // The message returned is also stored as the last error.
  EXPECT_EQ(error::get_last_error_value(), java.error());
  EXPECT_TRUE(fs::exists(runtime / "bin/java"));  // nothing removed
}

TEST_F(JavaStep, ACutBodyIsResumedWithARange) {
  const std::size_t half = archive.size() / 2;
  std::atomic<int> calls{0};
  op.route(kHost, archive_path, [&, half](const Seen&) {
    Reply r = Reply::text(archive);
    // Only the first reply is cut, after half the bytes. For an archive of 1000 bytes the part
    // file would hold 500, and the next request would ask for "bytes=500-". The counter is atomic
    // because the handler may run on another thread than the test.
    if (calls++ == 0) r.drop_after = half;
    return r;  // later calls: the server answers the Range itself
  });
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  auto java = run(&index);
  ASSERT_TRUE(java) << java.error();
  auto seen = op.requests(kHost, archive_path);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Range"), fmt::format("bytes={}-", half));
  // One break costs one pause of a second, and the primary is tried again before the fallback is
  // considered.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1s});
  EXPECT_EQ(provider_requests(), 0u);
}

// A complete body with the wrong digest is not retried at the same source: there is no pause, and
// the fallback is asked at once.
TEST_F(JavaStep, AWrongPrimaryFallsToTheFallbackWhichIsCheckedToo) {
  op.route(kHost, archive_path, Reply::text(runtime_tar(test::java_printing("", "other"))));
  route_provider(Reply::text(archive));
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  test::LogCapture log;
  auto java = run(&index);
  ASSERT_TRUE(java) << java.error();
  EXPECT_TRUE(log.contains(log::Level::Error, "Проверка контрольной суммы Java не прошла"));
  EXPECT_TRUE(log.contains(log::Level::Warn, "Используем резервный источник Java..."));
  EXPECT_TRUE(pauses.empty());
  auto seen = op.requests(deployment::kJavaProviderHost, deployment::kJavaProviderPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("Range"));  // the wrong part was not kept
  // The mark is the digest the index asked for, whichever source delivered the bytes.
  EXPECT_EQ(test::read_file(runtime / ".version_hash"), index.java->linux->sha256);

  // A fallback that serves another archive is refused as well.
  fs::remove_all(runtime);
  route_provider(Reply::text(runtime_tar(test::java_printing("", "newest"))));
  java = run(&index);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Не удалось загрузить Java даже с резервного источника");
  EXPECT_EQ(error::get_last_error_value(), java.error());
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre.tar.part"));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre.tar.gz"));
}

TEST_F(JavaStep, NotFoundOnEverySource) {
  // Only the fallback is routed; the primary has no reply set up, and its request is still
  // counted. A 404 is final for its source, so each one sees a single request and no pause is
  // made.
  route_provider(Reply::text("gone", 404));
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  test::LogCapture log;
  auto java = run(&index);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Не удалось загрузить Java даже с резервного источника");
  EXPECT_EQ(op.count(kHost, archive_path), 1u);
  EXPECT_EQ(provider_requests(), 1u);
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(log.contains(log::Level::Error, "Сервер Java вернул ошибку: 404 Not Found"));
}

TEST_F(JavaStep, BrokenBodiesWaitOneTwoThenFourSeconds) {
  Reply broken = Reply::text(archive);
  // The connection ends before the first body byte, so no attempt leaves anything to resume from.
  broken.drop_after = 0;
  op.route(kHost, archive_path, broken);
  route_provider(Reply::text(archive));
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  auto java = run(&index);
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(op.count(kHost, archive_path), 3u);
  // A pause follows each of the three failed attempts, the last one too: the fallback is asked
  // only after the 4 seconds.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
  EXPECT_EQ(provider_requests(), 1u);
}

TEST_F(JavaStep, APartFileIsResumedOnlyFromTheAddressThatWroteIt) {
  const std::size_t half = archive.size() / 2;
  const std::string url = fmt::format("https://{}{}", kHost, archive_path);
  const fs::path part = game / "OpenJDK21U-jre.tar.part";
  op.route(kHost, archive_path, Reply::text(archive));
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);

  test::write_file(part, archive.substr(0, half));
  // The address that wrote a part file is kept beside it in ".source"; the bytes are continued
  // only if that address is the one about to be asked.
  test::write_file(part.string() + ".source", url);
  ASSERT_TRUE(run(&index));
  auto seen = op.requests(kHost, archive_path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Range"), fmt::format("bytes={}-", half));
  // The note goes away with the finished download, so it cannot vouch for a later part file.
  EXPECT_FALSE(fs::exists(part.string() + ".source"));

  // Bytes of another address (or of an unknown writer) start over.
  fs::remove_all(runtime);
  // The bytes here are wrong and the note names the fallback, so a resumed download would have
  // failed the checksum. The missing Range header shows that the part was dropped beforehand.
  test::write_file(part, "garbage from elsewhere");
  test::write_file(part.string() + ".source", provider_url());
  ASSERT_TRUE(run(&index));
  seen = op.requests(kHost, archive_path);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].header("Range"));
}

TEST_F(JavaStep, ARangeAnsweredFromElsewhereOrIgnoredStartsOver) {
  const std::size_t half = archive.size() / 2;
  const std::string url = fmt::format("https://{}{}", kHost, archive_path);
  const fs::path part = game / "OpenJDK21U-jre.tar.part";
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);

  // 206 whose range begins at 0, not where the part file ends.
  op.route(kHost, archive_path, [&](const Seen& s) {
    Reply r = Reply::text(archive);
    // For an archive of 1000 bytes the header reads "bytes 0-999/1000". Appending that body to the
    // half already on disk would spoil the file, so the reply must be rejected and the archive
    // asked for anew without a Range.
    if (s.header("Range")) {
      r.status = 206;
      r.headers = {
          {"Content-Range", fmt::format("bytes 0-{}/{}", archive.size() - 1, archive.size())}};
    }
    return r;
  });
  test::write_file(part, archive.substr(0, half));
  test::write_file(part.string() + ".source", url);
  ASSERT_TRUE(run(&index));
  auto seen = op.requests(kHost, archive_path);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].header("Range"));
  EXPECT_FALSE(seen[1].header("Range"));

  // 200 to a Range request: the part file is truncated, not appended to.
  fs::remove_all(runtime);
  Reply whole = Reply::text(archive);
  // The server answers with status 200 and the whole body although a Range was requested.
  whole.ignore_range = true;
  op.route(kHost, archive_path, whole);
  test::write_file(part, "wrong bytes that a truncation must drop");
  test::write_file(part.string() + ".source", url);
  ASSERT_TRUE(run(&index));
  seen = op.requests(kHost, archive_path);
  // Two requests came from the first half and one from this run: a 200 is used as it arrives, with
  // no second request.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].header("Range"));
}

TEST_F(JavaStep, AWholePartFileThatTheServerCannotContinueStartsOver) {
  const std::string url = fmt::format("https://{}{}", kHost, archive_path);
  const fs::path part = game / "OpenJDK21U-jre.tar.part";
  op.route(kHost, archive_path, Reply::text(archive));  // 416 for a range past the end
  // Eight extra bytes put the requested start beyond the end of the archive. The 416 must lead to
  // a fresh request at the same source, not to the fallback.
  test::write_file(part, archive + "trailing");
  test::write_file(part.string() + ".source", url);
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  ASSERT_TRUE(run(&index));
  auto seen = op.requests(kHost, archive_path);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].header("Range"));
  EXPECT_FALSE(seen[1].header("Range"));
  EXPECT_EQ(provider_requests(), 0u);
}

TEST_F(JavaStep, AnArchiveInPlaceIsReusedWhenItMatches) {
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  // A file already under the final name is hashed before any request; a match goes straight to
  // unpacking, while "stale" below is fetched again.
  test::write_file(game / "OpenJDK21U-jre.tar.gz", archive);
  ASSERT_TRUE(run(&index));
  EXPECT_TRUE(op.requests().empty());

  fs::remove_all(runtime);
  test::write_file(game / "OpenJDK21U-jre.tar.gz", "stale");
  op.route(kHost, archive_path, Reply::text(archive));
  ASSERT_TRUE(run(&index));
  EXPECT_EQ(op.count(kHost, archive_path), 1u);
}

// Each body matches its index digest, so the checksum passes and the failure comes from a later
// stage: reading the archive, choosing the format, checking the version or finding the program.
TEST_F(JavaStep, UnpackAndSecondValidationFailures) {
  const std::string junk = "this is no archive at all";
  op.route(kHost, "/files/java/junk.tar.gz", Reply::text(junk));
  auto index = index_for("java/junk.tar.gz", junk);
  auto java = run(&index);
  ASSERT_FALSE(java);
  // Only the beginning is fixed, since the rest describes the particular archive error.
  EXPECT_TRUE(java.error().starts_with("Ошибка распаковки Java: Ошибка TAR entry: "))
      << java.error();
  EXPECT_EQ(error::get_last_error_value(), java.error());

  // The bytes are a good tar.gz, but the format is chosen by the file name, so ".7z" is refused.
  op.route(kHost, "/files/java/jre.7z", Reply::text(archive));
  index = index_for("java/jre.7z", archive);
  java = run(&index);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Ошибка распаковки Java: Неподдерживаемый формат архива");

  // This archive unpacks properly and holds a program, but the version it prints is not the
  // expected one.
  const std::string other = runtime_tar(test::java_printing("", "openjdk version \"21.0.2\""));
  op.route(kHost, "/files/java/other.tar.gz", Reply::text(other));
  index = index_for("java/other.tar.gz", other);
  java = run(&index);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(),
            "Java установлена, но вывод `java -version` не совпал с ожидаемым "
            "(Temurin-21.0.11+10)");

  const std::string empty = test::make_tar_gz({TarEntry::file("README", "no java here")});
  op.route(kHost, "/files/java/empty.tar.gz", Reply::text(empty));
  index = index_for("java/empty.tar.gz", empty);
  java = run(&index);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Ошибка распаковки Java: После распаковки не найден бинарник Java");
}

TEST_F(JavaStep, TheSourceAndItsAddress) {
  using launcher::tuning::JavaTuning;
  using launcher::tuning::JreFile;
  // This base has no closing slash, so the request goes to "/cdnjava/..." and shows that none is
  // added.
  const auto index = index_for("java/from-index.tar.gz", archive, "https://dl.brevanto.test/cdn");
  JavaTuning t;
  EXPECT_EQ(choose_runtime_source(t, &index),
            (RuntimeSource{"java/from-index.tar.gz", index.java->linux->sha256}));
  // With neither tuning nor index, the archive name and digest built into the deployment constants
  // are used.
  EXPECT_EQ(choose_runtime_source(t, nullptr),
            (RuntimeSource{fmt::format("java/{}", deployment::kJavaArchiveName),
                           std::string(deployment::kJavaArchiveSha256)}));
  t.linux = JreFile{"java/from-tuning.tar.gz", std::string(64, 'a')};
  EXPECT_EQ(choose_runtime_source(t, &index),
            (RuntimeSource{"java/from-tuning.tar.gz", std::string(64, 'a')}));

  // The address is base_url and file joined as they stand.
  op.route(kHost, "/cdnjava/from-index.tar.gz", Reply::text(archive));
  ASSERT_TRUE(run(&index));
  EXPECT_EQ(op.count(kHost, "/cdnjava/from-index.tar.gz"), 1u);

  // A tuning entry wins over the index.
  fs::remove_all(runtime);
  op.route(kHost, "/cdnjava/tuned.tar.gz", Reply::text(archive));
  // This changes the process-wide tuning that run reads; TearDown puts it back.
  launcher::tuning::apply(
      {{"java",
        {{"linux", {{"file", "java/tuned.tar.gz"}, {"sha256", digest::sha256_hex(archive)}}}}}});
  ASSERT_TRUE(run(&index));
  EXPECT_EQ(op.count(kHost, "/cdnjava/tuned.tar.gz"), 1u);
}

TEST_F(JavaStep, UnsafeNamesAndFolders) {
  // The part after the last slash would become a file name in the game folder. An empty name, "."
  // and ".." are refused before any request is sent.
  for (auto file : {"java/", "java/..", "java/.", ".."}) {
    SCOPED_TRACE(file);
    const auto index = index_for(file, archive);
    auto java = run(&index);
    ASSERT_FALSE(java);
    EXPECT_EQ(java.error(), "Некорректный путь к архиву Java");
  }
  EXPECT_TRUE(op.requests().empty());

  launcher::tuning::JavaTuning t;
  // A tuned folder name must be one plain path component; otherwise the default jre-21 is used, so
  // the runtime stays below game/runtime.
  for (auto name : {"../../home", "a/b", "", ".", ".."}) {
    t.dir_name = name;
    EXPECT_EQ(runtime_dir(game, t), game / "runtime/jre-21") << name;
  }
  t.dir_name = "jre-21.0.11";
  EXPECT_EQ(runtime_dir(game, t), game / "runtime/jre-21.0.11");

  // Only the last extension is replaced, so "OpenJDK21U.tar.gz" becomes "OpenJDK21U.tar.part"; a
  // name without an extension simply gains ".part".
  EXPECT_EQ(part_path("/g/OpenJDK21U.tar.gz"), fs::path("/g/OpenJDK21U.tar.part"));
  EXPECT_EQ(part_path("/g/jre.zip"), fs::path("/g/jre.part"));
  EXPECT_EQ(part_path("/g/jre"), fs::path("/g/jre.part"));
}

TEST_F(JavaStep, TarEntriesNeverLandOutsideTheRuntime) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  const std::string top(kTop);
  // The entries try an absolute path, a parent path, a hard link to a target above the archive and
  // a symlink leading out. The last one writes through that symlink, so it has to come after it.
  const std::string evil = test::make_tar_gz({
      TarEntry::file("/" + (dir / "abs-escape").string(), "x"),
      TarEntry::file("../dotdot-escape", "x"),
      TarEntry::file(top + "/bin/java", test::fake_java_script({}), 0755),
      TarEntry::hardlink(top + "/hard", "../../etc/passwd"),
      TarEntry::symlink(top + "/lib/out", outside.string()),
      TarEntry::file(top + "/lib/out/through-link", "x"),
  });
  const fs::path tgz = game / "evil.tar.gz";
  test::write_file(tgz, evil);
  test::LogCapture log;
  auto st = extract_java(tgz, runtime, "digest");
  // These checks stand before the assertion on the status, so they run even if the extraction
  // wrongly succeeds.
  EXPECT_FALSE(fs::exists(dir / "abs-escape"));
  EXPECT_FALSE(fs::exists(game / "runtime/dotdot-escape"));
  EXPECT_FALSE(fs::exists(outside / "through-link"));
  EXPECT_FALSE(fs::exists(runtime / top / "hard"));
  // The write through the link is refused: the extraction fails there.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Ошибка распаковки TAR: ")) << st.error();
  EXPECT_TRUE(log.contains(log::Level::Warn, "Запись архива Java пропущена"));
}

// Bytes that gzip cannot shrink, so that a cut archive stops inside them.
std::string noise(std::size_t n) {
  std::string out(n, '\0');
  // The start value must not be zero, because xorshift turns zero into zero for ever. It is fixed,
  // so equal sizes give equal bytes and digests.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps only the low eight bits of the 32-bit state.
    c = static_cast<char>(x);
  }
  return out;
}

TEST_F(JavaStep, AnUnpackCutHalfWayLeavesNoRuntimeAndIsInstalledAgain) {
  const std::string top(kTop);
  // One mebibyte of noise outweighs the small script packed before it, so half of the compressed
  // archive ends inside this entry, after the program has been written.
  const std::string modules = noise(1 << 20);
  const std::string whole = test::make_tar_gz({
      TarEntry::file(top + "/bin/java", test::fake_java_script({}), 0755),
      TarEntry::file(top + "/lib/modules", modules),
  });
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", whole);
  // The unpacking breaks off after the program is out, as a launcher killed
  // or closed in the middle would leave it.
  const fs::path cut = game / "cut.tar.gz";
  test::write_file(cut, whole.substr(0, whole.size() / 2));
  auto st = extract_java(cut, runtime, index.java->linux->sha256);
  ASSERT_FALSE(st);
  EXPECT_FALSE(fs::exists(runtime)) << "a half-unpacked runtime under the runtime's name";
  // Unpacking goes to a staging folder, and a failed run must clear it as well, so that the
  // runtime's name stands only for a complete tree.
  EXPECT_FALSE(fs::exists(staging_dir(runtime)));

  // The next launch finds no runtime and installs it whole.
  op.route(kHost, archive_path, Reply::text(whole));
  auto java = run(&index);
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(op.count(kHost, archive_path), 1u);
  // Comparing digests keeps a mismatch from printing a mebibyte of binary data.
  EXPECT_EQ(digest::sha256_hex(test::read_file(runtime / top / "lib/modules")),
            digest::sha256_hex(modules));
  EXPECT_EQ(test::read_file(runtime / ".version_hash"), index.java->linux->sha256);
  EXPECT_FALSE(fs::exists(staging_dir(runtime)));
}

TEST_F(JavaStep, ARuntimeCountsOnlyWithTheMarkOfItsSource) {
  const auto index = index_for("java/OpenJDK21U-jre.tar.gz", archive);
  const std::string& digest = index.java->linux->sha256;
  op.route(kHost, archive_path, Reply::text(archive));
  // Each row starts with a working program and varies only the mark and the index. A line feed
  // after the right digest is tolerated.
  struct Case {
    std::string what;
    std::optional<std::string> mark;  // nothing: no ".version_hash"
    bool with_index;
    bool reinstalled;
  } cases[] = {
      {"no mark", std::nullopt, true, true},
      {"the mark of another archive", std::string(64, 'c'), true, true},
      {"its own mark", digest + "\n", true, false},
      // Offline the expected archive is not known: any mark will do.
      {"offline with a mark", "b3:another", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each row, since a reinstall in the row before leaves a valid runtime and
    // mark behind.
    fs::remove_all(runtime);
    test::write_fake_java(runtime);
    if (c.mark) test::write_file(runtime / ".version_hash", *c.mark);
    // Request counts carry over between rows, so the difference is what this run caused.
    const std::size_t before = op.count(kHost, archive_path);
    auto java = run(c.with_index ? &index : nullptr);
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(op.count(kHost, archive_path) - before, c.reinstalled ? 1u : 0u);
    if (c.reinstalled) {
      EXPECT_EQ(test::read_file(runtime / ".version_hash"), digest);
    }
  }

  // Offline without a mark: broken, and nothing to fetch it from.
  fs::remove_all(runtime);
  // The program itself works, but without a mark it may come from an unpacking that never
  // finished, so it does not count even offline.
  test::write_fake_java(runtime);
  auto java = run(nullptr);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Java повреждена, а сервер недоступен для переустановки");
}

// Calls download_java without options, so the default pause really sleeps. There is no fixture
// here, which is why the tuning is reset by hand.
TEST(JavaStepRealTime, BrokenBodiesWaitOutOneTwoAndFourSeconds) {
  launcher::tuning::CURRENT.test_reset();
  test::Operator op;
  test::TempDir dir;
  Reply broken = Reply::text("body");
  broken.drop_after = 0;
  op.route(kHost, "/java/jre.tar.gz", broken);
  // The fallback answers at once with a 404, so it adds almost nothing to the measured time.
  op.route(deployment::kJavaProviderHost, deployment::kJavaProviderPath, Reply::text("", 404));
  const auto start = std::chrono::steady_clock::now();
  auto st = download_java(fmt::format("https://{}/java/jre.tar.gz", kHost), dir / "jre.tar.gz",
                          std::string(64, '0'));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(st);
  // The lower bound is 1 + 2 + 4 seconds of waiting. The upper one is loose, to allow for a slow
  // machine while still catching extra rounds of waiting.
  EXPECT_GE(took, 7s);
  EXPECT_LT(took, 60s);
}

}  // namespace
}  // namespace brevanto::java
