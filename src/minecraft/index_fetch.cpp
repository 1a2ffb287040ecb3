/*
 * Fetches the signed pack index, with a copy on disk as the fallback. A mirror's answer and the
 * stored copy both pass through parse_signed_index before a caller gets them. A good answer is
 * stored and returned as fresh; otherwise the stored copy is read, and the refused flag records
 * that a mirror did answer with something unusable. fresh_index_or_error is for callers that
 * cannot work with an old index, and turns those flags into texts for the player.
 */
#include "minecraft/index_fetch.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "utils/mirrors.hpp"
#include "utils/signing.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "Brevanto::minecraft::sync";

// Far above any published index (the mirrors' bodies stop at 64 MiB, the
// copy adds the escaping of the body and the signature).
constexpr std::size_t kCacheCap = std::size_t{160} << 20;

constexpr std::string_view kNoIndex =
    "Сервер сборки недоступен, а проверенной копии индекса на этом компьютере нет. Проверьте "
    "подключение к интернету.";

void store(const fs::path& game_dir, const SignedIndex& copy) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  // Storing is best effort: without the folder the fetched index is still used, and just the
  // fallback for a later call is not renewed.
  if (ec) return;
  (void)regular_file::replace(game_dir / kIndexCacheFile, record::write_compact(copy));
}

Result<FetchedIndex> from_cache(const fs::path& game_dir) {
  auto file = regular_file::read(game_dir / kIndexCacheFile, kCacheCap);
  // A file that cannot be read within the cap, or is not UTF-8, counts as having no copy; one that
  // reads but fails to parse gets its own message below.
  if (file.kind != regular_file::Read::Kind::Bytes || !utf8::valid(file.bytes)) {
    return fail(std::string(kNoIndex));
  }
  auto copy = record::read<SignedIndex>(file.bytes);
  if (!copy) return fail(fmt::format("копия индекса повреждена: {}", copy.error()));
  auto index = parse_signed_index(*copy);
  if (!index) return fail(fmt::format("копия индекса не прошла проверку: {}", index.error()));
  log::warn(kTarget, "[Sync] Сервер сборки недоступен, работаем по проверенной копии индекса");
  return FetchedIndex{std::move(index).value(), true};
}

}  // namespace

std::vector<std::string> default_index_mirrors() {
  return {
      fmt::format("https://{}/cloud/index_v3.json", deployment::kDownloadHost),
      fmt::format("https://{}/{}/main/cloud/index_v3.json", deployment::kCodehostRawHost,
                  deployment::kCodehostRepo),
  };
}

Result<FetchedIndex> fetch_index_v3_verified(const fs::path& game_dir,
                                             std::span<const std::string> candidates) {
  http::ClientOptions options;
  options.user_agent = "Brevanto Launcher";
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(600);
  auto client = http::Client::build(std::move(options));
  if (!client) return fail(fmt::format("Не удалось создать HTTP клиент: {}", client.error()));

  const auto mirrors = utils::mirrors::resolve_mirrors(candidates, default_index_mirrors());
  auto got = utils::mirrors::fetch_first_verified(*client, mirrors, utils::signing::CONTENT_KEYS,
                                                  utils::mirrors::now_ts());
  bool refused = false;
  if (got) {
    // Only the body and the signature are moved out, so the mirror and key id can still be logged
    // below.
    SignedIndex copy{std::move(got->body), std::move(got->signature)};
    auto index = parse_signed_index(copy);
    if (index) {
      log::info(kTarget, "[Sync] Индекс с {}, подпись {}", got->mirror, got->key_id);
      // Stored only after parsing succeeded, so a refused index never replaces a usable copy.
      store(game_dir, copy);
      return FetchedIndex{std::move(index).value(), false};
    }
    log::warn(kTarget, "[Sync] Подписанный индекс отвергнут: {}", index.error());
    refused = true;
  }
  // The server answered, and what it published cannot be used: the player
  // is told so, not to check a connection that works.
  auto cached = from_cache(game_dir);
  if (!cached && refused) return fail(std::string(kIndexRefusedText));
  if (cached) cached->refused = refused;
  return cached;
}

Result<IndexV3> fresh_index_or_error(AppHandle& app, const fs::path& game_dir) {
  const auto remote = launcher::config::get_remote_config(app);
  auto got = fetch_index_v3_verified(game_dir, remote.index_mirrors);
  if (!got) return fail(got.error());
  // Must come before the stale test: a refused result also comes from the cache and is stale, and
  // would otherwise get the wrong text.
  if (got->refused) return fail(std::string(kIndexRefusedText));
  if (got->stale) return fail(launcher::tuning::text(launcher::texts::kVerifyNoIndex));
  return std::move(got->index);
}

}  // namespace brevanto::minecraft::sync
