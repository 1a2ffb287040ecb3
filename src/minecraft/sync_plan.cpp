#include "minecraft/sync_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "minecraft/download.hpp"
#include "minecraft/sync.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "Brevanto::minecraft::sync";

// A file name as text: invalid UTF-8 bytes become U+FFFD each.
std::string lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::string_view seq = bytes.substr(i, len);
    if (seq.size() == len && utf8::valid(seq)) {
      out += seq;
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The stale walk of one managed folder: depth first with an explicit
// stack, links never followed.
void walk(const fs::path& game_dir, const std::string& root_rel, const IndexV3& index,
          const std::unordered_set<std::string>& known, std::vector<fs::path>& stale) {
  struct Folder {
    fs::path path;
    std::string rel;
  };
  std::vector<Folder> stack{{game_dir / root_rel, trim_slash(forward_slashes(root_rel))}};
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(folder.path.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
      }
      fs::path path = folder.path / name;
      std::string rel = forward_slashes(folder.rel + "/" + lossy(name));
      if (type == DT_DIR) {
        stack.push_back({std::move(path), std::move(rel)});
        continue;
      }
      // A link is judged as the entry it is, never followed.
      if (type != DT_REG && type != DT_LNK) continue;
      bool is_stale =
          rel.ends_with(".tmp") ||
          !(is_protected(rel) || is_user_owned(rel, index.user_owned) || known.contains(rel));
      if (is_stale) stale.push_back(std::move(path));
    }
    ::closedir(d);
  }
}

}  // namespace

std::string forward_slashes(std::string_view rel) {
  std::string out(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::optional<fs::path> game_path(const fs::path& game_dir, std::string_view rel) {
  std::string s = forward_slashes(rel);
  if (s.empty() || s.front() == '/' || s.find('\0') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  bool first = true;
  while (start <= s.size()) {
    std::size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    std::string_view part = std::string_view(s).substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (first && part.size() >= 2 && part.back() == ':') return std::nullopt;
    first = false;
    start = slash + 1;
  }
  return game_dir / s;
}

bool no_links_below(const fs::path& game_dir, std::string_view rel) {
  fs::path at = game_dir;
  for (const auto& part : fs::path(forward_slashes(rel))) {
    if (part.empty() || part == "." || part == "/") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return true;  // the rest does not exist yet
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

void warn_archives_in_managed_dirs(const IndexV3& index) {
  for (const auto& [name, meta] : index.archives) {
    const std::string to = trim_slash(forward_slashes(meta.extract_to));
    for (const auto& dir : index.managed_dirs) {
      const std::string d = trim_slash(forward_slashes(dir));
      if (d.empty() || is_protected(d)) continue;
      if (to == d || to.starts_with(d + "/")) {
        log::warn(kLog,
                  "[Sync] Архив {} распаковывается в управляемую папку {}: его файлы будут "
                  "удалены как устаревшие при следующей синхронизации",
                  name, dir);
        break;
      }
    }
  }
}

FolderSurvey survey_folder(const fs::path& game_dir, const IndexV3& index) {
  FolderSurvey survey;
  survey.files.reserve(index.files.size());
  for (const auto& [key, meta] : index.files) {
    const auto path = game_path(game_dir, key);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) {
      survey.files.emplace_back();
      continue;
    }
    FolderSurvey::Seen seen;
    seen.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      seen.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
      seen.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    }
    survey.files.push_back(seen);
  }

  std::unordered_set<std::string> known;
  known.reserve(index.files.size());
  for (const auto& [key, meta] : index.files) known.insert(forward_slashes(key));
  for (const auto& dir : index.managed_dirs) {
    if (is_protected(dir)) continue;
    if (!game_path(game_dir, dir)) continue;
    struct stat st {};
    if (::stat((game_dir / dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!no_links_below(game_dir, dir)) {
      log::warn(kLog, "[Sync] Папка {} ведёт по ссылке, устаревшие файлы в ней не удаляются", dir);
      continue;
    }
    walk(game_dir, dir, index, known, survey.stale);
  }
  return survey;
}

SyncPlan build_sync_plan(const fs::path& game_dir, const IndexV3& index, SharedHashCache& cache) {
  return build_sync_plan(game_dir, index, cache, survey_folder(game_dir, index));
}

SyncPlan build_sync_plan(const fs::path& game_dir, const IndexV3& index, SharedHashCache& cache,
                         FolderSurvey survey) {
  SyncPlan plan;

  // Step 1: files to download. A file whose size and time are those the
  // cache remembers takes the remembered digest; any other is hashed.
  std::size_t i = 0;
  for (const auto& [key, meta] : index.files) {
    const std::optional<FolderSurvey::Seen>& seen = survey.files[i++];
    const std::string rel = forward_slashes(key);
    if (strings::trim_space(meta.sha256).empty()) {
      log::warn(kLog, "[Sync] У файла {} в индексе нет контрольной суммы, файл не ставится", key);
      continue;
    }
    if (!game_path(game_dir, key)) continue;  // the index's path rules refuse such keys already
    auto fetch = [&] {
      plan.to_download.push_back(key);
      plan.total_bytes += meta.size;
    };
    if (is_user_owned(rel, index.user_owned)) {
      if (!seen) fetch();
      continue;
    }
    if (!seen) {
      fetch();
      continue;
    }
    std::optional<std::string> digest = cache.with([&](HashCache& c) -> std::optional<std::string> {
      auto it = c.entries.find(rel);
      if (it == c.entries.end()) return std::nullopt;
      const HashCacheEntry& e = it->second;
      if (e.size != seen->size || e.mtime != seen->mtime ||
          (e.mtime_nsec && *e.mtime_nsec != seen->mtime_nsec)) {
        return std::nullopt;
      }
      return e.sha256;
    });
    if (!digest) {
      ++plan.hashed;
      digest = cached_sha256(game_dir, rel, cache);
    }
    if (!digest || !same_digest(*digest, meta.sha256)) fetch();
  }

  // Step 2: stale files, as the survey's walk found them.
  plan.to_delete = std::move(survey.stale);

  // Step 3: archives.
  const ArchiveMarkers markers = load_archive_markers(game_dir);
  for (const auto& [name, meta] : index.archives) {
    if (strings::trim_space(meta.sha256).empty()) {
      log::warn(kLog, "[Sync] У архива {} в индексе нет контрольной суммы, архив не ставится",
                name);
      continue;
    }
    auto it = markers.find(name);
    if (it != markers.end() && same_digest(it->second, meta.sha256)) continue;
    plan.archives.push_back(name);
    plan.total_bytes += meta.size;
  }
  return plan;
}

}  // namespace brevanto::minecraft::sync
