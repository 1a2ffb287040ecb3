/*
 * Tests the launcher's self-update, from picking release assets to running the replaced
 * executable. The first tests call single steps: asset lookup, signature check, file swap, choice
 * of the target and start of the result. The PerformUpdate tests run the whole sequence against an
 * Operator whose routes publish() fills, with a Folder holding the old launcher and a FakeApp
 * recording events and exits. The end-to-end tests start a driver program as a child process and
 * follow it through the "step" lines it prints. The Operator has to exist before an update that
 * should reach its hosts, because they do not resolve without it.
 */
#include "self_update.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "support/fake_app.hpp"
#include "support/operator.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "support/update_fixture.hpp"
#include "utils/signing.hpp"

namespace fs = std::filesystem;
namespace su = brevanto::self_update;
namespace fm = brevanto::utils::fetchmanifest;
using brevanto::test::TestKey;
using namespace brevanto::test::update;
using brevanto::test::ScopedEnv;
using brevanto::test::TempDir;
using brevanto::test::TempHome;
using namespace std::chrono_literals;

namespace {

// Keeps the order of the given names, which the lookup tests depend on because the first match
// wins. The addresses are made up from the names and are not fetched.
fm::GithubRelease release_of(std::vector<std::string> names) {
  fm::GithubRelease r{"v7.1.0", {}};
  for (auto& n : names) r.assets.push_back({n, "https://codehost.test/dl/" + n});
  return r;
}

}  // namespace

TEST(ReleaseAssets, ExecutableIsTheFirstAppImage) {
  // A release with nothing but Windows files gives a null pointer, not some other asset as a
  // fallback.
  EXPECT_EQ(su::find_executable_asset(release_of({"Brevanto-Setup.exe", "Brevanto-Setup.exe.sig"})),
            nullptr);
  EXPECT_EQ(su::find_executable_asset(release_of({"brevanto.appimage"})), nullptr);  // case matters
  // A named variable instead of a temporary, because the pointer that the lookup returns is still
  // used after the call.
  auto two =
      release_of({"notes.txt", "A-7.1.0.AppImage", "B-7.1.0.AppImage", "B-7.1.0.AppImage.sig"});
  const auto* exe = su::find_executable_asset(two);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(exe->name, "A-7.1.0.AppImage");
  // Only the first match counts, although only the second one is signed.
  EXPECT_EQ(su::find_signature_asset(two, exe->name), nullptr);
}

TEST(ReleaseAssets, SignatureNameIgnoresAsciiCase) {
  // Both signature entries equal the wanted name plus ".sig" once case is ignored, so list order
  // decides between them. The fully lower-case one stands last and loses.
  auto r = release_of(
      {"Brevanto-7.1.0.AppImage.SIG", "Brevanto-7.1.0.AppImage", "brevanto-7.1.0.appimage.sig"});
  const auto* sig = su::find_signature_asset(r, "Brevanto-7.1.0.AppImage");
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->name, "Brevanto-7.1.0.AppImage.SIG");  // the first of the whole list
  // One digit of the version differs, and that is enough for no match: the signature has to belong
  // to exactly this file name.
  EXPECT_EQ(su::find_signature_asset(r, "Brevanto-7.1.1.AppImage"), nullptr);
}

// The check is given a digest, while signing starts from the full content. Both ways must build
// the same message, or a correctly signed file would be refused.
TEST(ReleaseSignatureCheck, MessageFromDigestMatchesTheSignedMessage) {
  std::string content = "some executable bytes";
  EXPECT_EQ(su::release_message_for_digest("x.AppImage", brevanto::digest::sha256_hex(content)),
            brevanto::utils::signing::release_message("x.AppImage", content));
}

TEST(ReleaseSignatureCheck, PassAndEveryReason) {
  const std::string name = "Brevanto-7.1.0-x86_64.AppImage";
  const std::string content = "#!/bin/sh\necho new\n";
  const std::string digest = brevanto::digest::sha256_hex(content);

  // On success the result carries the id of the key that verified the signature.
  auto ok = su::check_release_signature(release_signature(TestKey::ReleasePrimary, name, content),
                                        name, "v7.1.0", digest);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "release-2026-09");
  // The last argument leaves the key id in the document empty. The check still reports the reserve
  // key, so it finds the matching key without being told which one to try.
  auto reserve = su::check_release_signature(
      release_signature(TestKey::ReleaseReserve, name, content, ""), name, "v7.1.0", digest);
  ASSERT_TRUE(reserve) << reserve.error();
  EXPECT_EQ(*reserve, "release-reserve");

  // Each document departs from a valid one in a single respect, so the expected reason comes from
  // that check and not from an earlier one. The content key case leaves the key id empty to reach
  // the signature comparison; with its own id named, the refusal would be about an unknown key, as
  // the PerformUpdate cases show.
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
    // rfind with position 0 can match only at the start, so this is a prefix test. The parser's
    // own detail after "файл подписи не разобран: " is left open.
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
  // The callback hears the name of each step after it is done, which lets the test check their
  // order as well as the final files.
  auto r = su::install_new_file(paths, [&](std::string_view s) { steps.emplace_back(s); });
  ASSERT_TRUE(r) << r.error();
  // The files are run and not just read, so a swap that lost the executable bit would fail here
  // too.
  EXPECT_EQ(run_script(paths.target), "new");
  EXPECT_EQ(run_script(paths.old_file), "old");
  EXPECT_FALSE(fs::exists(paths.new_file));
  // The order is part of the contract: the old launcher is kept before the new one takes its
  // place, and the sync comes after the rename it is meant to make durable.
  EXPECT_EQ(steps, (std::vector<std::string>{"kept_old", "replaced", "synced"}));
}

TEST(InstallNewFile, FailedRenameLeavesTheOldLauncherAlone) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");
  write_script(paths.target, "old");
  // The new file is a non-empty folder: the rename over the launcher fails.
  fs::create_directories(paths.new_file / "x");
  // Without a callback the steps go unreported; the argument is optional.
  auto r = su::install_new_file(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Не удалось установить обновление: ", 0), 0u) << r.error();
  EXPECT_EQ(run_script(paths.target), "old");
  // The old launcher is kept aside before the rename is tried, so a failed rename has to take that
  // copy away again.
  EXPECT_FALSE(fs::exists(paths.old_file));
}

TEST(InstallNewFile, UnreachableLauncherIsNotSwapped) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");  // no launcher file at all
  write_script(paths.new_file, "new");
  // Keeping the old launcher comes first and has no file to work on, so the call stops before the
  // rename. The new file stays under its own name and is not moved to the empty launcher path.
  auto r = su::install_new_file(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Не удалось освободить файл лаунчера: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(paths.new_file));
  EXPECT_FALSE(fs::exists(paths.target));
  EXPECT_FALSE(fs::exists(paths.old_file));
}

// The image is replaced only when this process runs from inside its mount:
// a plain launcher started by another AppImage application inherits that
// application's APPIMAGE and APPDIR, and must not overwrite it.
TEST(UpdateTarget, AppImageOnlyWhenTheExecutableLiesInItsMount) {
  TempDir dir;
  auto image = dir.path() / "Brevanto.AppImage";
  write_script(image, "image");
  // The running test binary plays the launcher, so whether a case counts as "inside the mount"
  // depends on how its folder relates to APPDIR.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::string exe_dir = exe.parent_path().string();
  const std::string exe_parent = exe.parent_path().parent_path().string();
  // An unset variable (nullopt) and an empty one ("") are separate cases. The root is refused
  // although each absolute path lies below it: a bare prefix comparison would accept it for a
  // launcher started from anywhere.
  struct Case {
    std::string what;
    std::optional<std::string> appimage, appdir;
    bool image;
  } cases[] = {
      {"inside the mount", image.string(), exe_dir, true},
      {"deeper inside the mount", image.string(), exe_parent, true},
      {"another application's mount", image.string(), dir.path().string(), false},
      {"no mount named", image.string(), std::nullopt, false},
      {"an empty mount", image.string(), "", false},
      {"the root as the mount", image.string(), "/", false},
      {"a mount that does not exist", image.string(), (dir / "gone").string(), false},
      {"a folder is no image", dir.path().string(), exe_dir, false},
      {"no image", std::nullopt, exe_dir, false},
      {"the image inside its own mount", exe.string(), exe_dir, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv appimage("APPIMAGE", c.appimage);
    ScopedEnv appdir("APPDIR", c.appdir);
    auto t = su::update_target();
    ASSERT_TRUE(t) << t.error();
    // An image that does not qualify is no error; the target falls back to the running executable.
    // The image is compared in canonical form because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(*t, c.image ? fs::canonical(image) : exe);
  }
}

TEST(UpdateTarget, LeftoversAreRemovedBesideTheAppImage) {
  TempDir dir;
  auto image = dir.path() / "Brevanto.AppImage";
  write_script(image, "image");
  // The leftover's name comes from the image's name without its extension: "Brevanto.AppImage"
  // gives "Brevanto.update.old".
  write_script(dir.path() / "Brevanto.update.old", "old");
  ScopedEnv env("APPIMAGE", image.c_str());
  // APPDIR must contain the test binary, or APPIMAGE would be ignored and the cleanup would look
  // beside the test binary instead.
  ScopedEnv mount("APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string());
  LogCapture logs;
  su::cleanup_update_leftovers();
  EXPECT_FALSE(fs::exists(dir.path() / "Brevanto.update.old"));
  EXPECT_TRUE(fs::exists(image));
  ASSERT_EQ(logs.lines().size(), 1u);
  // The logged path is canonical because it is derived from the update target, which is canonical
  // for an image.
  EXPECT_EQ(logs.lines()[0], " INFO [Update] Удалён остаток обновления: " +
                                 (fs::canonical(dir.path()) / "Brevanto.update.old").string());
  su::cleanup_update_leftovers();
  EXPECT_EQ(logs.lines().size(), 1u);  // nothing left, nothing logged
}

TEST(StartUpdated, PassesOurIdInTheLaunchersFolder) {
  TempDir dir;
  auto paths = *su::update_paths(dir.path() / "Brevanto");
  {
    // The inner scope closes the stream, so the script is complete and no longer open for writing
    // when it is started. A file still open for writing can be refused with ETXTBSY.
    std::ofstream f(paths.target);
    // The script writes its first argument into its working directory, so finding "args" in the
    // launcher's folder proves both the argument and the folder.
    f << "#!/bin/sh\necho \"$1\" > \"$PWD/args\"\n";
  }
  fs::permissions(paths.target, fs::perms(0755));
  auto pid = su::start_updated(paths);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  // The started process is a direct child here. Waiting for its end also makes sure that "args" is
  // fully written before it is read.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  std::ifstream in(dir.path() / "args");
  std::string arg;
  std::getline(in, arg);
  EXPECT_EQ(arg, "--updated-from=" + std::to_string(::getpid()));

  fs::remove(paths.target);
  auto missing = su::start_updated(paths);
  // A launcher that cannot be executed shows up in the returned value; the caller does not have to
  // watch a child's exit code for it.
  EXPECT_FALSE(missing);
}

// ---------------------------------------------------------------------------
// The update over the loopback operator.

namespace {

using brevanto::test::FakeApp;
using brevanto::test::Operator;
using brevanto::test::Reply;

const std::string kAsset = "Brevanto-7.1.0-x86_64.AppImage";
const std::string kAssetsHost = "assets.codehost.test";
// Built from kAsset during start-up, so it has to stay below it: globals of one file are
// initialised in the order of their definitions.
const std::string kAssetPath = "/rel/" + kAsset;

// The defaults describe a release that passes the checks: the tag, the version in the file name
// and the signature agree. A test changes the one field whose failure it wants to see.
struct Published {
  std::string tag = "v7.1.0";
  std::string name = kAsset;  // the executable asset's
  std::string content = script_text("new");
  std::string sig_file;        // the name the signature names; empty: `name`
  std::string signed_content;  // empty: `content`
  TestKey key = TestKey::ReleasePrimary;
};

// Serves an executable and its signature; the release record that lists them.
fm::GithubRelease publish(Operator& op, const Published& p = {}) {
  const std::string path = "/rel/" + p.name;
  op.route(kAssetsHost, path, Reply::text(p.content));
  // The signature may be made for another name or other bytes than those served, which is how a
  // mismatch is produced while both downloads succeed.
  op.route(kAssetsHost, path + ".sig",
           Reply::text(release_signature(p.key, p.sig_file.empty() ? p.name : p.sig_file,
                                         p.signed_content.empty() ? p.content : p.signed_content)));
  // Tests rely on this order: assets[1] is the executable, assets[2] its signature, and pop_back()
  // removes the signature. The notes have an address but no route, since nothing should ask for
  // them.
  return {p.tag,
          {{"notes.txt", "https://" + kAssetsHost + "/rel/notes.txt"},
           {p.name, "https://" + kAssetsHost + path},
           {p.name + ".sig", "https://" + kAssetsHost + path + ".sig"}}};
}

// A launcher folder with the old launcher in it.
struct Folder {
  // Has to stay above paths, which is computed from it: members are initialised in the order of
  // their declaration.
  TempDir dir;
  su::UpdatePaths paths = *su::update_paths(dir.path() / "Brevanto");
  Folder() { write_script(paths.target, "old"); }
  // Names the temporary launcher as the target, so that the update works on it and not on the
  // running test binary.
  su::Options options() const { return {paths.target, {}}; }
  // Unchanged also means tidy: neither the downloaded file nor the kept copy of the old launcher
  // may remain after a failure.
  void expect_untouched() const {
    EXPECT_EQ(run_script(paths.target), "old");
    EXPECT_FALSE(fs::exists(paths.new_file));
    EXPECT_FALSE(fs::exists(paths.old_file));
  }
};

// The progress numbers show how far an update got: 10 is sent for the download, 12 for the
// signature check and 14 for the installation. An event of another name fails the test at once.
std::vector<int> progress_of(const FakeApp& app) {
  std::vector<int> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "launch-status");
    out.push_back(nlohmann::json::parse(e.payload).at("progress").get<int>());
  }
  return out;
}

}  // namespace

TEST(PerformUpdate, EveryFailureLeavesTheLauncherAsItWas) {
  // The progress and downloads fields pin down where the update stopped. No progress and no
  // download means refusal from the release record alone, {10} a failure while downloading, and
  // {10, 12} a failure in the signature check, before the launcher's file is touched.
  struct Case {
    std::string what;
    std::function<fm::GithubRelease(Operator&)> setup;
    std::string error;  // the message, or its beginning when it ends with "…"
    std::vector<int> progress;
    bool downloads;
  } cases[] = {
      {"no asset for Linux",
       [](Operator&) {
         return fm::GithubRelease{"v7.1.0",
                                  {{"Setup.exe", "https://codehost.test/Setup.exe"},
                                   {"Setup.exe.sig", "https://codehost.test/Setup.exe.sig"}}};
       },
       "В релизе на GitHub отсутствует файл для вашей ОС",
       {},
       false},
      {"foreign host",
       [](Operator& op) {
         auto r = publish(op);
         // Just the address in the record changes; the file is still served from the permitted
         // host, so the refusal comes from the address.
         r.assets[1].browser_download_url = "https://evil.test" + kAssetPath;
         return r;
       },
       "Адрес обновления не из списка разрешённых, установка отменена",
       {},
       false},
      {"plain http",
       [](Operator& op) {
         auto r = publish(op);
         // The host is a permitted one, so it is the scheme that gets this address refused.
         r.assets[1].browser_download_url = "http://" + kAssetsHost + kAssetPath;
         return r;
       },
       "Адрес обновления не из списка разрешённых, установка отменена",
       {},
       false},
      {"no signature",
       [](Operator& op) {
         auto r = publish(op);
         // Drops the last asset, which is the signature. This is noticed before the executable is
         // requested.
         r.assets.pop_back();
         return r;
       },
       "Обновление не подписано, установка отменена",
       {},
       false},
      {"signature on a foreign host",
       [](Operator& op) {
         auto r = publish(op);
         // The permitted name is the beginning of this host, so comparing prefixes instead of
         // whole host names would let it through.
         r.assets[2].browser_download_url = "https://" + kAssetsHost + ".evil.test/x.sig";
         return r;
       },
       "Адрес подписи обновления не из списка разрешённых",
       {},
       false},
      {"bad signature",
       [](Operator& op) {
         Published p;
         // The key is right, but the signed digest belongs to other bytes than the ones
         // downloaded.
         p.signed_content = "other bytes";
         return publish(op, p);
       },
       "Подпись обновления не прошла проверку (подпись не сошлась), установка отменена",
       {10, 12},
       true},
      {"signed with a content key",
       [](Operator& op) {
         Published p;
         // Here the document names its content key by id, so the refusal is "unknown key" and not
         // a failed comparison.
         p.key = TestKey::ContentPrimary;
         return publish(op, p);
       },
       "Подпись обновления не прошла проверку (неизвестный ключ подписи «content-2026-09»), "
       "установка отменена",
       {10, 12},
       true},
      {"signature for another file",
       [](Operator& op) {
         Published p;
         // A genuine signature for a different file name must not vouch for this one, even though
         // the bytes are the same.
         p.sig_file = "Other-7.1.0.AppImage";
         return publish(op, p);
       },
       "Подпись обновления не прошла проверку (подпись выдана для «Other-7.1.0.AppImage», а "
       "скачан «Brevanto-7.1.0-x86_64.AppImage»), установка отменена",
       {10, 12},
       true},
      {"another version",
       [](Operator& op) {
         Published p;
         // The tag moves to 7.2.0 while the file name still says 7.1.0. The signature itself is
         // valid, so the comparison of name and tag has to catch it.
         p.tag = "v7.2.0";
         return publish(op, p);
       },
       "Подпись обновления не прошла проверку (файл «Brevanto-7.1.0-x86_64.AppImage» не относится "
       "к версии v7.2.0), установка отменена",
       {10, 12},
       true},
      {"signature answered 404",
       [](Operator& op) {
         auto r = publish(op);
         // Routing the path again replaces the reply that publish() set. The error page reaches
         // the signature parser, so the message speaks of an unreadable signature and not of the
         // status 404.
         op.route(kAssetsHost, kAssetPath + ".sig", Reply::text("<html>Not Found</html>", 404));
         return r;
       },
       "Подпись обновления не прошла проверку (файл подписи не разобран: …",
       {10, 12},
       true},
      {"executable answered 500",
       [](Operator& op) {
         auto r = publish(op);
         // For the executable the status itself is the error, and progress ends at 10 because no
         // signature check follows.
         op.route(kAssetsHost, kAssetPath, Reply::text("down", 500));
         return r;
       },
       "Сервер вернул ошибку: 500 Internal Server Error",
       {10},
       true},
      {"download broken off",
       [](Operator& op) {
         auto r = publish(op);
         Reply cut = Reply::text(std::string(1 << 20, 'x'));
         // The reply is cut after 1000 of its 1048576 bytes, so the file on disk is incomplete and
         // must not go on to the signature check.
         cut.drop_after = 1000;
         op.route(kAssetsHost, kAssetPath, cut);
         return r;
       },
       "Ошибка чтения обновления: …",
       {10},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Operator op;
    Folder folder;
    FakeApp app;
    // The setup fills the operator's routes, so it has to run before the update starts.
    auto release = c.setup(op);
    auto r = su::perform_launcher_update(app, release, folder.options());
    ASSERT_FALSE(r);
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so the cut uses its size in bytes; removing one
      // char would leave half a character in the prefix.
      auto head = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_EQ(r.error().rfind(head, 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(progress_of(app), c.progress);
    EXPECT_EQ(op.count(kAssetsHost, kAssetPath) > 0, c.downloads);
    // A failed update must not make the running launcher quit, since no new one was started to
    // take over.
    EXPECT_TRUE(app.exits().empty());
    folder.expect_untouched();
  }
}

// Hostile release downloads: each ends on its own, well inside the limits a
// test could wait, with the old launcher in place and nothing left beside it.
TEST(PerformUpdate, AnEndlessStalledOrLinkedDownloadLeavesTheLauncherAsItWas) {
  // 2097152 bytes, twice the limit of 1048576 set below.
  const std::string big(2 << 20, 'x');
  struct Case {
    std::string what;
    Reply reply;
    std::string error;  // the message, or its beginning when it ends with "…"
  };
  Reply endless;
  endless.endless = true;
  Reply stalled = Reply::text(big);
  // After 1000 bytes nothing more comes, and the low-speed limit of one second set below has to
  // end the transfer.
  stalled.stall_after = 1000;
  std::vector<Case> cases = {
      {"endless body", endless, "Ошибка чтения обновления: файл длиннее 1048576 байт"},
      {"declared longer than the cap", Reply::text(big),
       "Ошибка чтения обновления: файл длиннее 1048576 байт"},
      {"stalled mid-body", stalled, "Ошибка чтения обновления: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    Folder folder;
    fm::GithubRelease release;
    su::Options options = folder.options();
    // Ends after the operator, whose end frees a download that never ends.
    std::future<brevanto::Status> running;
    // Declared after running and therefore destroyed before it. The destructor of a future from
    // std::async blocks until its task ends, so the reverse order could hang the test for good.
    // The app, release and options stand above both because the task uses them by reference.
    Operator op;
    release = publish(op);
    op.route(kAssetsHost, kAssetPath, c.reply);
    options.max_bytes = 1 << 20;
    options.low_speed_time = 1s;
    const auto started = std::chrono::steady_clock::now();
    running = std::async(std::launch::async,
                         [&] { return su::perform_launcher_update(app, release, options); });
    // If this times out, the ASSERT leaves the test and the destruction order above unblocks the
    // task.
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << "the download never ended";
    // Stricter than the wait above: a download that ends after 50 seconds fails here, yet its
    // error and the folder are still checked.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);
    auto r = running.get();
    ASSERT_FALSE(r);
    if (c.error.ends_with("…")) {
      auto head = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_EQ(r.error().rfind(head, 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(app.exits().empty());
    folder.expect_untouched();
  }

  // A link planted under the download's name is replaced, not written through.
  Operator op;
  Folder folder;
  FakeApp app;
  Published p;
  p.signed_content = "other bytes";  // fails after the download
  auto release = publish(op, p);
  const fs::path outside = folder.dir.path() / "outside";
  brevanto::test::write_file(outside, "not the launcher's");
  // Takes the name the download will be written to. Opening that name without replacing the link
  // would overwrite the file it points to.
  fs::create_symlink(outside, folder.paths.new_file);
  auto r = su::perform_launcher_update(app, release, folder.options());
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(outside), "not the launcher's");
  // Shows that the download really took place, so the intact outside file is not just the result
  // of an early refusal.
  EXPECT_EQ(op.count(kAssetsHost, kAssetPath), 1u);
  // fs::exists follows links and the outside file still exists, so a link left under the
  // download's name would be noticed here.
  folder.expect_untouched();
}

// A genuinely signed older build under a newer-looking tag: the tag is not
// signed, the file name is, and the version comes from the name.
TEST(PerformUpdate, NoDowngradeThroughTheTag) {
  // 7.0.0 is the running version. The tag v64 looks newer, but the name says 6.0.0, so the two do
  // not belong together. With honest tags the refusal is about age instead, and v7.0 shows that a
  // shorter spelling of the running version does not count as newer.
  struct Case {
    std::string tag, name, error;
  } cases[] = {
      {"v64", "Brevanto-6.0.0-x86_64.AppImage",
       "Подпись обновления не прошла проверку (файл «Brevanto-6.0.0-x86_64.AppImage» не "
       "относится к версии v64), установка отменена"},
      {"v7.1.0", "Brevanto-7.0.0-x86_64.AppImage",
       "Подпись обновления не прошла проверку (файл «Brevanto-7.0.0-x86_64.AppImage» не "
       "относится к версии v7.1.0), установка отменена"},
      // Tagged honestly but not newer: whatever the caller compared before.
      {"v6.0.0", "Brevanto-6.0.0-x86_64.AppImage", "Новее 7.0.0 версии нет"},
      {"v7.0", "Brevanto-7.0.0-x86_64.AppImage", "Новее 7.0.0 версии нет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.name);
    Operator op;
    Folder folder;
    FakeApp app;
    Published p;
    p.tag = c.tag;
    p.name = c.name;
    auto r = su::perform_launcher_update(app, publish(op, p), folder.options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(app.exits().empty());
    folder.expect_untouched();
  }
}

TEST(PerformUpdate, DownloadErrorAndUnwritableFolder) {
  {
    Folder folder;  // no operator: the asset host does not resolve
    FakeApp app;
    fm::GithubRelease r{"v7.1.0",
                        {{kAsset, "https://" + kAssetsHost + kAssetPath},
                         {kAsset + ".sig", "https://" + kAssetsHost + kAssetPath + ".sig"}}};
    // The record itself is valid, so the failure comes from the connection and gets a different
    // message from an answer with an error status.
    auto done = su::perform_launcher_update(app, r, folder.options());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind("Ошибка загрузки обновления: ", 0), 0u) << done.error();
    folder.expect_untouched();
  }
  {
    Operator op;
    Folder folder;
    FakeApp app;
    auto release = publish(op);
    // Some users, root for one, can write to a folder whatever its mode. The test is then skipped,
    // since the update would not fail as expected.
    if (!make_unwritable(folder.dir.path())) GTEST_SKIP() << "cannot make a folder unwritable here";
    auto done = su::perform_launcher_update(app, release, folder.options());
    // Restored before the assertions: a failed ASSERT returns at once and would leave a folder
    // that cannot be cleaned up.
    make_writable(folder.dir.path());
    ASSERT_FALSE(done);
    // The file is opened before the request goes out, so a folder that cannot be written to is
    // reported without any transfer.
    EXPECT_EQ(done.error().rfind("Ошибка сохранения обновления: ", 0), 0u) << done.error();
    EXPECT_EQ(op.count(kAssetsHost, kAssetPath), 0u);  // nothing downloaded in vain
    folder.expect_untouched();
  }
}

TEST(PerformUpdate, OneUpdateAtATime) {
  Operator op;
  Published p;
  p.signed_content = "other bytes";  // the first update fails at its end
  auto release = publish(op, p);
  // The download is held until the second caller has been refused: the
  // first update is still running then, however slow the machine.
  std::promise<void> refused_both;
  // A shared future can be copied along with the handler and waited on by several requests. The
  // wait is limited to 60 seconds, after which the reply goes out anyway.
  op.route(
      kAssetsHost, kAssetPath,
      [held = refused_both.get_future().share(), content = p.content](const brevanto::test::Seen&) {
        held.wait_for(std::chrono::seconds(60));
        return Reply::text(content);
      });

  Folder folder;
  FakeApp app;
  std::thread first(
      [&] { EXPECT_FALSE(su::perform_launcher_update(app, release, folder.options())); });
  // Waits up to 20 seconds (2000 times 10 ms) for the first event, the sign that the first update
  // has passed its early checks and holds the lock on updates.
  for (int i = 0; i < 2000 && app.events().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(app.events().empty());

  // An app of its own, so that an event sent by the refused call cannot be mistaken for one of the
  // first update's.
  FakeApp second;
  auto refused = su::perform_launcher_update(second, release, folder.options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Обновление уже устанавливается, дождитесь его окончания");
  // The command that looks up the release itself obeys the same guard. No release record is routed
  // here, so the message also shows that the refusal comes before the lookup.
  auto command = su::do_launcher_update(second, folder.options());
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), refused.error());
  EXPECT_TRUE(second.events().empty());
  refused_both.set_value();
  // The guard is released when the first call returns, so the next attempt must wait for the
  // thread to end.
  first.join();

  // Once it has failed, the next one runs.
  op.route(kAssetsHost, kAssetPath, Reply::text("down", 503));
  auto again = su::perform_launcher_update(second, release, folder.options());
  ASSERT_FALSE(again);
  // The server's status as the error proves that this call reached the download, so the failed
  // first update gave the guard back.
  EXPECT_EQ(again.error(), "Сервер вернул ошибку: 503 Service Unavailable");
}

TEST(DoLauncherUpdate, NothingNewerOrNothingKnown) {
  Folder folder;
  FakeApp app;
  // No operator exists yet, so the release record cannot be fetched.
  auto none = su::do_launcher_update(app, folder.options());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Не удалось получить информацию о релизе с GitHub");

  // The asset list is empty on purpose: a message about the version, not about a missing file,
  // shows that the versions are compared first.
  Operator op;
  op.route("api.codehost.test", "/repos/fennowisp-dev/lirenta-launcher-minecraft/releases/latest",
           Reply::text(R"({"tag_name": "v7.0.0", "assets": []})"));
  auto same = su::do_launcher_update(app, folder.options());
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "Новее 7.0.0 версии нет");
  // Covers both calls: the interface hears nothing of an update that never began.
  EXPECT_TRUE(app.events().empty());
  folder.expect_untouched();
}

// ---------------------------------------------------------------------------
// End to end: the update driver (the core's update command in a program of
// its own, without a window) stands in the launcher's folder as "Brevanto";
// the release it installs is the built launcher itself.

namespace {

const fs::path kDriver = fs::path(BREVANTO_HELPER_DIR) / "update_driver";

// Serves the record as the latest release, which the driver looks up for itself; the PerformUpdate
// tests pass the record directly.
void route_release(Operator& op, const fm::GithubRelease& r) {
  op.route("api.codehost.test", "/repos/fennowisp-dev/lirenta-launcher-minecraft/releases/latest",
           Reply::text(brevanto::record::write_compact(r)));
}

fs::path install_driver(const fs::path& folder) {
  fs::path target = folder / "Brevanto";
  fs::copy_file(kDriver, target);
  fs::permissions(target, fs::perms(0755));
  return target;
}

// The ids of the processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Process folders have purely numeric names; entries such as "self" or "meminfo" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. For "42 (a) b) S 7 1" the rest is "S 7 1", which gives state S
    // and parent 7.
    auto close = stat.rfind(')');
    // No parenthesis means there was no usable content, as when the process ended after it was
    // listed.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<std::string> cmdline_of(pid_t pid) {
  std::string raw = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::vector<std::string> out;
  // Arguments are separated by zero bytes: "a\0b\0" gives "a" and "b". Without a final zero byte,
  // end is npos, substr stops at the end of the text and the loop finishes.
  for (std::size_t at = 0; at < raw.size();) {
    auto end = raw.find('\0', at);
    out.push_back(raw.substr(at, end - at));
    at = end == std::string::npos ? raw.size() : end + 1;
  }
  return out;
}

// Returns true once the texts are all in the log at the same time, in whatever order. The log is
// read at least once, even with a timeout of zero.
bool log_has(const fs::path& log, const std::vector<std::string>& needles, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    std::string text = read_file(log);
    bool all = true;
    for (const auto& n : needles) all = all && text.find(n) != std::string::npos;
    if (all) return true;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

TEST(SelfUpdateEndToEnd, ReplacesItselfAndTheNewLauncherWaitsForTheOld) {
  // When the driver exits, the launcher it started loses its parent. As subreaper this process
  // becomes the new parent, which the waitpid at the end needs.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the new launcher is reaped here
  TempHome home;
  TempDir folder;
  // The real launcher is started here, and without a display it cannot open a window on the
  // machine running the tests.
  ScopedEnv no_display("DISPLAY", std::nullopt), no_wayland("WAYLAND_DISPLAY", std::nullopt);
  // With no image named, the update target is the driver's own executable in the temporary folder.
  ScopedEnv no_image("APPIMAGE", std::nullopt);
  const fs::path target = install_driver(folder.path());

  Operator op;
  Published p;
  p.content = read_file(BREVANTO_EXE);
  route_release(op, publish(op, p));

  // The driver stops right after it has started the new launcher and stays until a line arrives on
  // its input. That keeps both processes alive for the checks below.
  PipedChild driver({target.string(), "--update", "--pause-at=started"}, folder.path());
  ASSERT_TRUE(driver.wait_for_line("step started", 120000));
  EXPECT_NE(std::find(driver.seen().begin(), driver.seen().end(), "step downloading"),
            driver.seen().end());
  std::vector<std::string> events;
  for (const auto& l : driver.seen()) {
    if (l.starts_with("event ")) events.push_back(l);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{
                R"(event launch-status {"status":"Скачивание обновления...","progress":10})",
                R"(event launch-status {"status":"Проверка подписи обновления...","progress":12})",
                R"(event launch-status {"status":"Применение обновления...","progress":14})"}));

  // The new launcher runs from the launcher's path, in its folder, told our id.
  auto started = children_of(driver.pid());
  // Exactly one child: the index below needs it, and a second would mean that the launcher was
  // started twice.
  ASSERT_EQ(started.size(), 1u);
  const pid_t launcher = started[0];
  EXPECT_EQ(cmdline_of(launcher),
            (std::vector<std::string>{target.string(),
                                      "--updated-from=" + std::to_string(driver.pid())}));
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(launcher) / "cwd"), folder.path());
  EXPECT_EQ(read_file(target), p.content);
  // The kept file is the very program that ran the update, byte for byte, although it was replaced
  // while running.
  EXPECT_EQ(read_file(folder.path() / "Brevanto.update.old"), read_file(kDriver));
  EXPECT_FALSE(fs::exists(folder.path() / "Brevanto.update.new"));

  // Ends the pause. The driver then exits, which is what the new launcher is waiting for.
  driver.write_line("");
  int status = driver.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string id = std::to_string(driver.pid());
  const fs::path log = home.log_file();
  // Both lines together show the handover: the new launcher first waited for this very process id
  // and went on after that process had ended.
  EXPECT_TRUE(log_has(log,
                      {"[Update] Ожидание завершения предыдущего лаунчера (PID " + id + ")",
                       "[Update] Предыдущий лаунчер завершился, продолжаем запуск"},
                      30000))
      << read_file(log);
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(SelfUpdateEndToEnd, AKillAtAnyStepLeavesARunnableLauncher) {
  Operator op;
  Published p;
  // Large enough to be killed in the middle of its download; the shell
  // stops reading at "exit".
  p.content = script_text("new") + "exit 0\n#" + std::string(8 << 20, 'x') + "\n";
  route_release(op, publish(op, p));

  // In the order in which the driver passes them; the position in this list decides below which
  // launcher is expected.
  const std::vector<std::string> steps = {"downloading", "downloaded", "verified", "flushed",
                                          "kept_old",    "replaced",   "synced",   "started"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    TempDir folder;
    const fs::path target = install_driver(folder.path());
    PipedChild driver({target.string(), "--update", "--pause-at=" + steps[i]}, folder.path());
    ASSERT_TRUE(driver.wait_for_line("step " + steps[i], 60000));
    // SIGKILL cannot be caught, so no cleanup code runs and the folder stays exactly as this step
    // left it.
    driver.kill(SIGKILL);
    driver.wait();
    // steps[5] is "replaced". Up to "kept_old" the launcher's path must still run the old program,
    // so the old one may not be moved away before the new one arrives. Inserting a step earlier in
    // the list means raising this number.
    const bool swapped = i >= 5;
    EXPECT_EQ(run_script(target), swapped ? "new" : "driver");
    // The kept copy need not exist at the early steps, but where it does it must be complete and
    // runnable, not half written.
    if (fs::exists(folder.path() / "Brevanto.update.old")) {
      EXPECT_EQ(run_script(folder.path() / "Brevanto.update.old"), "driver");
    }
  }
}
