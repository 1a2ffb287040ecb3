#include "self_update.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "support/test_keys.hpp"
#include "support/update_fixture.hpp"
#include "utils/signing.hpp"

namespace fs = std::filesystem;
namespace su = brevanto::self_update;
namespace fm = brevanto::utils::fetchmanifest;
using brevanto::test::TestKey;
using namespace brevanto::test::update;

namespace {

fm::GithubRelease release_of(std::vector<std::string> names) {
  fm::GithubRelease r{"v7.1.0", {}};
  for (auto& n : names) r.assets.push_back({n, "https://codehost.test/dl/" + n});
  return r;
}

}  // namespace

TEST(ReleaseAssets, ExecutableIsTheFirstAppImage) {
  EXPECT_EQ(su::find_executable_asset(release_of({"Brevanto-Setup.exe", "Brevanto-Setup.exe.sig"})),
            nullptr);
  EXPECT_EQ(su::find_executable_asset(release_of({"brevanto.appimage"})), nullptr);  // case matters
  auto two =
      release_of({"notes.txt", "A-7.1.0.AppImage", "B-7.1.0.AppImage", "B-7.1.0.AppImage.sig"});
  const auto* exe = su::find_executable_asset(two);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(exe->name, "A-7.1.0.AppImage");
  // Only the first match counts, although only the second one is signed.
  EXPECT_EQ(su::find_signature_asset(two, exe->name), nullptr);
}

TEST(ReleaseAssets, SignatureNameIgnoresAsciiCase) {
  auto r = release_of(
      {"Brevanto-7.1.0.AppImage.SIG", "Brevanto-7.1.0.AppImage", "brevanto-7.1.0.appimage.sig"});
  const auto* sig = su::find_signature_asset(r, "Brevanto-7.1.0.AppImage");
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->name, "Brevanto-7.1.0.AppImage.SIG");  // the first of the whole list
  EXPECT_EQ(su::find_signature_asset(r, "Brevanto-7.1.1.AppImage"), nullptr);
}

TEST(ReleaseAssets, VersionMustStandWhole) {
  struct Case {
    std::string_view name, tag;
    bool ok;
  } cases[] = {
      {"Brevanto-7.1.0-x86_64.AppImage", "v7.1.0", true},
      {"Brevanto_7.1.0_amd64.AppImage", "7.1.0", true},
      {"Brevanto-7.1.0.AppImage", " V7.1.0 ", true},
      {"7.1.0.AppImage", "7.1.0", true},
      {"Brevanto-7.1.0", "7.1.0", true},
      {"Brevanto-7.1.0.AppImage", "v7.1", false},  // a point and a digit follow
      {"Brevanto_17.1.0.AppImage", "7.1.0", false},
      {"Brevanto_7.1.0.1.AppImage", "7.1.0", false},
      {"Brevanto.7.1.0.AppImage", "7.1.0", false},
      {"Brevanto-7.1.0.AppImage", "vvv", false},
      {"Brevanto-7.1.0.AppImage", "", false},
      // A rejected place does not end the search.
      {"17.1.0-7.1.0.AppImage", "7.1.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(su::version_in_name(c.name, c.tag), c.ok) << c.name << " / " << c.tag;
  }
}

TEST(ReleaseSignatureCheck, MessageFromDigestMatchesTheSignedMessage) {
  std::string content = "some executable bytes";
  EXPECT_EQ(su::release_message_for_digest("x.AppImage", brevanto::digest::sha256_hex(content)),
            brevanto::utils::signing::release_message("x.AppImage", content));
}

TEST(ReleaseSignatureCheck, PassAndEveryReason) {
  const std::string name = "Brevanto-7.1.0-x86_64.AppImage";
  const std::string content = "#!/bin/sh\necho new\n";
  const std::string digest = brevanto::digest::sha256_hex(content);

  auto ok = su::check_release_signature(release_signature(TestKey::ReleasePrimary, name, content),
                                        name, "v7.1.0", digest);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "release-2026-09");
  auto reserve = su::check_release_signature(
      release_signature(TestKey::ReleaseReserve, name, content, ""), name, "v7.1.0", digest);
  ASSERT_TRUE(reserve) << reserve.error();
  EXPECT_EQ(*reserve, "release-reserve");

  struct Case {
    std::string doc, tag, want;
  } cases[] = {
      {"<html>Not Found</html>", "v7.1.0", "файл подписи не разобран: "},
      {release_signature(TestKey::ReleasePrimary, name, content, "release-2026-09", "Ed25519"),
       "v7.1.0", "алгоритм Ed25519 не поддерживается"},
      {release_signature(TestKey::ReleasePrimary, "Other.AppImage", content), "v7.1.0",
       "подпись выдана для «Other.AppImage», а скачан «Brevanto-7.1.0-x86_64.AppImage»"},
      {release_signature(TestKey::ReleasePrimary, name, content), "v7.2",
       "файл «Brevanto-7.1.0-x86_64.AppImage» не относится к версии v7.2"},
      {release_signature(TestKey::ReleasePrimary, name, "other bytes"), "v7.1.0",
       "подпись не сошлась"},
      // A content key is no release key.
      {release_signature(TestKey::ContentPrimary, name, content, ""), "v7.1.0",
       "подпись не сошлась"},
  };
  for (const auto& c : cases) {
    auto r = su::check_release_signature(c.doc, name, c.tag, digest);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
  }
}

TEST(InstallNewFile, SwapsAndKeepsTheOldOne) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");
  write_script(paths.target, "old");
  write_script(paths.old_file, "stale");  // left by an earlier run
  write_script(paths.new_file, "new");
  std::vector<std::string> steps;
  auto r = su::install_new_file(paths, [&](std::string_view s) { steps.emplace_back(s); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(run_script(paths.target), "new");
  EXPECT_EQ(run_script(paths.old_file), "old");
  EXPECT_FALSE(fs::exists(paths.new_file));
  EXPECT_EQ(steps, (std::vector<std::string>{"kept_old", "replaced", "synced"}));
}

TEST(InstallNewFile, FailedRenameLeavesTheOldLauncherAlone) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");
  write_script(paths.target, "old");
  // The new file is a non-empty folder: the rename over the launcher fails.
  fs::create_directories(paths.new_file / "x");
  auto r = su::install_new_file(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Не удалось установить обновление: ", 0), 0u) << r.error();
  EXPECT_EQ(run_script(paths.target), "old");
  EXPECT_FALSE(fs::exists(paths.old_file));
}

TEST(InstallNewFile, UnreachableLauncherIsNotSwapped) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");  // no launcher file at all
  write_script(paths.new_file, "new");
  auto r = su::install_new_file(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Не удалось освободить файл лаунчера: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(paths.new_file));
  EXPECT_FALSE(fs::exists(paths.target));
  EXPECT_FALSE(fs::exists(paths.old_file));
}

TEST(UpdateTarget, AppImageWhenItNamesARegularFile) {
  TempDir dir;
  auto image = dir.path() / "Brevanto.AppImage";
  write_script(image, "image");
  ScopedEnv env("APPIMAGE", image.c_str());
  auto t = su::update_target();
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, fs::canonical(image));

  ScopedEnv folder("APPIMAGE", dir.path().c_str());  // a folder is no image
  auto exe = su::update_target();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, fs::read_symlink("/proc/self/exe"));
}

TEST(UpdateTarget, LeftoversAreRemovedBesideTheAppImage) {
  TempDir dir;
  auto image = dir.path() / "Brevanto.AppImage";
  write_script(image, "image");
  write_script(dir.path() / "Brevanto.update.old", "old");
  ScopedEnv env("APPIMAGE", image.c_str());
  LogCapture logs;
  su::cleanup_update_leftovers();
  EXPECT_FALSE(fs::exists(dir.path() / "Brevanto.update.old"));
  EXPECT_TRUE(fs::exists(image));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0], " INFO [Update] Удалён остаток обновления: " +
                                 (fs::canonical(dir.path()) / "Brevanto.update.old").string());
  su::cleanup_update_leftovers();
  EXPECT_EQ(logs.lines().size(), 1u);  // nothing left, nothing logged
}

TEST(StartUpdated, PassesOurIdInTheLaunchersFolder) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");
  {
    std::ofstream f(paths.target);
    f << "#!/bin/sh\necho \"$1\" > \"$PWD/args\"\n";
  }
  fs::permissions(paths.target, fs::perms(0755));
  auto pid = su::start_updated(paths);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  std::ifstream in(dir.path() / "args");
  std::string arg;
  std::getline(in, arg);
  EXPECT_EQ(arg, "--updated-from=" + std::to_string(::getpid()));

  fs::remove(paths.target);
  auto missing = su::start_updated(paths);
  EXPECT_FALSE(missing);
}
