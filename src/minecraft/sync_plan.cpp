#include "minecraft/sync_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "minecraft/download.hpp"
#include "minecraft/sync.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "Brevanto::minecraft::sync";
// The survey's examiners: at most so many threads, each with at least so
// many files (a small pack is examined on the calling thread alone).
constexpr std::size_t kSurveyThreads = 4;
constexpr std::size_t kFilesPerSurveyThread = 1000;

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The listed paths as the walk spells them (normalised), without copies of
// the keys that need none.
class Listed {
 public:
  explicit Listed(const IndexV3& index) {
    at_.reserve(index.files.size());
    for (const auto& [key, meta] : index.files) {
      std::string_view rel = key;
      if (key.find('\\') != std::string::npos) rel = normalised_.emplace_back(forward_slashes(key));
      at_.insert(rel);
    }
  }
  bool contains(std::string_view rel) const { return at_.contains(rel); }

 private:
  std::deque<std::string> normalised_;  // stable: `at_` views into it
  std::unordered_set<std::string_view> at_;
};

FolderSurvey::Seen seen_of(const struct stat& st) {
  FolderSurvey::Seen seen;
  seen.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    seen.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    seen.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  return seen;
}

// The stale walk of one managed folder: depth first with an explicit
// stack, links never followed. It only lists: the listed files are
// examined by their own paths meanwhile.
void walk(const fs::path& game_dir, const std::string& root_rel, const IndexV3& index,
          const Listed& listed, std::vector<fs::path>& stale) {
  struct Folder {
    fs::path path;
    std::string rel;
  };
  std::vector<Folder> stack{{game_dir / root_rel, trim_slash(forward_slashes(root_rel))}};
  std::string rel;
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(folder.path.c_str());
    if (d == nullptr) continue;
    const int fd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
      }
      rel.assign(folder.rel);
      rel += '/';
      const std::size_t at = rel.size();
      rel += unicode::to_valid_utf8(name);
      std::replace(rel.begin() + static_cast<std::ptrdiff_t>(at), rel.end(), '\\', '/');
      if (type == DT_DIR) {
        stack.push_back({folder.path / name, rel});
        continue;
      }
      // A link is judged as the entry it is, never followed.
      if (type != DT_REG && type != DT_LNK) continue;
      const bool known = listed.contains(rel);
      const bool is_stale = rel.ends_with(".tmp") ||
                            !(known || is_protected(rel) || is_user_owned(rel, index.user_owned));
      if (is_stale) stale.push_back(folder.path / name);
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

bool stays_inside(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\' ||
      rel.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  bool first = true;
  while (start <= rel.size()) {
    std::size_t slash = rel.find_first_of("/\\", start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(start, slash - start);
    if (part == "..") return false;
    if (first && part.size() >= 2 && part.back() == ':') return false;
    first = false;
    start = slash + 1;
  }
  return true;
}

std::optional<fs::path> game_path(const fs::path& game_dir, std::string_view rel) {
  if (!stays_inside(rel)) return std::nullopt;
  return game_dir / forward_slashes(rel);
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
  survey.files.resize(index.files.size());

  // Each listed file is examined once, by its own path (following links),
  // on a few threads of their own while the stale walk lists the managed
  // folders here: on a large pack the examinations are most of the time.
  std::vector<const std::string*> keys;
  keys.reserve(index.files.size());
  for (const auto& [key, meta] : index.files) keys.push_back(&key);
  auto examine = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const auto path = game_path(game_dir, *keys[i]);
      struct stat st {};
      if (path && ::stat(path->c_str(), &st) == 0) survey.files[i] = seen_of(st);
    }
  };
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min<std::size_t>({kSurveyThreads, hardware, keys.size() / kFilesPerSurveyThread});
  std::vector<std::jthread> examiners;
  const std::size_t share = threads > 0 ? (keys.size() + threads - 1) / threads : 0;
  try {
    for (std::size_t t = 0; t < threads; ++t) {
      const std::size_t from = t * share;
      const std::size_t to = std::min(keys.size(), from + share);
      examiners.emplace_back(examine, from, to);
    }
  } catch (const std::system_error&) {
    // No thread to be had: this one examines what is left.
  }
  const std::size_t started = examiners.size();

  const Listed listed(index);
  for (const auto& dir : index.managed_dirs) {
    if (is_protected(dir)) continue;
    if (!game_path(game_dir, dir)) continue;
    struct stat st {};
    if (::stat((game_dir / dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!no_links_below(game_dir, dir)) {
      log::warn(kLog, "[Sync] Папка {} ведёт по ссылке, устаревшие файлы в ней не удаляются", dir);
      continue;
    }
    walk(game_dir, dir, index, listed, survey.stale);
  }

  examine(std::min(keys.size(), started * share), keys.size());
  examiners.clear();  // joins them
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
  enum class Verdict : std::uint8_t { Keep, Fetch, Look, Hash };
  const std::size_t n = index.files.size();
  std::vector<Verdict> verdicts(n, Verdict::Keep);
  std::vector<std::string_view> rels(n);
  std::deque<std::string> normalised;  // stable: `rels` views into it
  const UserOwned user_owned(index.user_owned);
  std::size_t i = 0;
  for (const auto& [key, meta] : index.files) {
    const std::size_t at = i++;
    if (strings::trim_space(meta.sha256).empty()) {
      log::warn(kLog, "[Sync] У файла {} в индексе нет контрольной суммы, файл не ставится", key);
      continue;
    }
    if (!stays_inside(key)) continue;  // the index's path rules refuse such keys already
    rels[at] = key.find('\\') == std::string::npos
                   ? std::string_view(key)
                   : std::string_view(normalised.emplace_back(forward_slashes(key)));
    const bool present = survey.files[at].has_value();
    if (user_owned.contains(rels[at])) {
      verdicts[at] = present ? Verdict::Keep : Verdict::Fetch;
    } else {
      verdicts[at] = present ? Verdict::Look : Verdict::Fetch;
    }
  }

  // The remembered digests, all under one hold of the cache. Its entries
  // and the index's files are both in path order, so the entry after the
  // last one found is nearly always the next one wanted.
  cache.with([&](HashCache& c) {
    auto next = c.entries.begin();
    std::size_t k = 0;
    for (const auto& [key, meta] : index.files) {
      const std::size_t at = k++;
      if (verdicts[at] != Verdict::Look) continue;
      auto it = next != c.entries.end() && next->first == rels[at]
                    ? next
                    : c.entries.find(std::string(rels[at]));
      if (it == c.entries.end()) {
        verdicts[at] = Verdict::Hash;
        continue;
      }
      next = std::next(it);
      const HashCacheEntry& e = it->second;
      const FolderSurvey::Seen& seen = *survey.files[at];
      if (e.size != seen.size || e.mtime != seen.mtime ||
          (e.mtime_nsec && *e.mtime_nsec != seen.mtime_nsec)) {
        verdicts[at] = Verdict::Hash;
        continue;
      }
      verdicts[at] = same_digest(e.sha256, meta.sha256) ? Verdict::Keep : Verdict::Fetch;
    }
  });

  i = 0;
  for (const auto& [key, meta] : index.files) {
    const std::size_t at = i++;
    if (verdicts[at] == Verdict::Hash) {
      ++plan.hashed;
      std::optional<std::string> digest = cached_sha256(game_dir, rels[at], cache);
      verdicts[at] = digest && same_digest(*digest, meta.sha256) ? Verdict::Keep : Verdict::Fetch;
    }
    if (verdicts[at] == Verdict::Fetch) {
      plan.to_download.push_back(key);
      plan.total_bytes += meta.size;
    }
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
