/*
 * Reads the version document in the game folder and downloads the libraries it lists that are
 * absent or of the wrong size. Each entry passes through a chain of checks on its shape, digest,
 * size and path, and an entry that fails one is skipped without stopping the others. What remains
 * goes to download_all one job at a time, and the first failed download ends the call.
 */
#include "minecraft/vanilla_libraries.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/regular_file.hpp"
#include "minecraft/download.hpp"
#include "minecraft/launch_event.hpp"
#include "minecraft/sync_plan.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr std::string_view kLog = "Brevanto::minecraft::sync";
// The published document of 1.21.1 is about 30 KiB.
constexpr std::size_t kDocumentCap = std::size_t{16} << 20;

// Accepts both letter cases. The cast is needed because isxdigit is undefined for negative char
// values, which bytes above 127 can be.
bool is_hex40(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Status download_missing_vanilla_libraries(AppHandle& app, const fs::path& game_dir,
                                          const LibraryClientLimits& limits) {
  const fs::path doc_path = game_dir / kVanillaVersionDocument;
  struct stat st {};
  if (::stat(doc_path.c_str(), &st) != 0) return {};

  auto file = regular_file::read(doc_path, kDocumentCap);
  if (file.kind != regular_file::Read::Kind::Bytes) {
    return fail(fmt::format("{}: не удалось прочитать", doc_path.string()));
  }
  // With exceptions turned off, broken JSON yields a discarded value, which the next check turns
  // into an error text.
  json doc = json::parse(file.bytes, nullptr, false);
  if (doc.is_discarded())
    return fail(fmt::format("{}: документ версии не разобран", doc_path.string()));

  http::ClientOptions options;
  options.connect_timeout = limits.connect;
  options.low_speed_bytes = limits.low_speed_bytes;
  options.low_speed_time = limits.low_speed_time;
  auto client = http::Client::build(std::move(options));
  if (!client) return fail(client.error());

  // Valid JSON of another shape counts as a document with nothing to install, so it ends in
  // success, unlike text that does not parse.
  if (!doc.is_object()) return {};
  auto libraries = doc.find("libraries");
  if (libraries == doc.end() || !libraries->is_array()) return {};

  const fs::path libraries_dir = game_dir / "libraries";
  DownloadOptions once;
  once.retries = 1;
  for (const json& element : *libraries) {
    if (!element.is_object()) continue;
    auto downloads = element.find("downloads");
    if (downloads == element.end() || !downloads->is_object()) continue;
    auto artifact = downloads->find("artifact");
    if (artifact == downloads->end() || !artifact->is_object()) continue;
    auto path_it = artifact->find("path");
    auto url_it = artifact->find("url");
    if (path_it == artifact->end() || !path_it->is_string() || url_it == artifact->end() ||
        !url_it->is_string()) {
      continue;
    }
    const std::string& path = path_it->get_ref<const std::string&>();
    const std::string& url = url_it->get_ref<const std::string&>();

    auto sha1_it = artifact->find("sha1");
    auto size_it = artifact->find("size");
    // The size must be a non-negative integer: 1234 passes, while -1, 12.5 and "1234" are refused.
    if (sha1_it == artifact->end() || !sha1_it->is_string() ||
        !is_hex40(sha1_it->get_ref<const std::string&>()) || size_it == artifact->end() ||
        !size_it->is_number_unsigned()) {
      log::warn(kLog, "[Sync] Библиотека {} без sha1 и размера, не ставится", path);
      continue;
    }
    const std::uint64_t size = size_it->get<std::uint64_t>();
    auto dest = game_path(libraries_dir, path);
    // A trailing slash would leave no file name to write to. The link check covers the parent
    // folders only: for "org/a/b.jar" it looks at "org" and "org/a".
    if (!dest || path.ends_with('/') ||
        !no_links_below(libraries_dir, fs::path(path).parent_path().string())) {
      log::warn(kLog, "[Sync] Библиотека {} вне папки libraries, не ставится", path);
      continue;
    }

    struct stat have {};
    // Only the size is compared here, not the SHA-1. With 5000 bytes listed, a file of 4200 is
    // fetched again. If stat fails, the library counts as missing.
    if (::stat(dest->c_str(), &have) == 0 &&
        (!S_ISREG(have.st_mode) || static_cast<std::uint64_t>(have.st_size) == size)) {
      continue;
    }

    const auto slash = path.rfind('/');
    launch_event::emit_launch(
        app,
        fmt::format("Скачивание библиотеки: {}",
                    slash == std::string::npos ? path : path.substr(slash + 1)),
        60);
    DownloadJob job{url, *dest, sha1_it->get<std::string>(), size, digest::Algorithm::Sha1};
    job.root = game_dir;  // a linked `libraries` is not written through either
    auto got = download_all(*client, std::span(&job, 1), once, nullptr);
    // Libraries fetched before the failure stay in place, and the next call skips them by their
    // size.
    if (!got.front()) return fail(got.front().error());
  }
  return {};
}

}  // namespace brevanto::minecraft::sync
