#include "self_update.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/strings.hpp"
#include "core/verified_file.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "utils/fetchmanifest.hpp"
#include "utils/signing.hpp"

extern char** environ;

namespace brevanto::self_update {

namespace fs = std::filesystem;
namespace fetchmanifest = utils::fetchmanifest;
namespace texts = launcher::texts;
namespace tuning = launcher::tuning;
using utils::fetchmanifest::GithubAsset;
using utils::fetchmanifest::GithubRelease;

namespace {

constexpr std::string_view kLog = "Brevanto::self_update";

using files::errno_text;

// Copies `from` to `to` (created, flushed), for file systems without hard links.
Status copy_file_synced(const fs::path& from, const fs::path& to) {
  files::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(errno_text(errno));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) return fail(errno_text(errno));
  std::vector<char> buf(1 << 20);
  Status result;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = fail(errno_text(errno));
      break;
    }
    if (n == 0) break;
    if (int err = files::write_all(out, {buf.data(), static_cast<std::size_t>(n)})) {
      result = fail(errno_text(err));
      break;
    }
  }
  if (result && ::fsync(out) != 0) result = fail(errno_text(errno));
  // The copy's own close is checked: a failed one may have lost its bytes.
  if (::close(out) != 0 && result) result = fail(errno_text(errno));
  if (!result) ::unlink(to.c_str());
  return result;
}

Result<fs::path> running_executable() {
  // Resolved once: after a swap the kernel names the running file
  // "... (deleted)", while the launcher's path is still the one we started from.
  static std::once_flag once;
  static Result<fs::path> exe = fail("");
  std::call_once(once, [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    exe = ec ? Result<fs::path>(fail(ec.message())) : Result<fs::path>(p);
  });
  return exe;
}

}  // namespace

namespace {

// Whether `inner` lies strictly below the folder `outer`, both canonical.
bool lies_below(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() && i != inner.end();
}

// The AppImage this process runs from: APPIMAGE names a regular file, and
// the running executable lies in the mount named by APPDIR, which the image
// itself cannot lie in. Both come from the environment, which a child of
// another AppImage application inherits.
std::optional<fs::path> running_image(const fs::path& exe) {
  const char* image = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  if (image == nullptr || *image == '\0' || appdir == nullptr || *appdir == '\0') {
    return std::nullopt;
  }
  std::error_code ec;
  fs::path mount = fs::canonical(appdir, ec);
  if (ec || mount == mount.root_path() || !fs::is_directory(mount, ec)) return std::nullopt;
  fs::path real_exe = fs::canonical(exe, ec);
  if (ec || !lies_below(real_exe, mount)) return std::nullopt;
  fs::path real_image = fs::canonical(image, ec);
  if (ec || !fs::is_regular_file(real_image, ec) || lies_below(real_image, mount)) {
    return std::nullopt;
  }
  return real_image;
}

}  // namespace

Result<fs::path> update_target() {
  auto exe = running_executable();
  if (!exe) return fail(fmt::format("Не удалось определить путь к лаунчеру: {}", exe.error()));
  if (auto image = running_image(*exe)) return *image;
  return *exe;
}

Result<UpdatePaths> update_paths(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return fail("Не удалось определить папку лаунчера");
  return UpdatePaths{target, folder, folder / kNewName, folder / kOldName};
}

const GithubAsset* find_executable_asset(const GithubRelease& r) {
  for (const auto& a : r.assets) {
    if (a.name.ends_with("AppImage")) return &a;
  }
  return nullptr;
}

const GithubAsset* find_signature_asset(const GithubRelease& r, std::string_view executable_name) {
  std::string want = fmt::format("{}.sig", executable_name);
  for (const auto& a : r.assets) {
    if (strings::equal_ascii_case(a.name, want)) return &a;
  }
  return nullptr;
}

std::string release_message_for_digest(std::string_view asset_name, std::string_view sha256_hex) {
  return fmt::format("bv-release-v1\n{}\n{}", asset_name, sha256_hex);
}

Result<std::string> check_release_signature(std::string_view signature_doc,
                                            std::string_view asset_name, std::string_view tag_name,
                                            std::string_view sha256_hex) {
  auto doc = utils::signing::read_release_signature(signature_doc);
  if (!doc) return fail(fmt::format("файл подписи не разобран: {}", doc.error()));
  if (!doc->alg.empty() && doc->alg != "ed25519") {
    return fail(fmt::format("алгоритм {} не поддерживается", doc->alg));
  }
  if (doc->file != asset_name) {
    return fail(fmt::format("подпись выдана для «{}», а скачан «{}»", doc->file, asset_name));
  }
  if (!fetchmanifest::file_is_of_tag(asset_name, tag_name)) {
    return fail(fmt::format("файл «{}» не относится к версии {}", asset_name, tag_name));
  }
  return utils::signing::verify(utils::signing::RELEASE_KEYS,
                                release_message_for_digest(asset_name, sha256_hex), doc->kid,
                                doc->sig);
}

Status install_new_file(const UpdatePaths& p,
                        const std::function<void(std::string_view)>& on_step) {
  auto step = [&](std::string_view name) {
    if (on_step) on_step(name);
  };
  // The old file stays reachable under its second name: a hard link costs
  // nothing and never leaves the launcher's own path empty.
  ::unlink(p.old_file.c_str());
  if (::link(p.target.c_str(), p.old_file.c_str()) != 0) {
    if (auto copied = copy_file_synced(p.target, p.old_file); !copied) {
      return fail(fmt::format("Не удалось освободить файл лаунчера: {}", copied.error()));
    }
  }
  step("kept_old");
  if (::rename(p.new_file.c_str(), p.target.c_str()) != 0) {
    std::string error = errno_text(errno);
    ::unlink(p.old_file.c_str());
    return fail(tuning::text_with(texts::kUpdateInstallError, {{"error", error}}));
  }
  step("replaced");
  // The new file is in place either way; a failed flush only means that a
  // crash now could bring the old launcher back, which runs as well.
  (void)files::sync_folder(p.folder);
  step("synced");
  return {};
}

Result<pid_t> start_updated(const UpdatePaths& p) {
  std::string program = p.target.string();
  std::string flag = fmt::format("--updated-from={}", ::getpid());
  char* argv[] = {program.data(), flag.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addchdir_np(&actions, p.folder.c_str());
  // The runtime's threads may block signals; the new launcher starts clean.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(errno_text(rc));
  return pid;
}

void cleanup_update_leftovers() {
  auto target = update_target();
  if (!target) return;
  auto paths = update_paths(*target);
  if (!paths) return;
  for (const fs::path& file : {paths->old_file, paths->new_file}) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (::unlink(file.c_str()) == 0) {
      log::info(kLog, "[Update] Удалён остаток обновления: {}", file.string());
    } else {
      log::debug(kLog, "[Update] {} пока занят ({})", file.string(), errno_text(errno));
    }
  }
}

namespace {

// One update at a time in the process: the page command and the launch
// pipeline would otherwise write the same two files at once.
std::atomic<bool> g_update_running{false};

class UpdateGuard {
 public:
  UpdateGuard() : held_(!g_update_running.exchange(true)) {}
  ~UpdateGuard() {
    if (held_ && !keep_) g_update_running.store(false);
  }
  UpdateGuard(const UpdateGuard&) = delete;
  UpdateGuard& operator=(const UpdateGuard&) = delete;
  bool held() const { return held_; }
  // After a finished swap the process is on its way out: no second update.
  void keep() { keep_ = true; }

 private:
  bool held_;
  bool keep_ = false;
};

std::string busy_text() {
  return tuning::text(texts::kUpdateInProgress);
}

void emit_step(AppHandle& app, const texts::Key& text, int progress) {
  nlohmann::ordered_json event = nlohmann::ordered_json::object();
  event["status"] = tuning::text(text);
  event["progress"] = progress;
  (void)app.emit("launch-status", record::dump_compact(event));
}

Status perform_locked(AppHandle& app, const GithubRelease& release, const Options& options,
                      UpdateGuard& guard) {
  auto step = [&](std::string_view name) {
    if (options.on_step) options.on_step(name);
  };
  const GithubAsset* exe = find_executable_asset(release);
  if (!exe) return fail(tuning::text(texts::kUpdateNoAsset));
  if (!fetchmanifest::release_url_allowed(exe->browser_download_url)) {
    return fail(tuning::text(texts::kUpdateBadHost));
  }
  const GithubAsset* sig = find_signature_asset(release, exe->name);
  if (!sig) return fail(tuning::text(texts::kUpdateUnsigned));
  if (!fetchmanifest::release_url_allowed(sig->browser_download_url)) {
    return fail(tuning::text(texts::kUpdateBadSigHost));
  }
  auto target = options.target ? Result<fs::path>(*options.target) : update_target();
  if (!target) return fail(target.error());
  auto paths = update_paths(*target);
  if (!paths) return fail(paths.error());

  emit_step(app, texts::kLaunchUpdateDownload, 10);
  auto base = fetchmanifest::build_download_client();
  if (!base) return fail(base.error());
  // A mirror that stalls or trickles must not hold the update, and a Play
  // waiting on it, for the profile's two hours.
  http::ClientOptions client_options = base->options();
  client_options.low_speed_bytes = options.low_speed_bytes;
  client_options.low_speed_time = options.low_speed_time;
  auto client = http::Client::build(std::move(client_options));
  if (!client) return fail(fmt::format("Не удалось создать download клиент: {}", client.error()));

  // Streamed to its place beside the launcher while hashed: a release is
  // never held whole in memory, and the swap later is one rename.
  // "Brevanto.update.new" is made afresh (a leftover goes first, and a link
  // planted under the name is removed rather than written through), and
  // removed unless the swap takes it.
  files::Fd folder = verified_file::open_folder(paths->folder);
  if (!folder.valid()) {
    return fail(fmt::format("Ошибка сохранения обновления: {}", errno_text(errno)));
  }
  verified_file::Options file_options;
  // The body stops at the cap, and at the length the answer declared: an
  // endless body must not fill the launcher's disk.
  file_options.cap = options.max_bytes;
  // Nothing checks the launcher again once it runs: on disk before it may
  // take the launcher's place.
  file_options.use = verified_file::Use::AsItStands;
  file_options.mode = 0644;
  verified_file::Writer file(folder.get(), file_options);
  if (int err = file.create(paths->new_file.filename().native()); err != 0) {
    return fail(fmt::format("Ошибка сохранения обновления: {}", errno_text(err)));
  }
  bool first_chunk = true;
  bool too_long = false;
  http::Request request;
  request.url = exe->browser_download_url;
  request.on_head = [&](long status, const http::Headers& headers) {
    if (status < 200 || status > 299) return true;
    if (auto declared = verified_file::declared_length(headers)) {
      if (*declared > options.max_bytes) {
        too_long = true;
        return false;
      }
      file.lower_cap(*declared);
    }
    return true;
  };
  request.sink = [&](std::string_view chunk) {
    switch (file.put(chunk)) {
      case verified_file::Put::TooLong:
        too_long = true;
        return false;
      case verified_file::Put::Failed:
        return false;
      case verified_file::Put::Written:
        break;
    }
    if (std::exchange(first_chunk, false)) step("downloading");
    return true;
  };
  auto reply = client->send(std::move(request));
  if (too_long) {
    return fail(fmt::format("Ошибка чтения обновления: файл длиннее {} байт", *file.cap()));
  }
  if (int err = file.write_error(); err != 0) {
    return fail(fmt::format("Ошибка сохранения обновления: {}", errno_text(err)));
  }
  if (!reply) {
    if (reply.error().status != 0) {
      return fail(fmt::format("Ошибка чтения обновления: {}", reply.error().text));
    }
    return fail(tuning::text_with(texts::kUpdateDownloadError, {{"error", reply.error().text}}));
  }
  if (!reply->success()) {
    return fail(fmt::format("Сервер вернул ошибку: {}", http::status_text(reply->status)));
  }
  step("downloaded");

  emit_step(app, texts::kLaunchUpdateVerify, 12);
  auto sig_reply = client->get(sig->browser_download_url);
  if (!sig_reply) {
    if (sig_reply.error().status != 0) {
      return fail(fmt::format("Подпись обновления не прочитана: {}", sig_reply.error().text));
    }
    return fail(fmt::format("Подпись обновления не скачана: {}", sig_reply.error().text));
  }
  auto sig_text = sig_reply->text();
  if (!sig_text) {
    return fail(fmt::format("Подпись обновления не прочитана: {}", sig_text.error()));
  }
  auto key = check_release_signature(*sig_text, exe->name, release.tag_name, file.digest());
  if (!key) {
    return fail(tuning::text_with(texts::kUpdateBadSignature, {{"error", key.error()}}));
  }
  log::info(kLog, "[Update] {} подписан ключом {}", exe->name, *key);
  // Newer by the signed name, which the tag was found equal to: whatever a
  // caller compared before, no older build is installed.
  if (fetchmanifest::file_version(exe->name) <=
      fetchmanifest::parse_version(deployment::kVersion)) {
    return fail(
        tuning::text_with(texts::kUpdateLatest, {{"version", std::string(deployment::kVersion)}}));
  }
  step("verified");

  emit_step(app, texts::kLaunchUpdateApply, 14);
  // Executable and on disk before it may take the launcher's place.
  if (::fchmod(file.fd(), 0755) != 0) {
    return fail(fmt::format("Ошибка установки прав на обновление: {}", errno_text(errno)));
  }
  if (int err = file.finish(); err != 0) {
    return fail(fmt::format("Ошибка сохранения обновления: {}", errno_text(err)));
  }
  file.keep();
  step("flushed");
  if (auto installed = install_new_file(*paths, options.on_step); !installed) return installed;

  auto child = start_updated(*paths);
  if (!child) {
    return fail(fmt::format("Не удалось запустить обновлённый лаунчер: {}", child.error()));
  }
  guard.keep();
  step("started");
  app.exit(0);
  return {};
}

}  // namespace

Status perform_launcher_update(AppHandle& app, const GithubRelease& release,
                               const Options& options) {
  UpdateGuard guard;
  if (!guard.held()) return fail(busy_text());
  return perform_locked(app, release, options, guard);
}

Result<nlohmann::json> do_launcher_update(AppHandle& app, const Options& options) {
  UpdateGuard guard;
  if (!guard.held()) return fail(busy_text());
  auto release = fetchmanifest::fetch_github_release();
  if (!release) {
    return fail(tuning::text(texts::kUpdateNoRelease));
  }
  std::string version = fetchmanifest::release_version_text(release->tag_name);
  if (!fetchmanifest::is_newer_version(version, deployment::kVersion)) {
    return fail(
        tuning::text_with(texts::kUpdateLatest, {{"version", std::string(deployment::kVersion)}}));
  }
  if (auto done = perform_locked(app, *release, options, guard); !done) return fail(done.error());
  return nlohmann::json(nullptr);
}

}  // namespace brevanto::self_update
