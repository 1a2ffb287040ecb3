#include "minecraft/pack_index.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "utils/signing.hpp"

namespace brevanto::minecraft::sync {
namespace {

enum class Kind {
  File,    // a file: every segment a name
  Folder,  // a folder: may end in one "/"
};

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Why a path would leave the game folder (or name no place in it), or
// nothing when it stays inside.
std::optional<std::string_view> path_fault(std::string_view p, Kind kind) {
  if (p.find('\0') != std::string_view::npos) return "содержит нулевой символ";
  constexpr std::string_view kSeparators = "/\\";
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!p.empty() && separator(p.front())) return "абсолютный путь";
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    return "путь с именем диска";
  }
  if (kind == Kind::Folder && !p.empty() && separator(p.back())) p.remove_suffix(1);
  for (;;) {
    auto slash = p.find_first_of(kSeparators);
    std::string_view segment = p.substr(0, slash);
    if (segment.empty()) return "пустой сегмент пути";
    if (segment == "." || segment == "..") return "сегмент «.» или «..»";
    if (slash == std::string_view::npos) return std::nullopt;
    p.remove_prefix(slash + 1);
  }
}

// A path as it may stand in a message: control characters spelled out.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Error refused(std::string_view member, std::string_view path, std::string_view why) {
  return fail(fmt::format("путь «{}» в {} индекса недопустим: {}", printable(path), member, why));
}

}  // namespace

Status check_index_paths(const IndexV3& index) {
  // Keys that become one path would share a destination and a temporary.
  // The keys are distinct as written, so only one with a backslash can meet
  // another; without any, nothing is gathered.
  const bool backslashes = std::any_of(index.files.begin(), index.files.end(), [](const auto& f) {
    return f.first.find('\\') != std::string::npos;
  });
  std::unordered_map<std::string, const std::string*> seen;
  if (backslashes) seen.reserve(index.files.size());
  for (const auto& [key, meta] : index.files) {
    if (auto why = path_fault(key, Kind::File)) return refused("files", key, *why);
    if (!backslashes) continue;
    auto [it, fresh] = seen.try_emplace(slashes(key), &key);
    if (!fresh) {
      return fail(fmt::format("в индексе два файла с одним путём: «{}» и «{}»",
                              printable(*it->second), printable(key)));
    }
  }
  for (const auto& [name, meta] : index.archives) {
    if (auto why = path_fault(name, Kind::File)) return refused("archives", name, *why);
    if (meta.extract_to.empty()) continue;
    if (auto why = path_fault(meta.extract_to, Kind::Folder)) {
      return refused("extract_to", meta.extract_to, *why);
    }
  }
  for (const auto& dir : index.managed_dirs) {
    if (dir.empty()) return refused("managed_dirs", dir, "пустой путь");
    if (auto why = path_fault(dir, Kind::Folder)) return refused("managed_dirs", dir, *why);
  }
  for (const auto& entry : index.user_owned) {
    if (entry.empty()) continue;
    if (auto why = path_fault(entry, Kind::Folder)) return refused("user_owned", entry, *why);
  }
  return {};
}

Result<IndexV3> parse_signed_index(const SignedIndex& signed_index) {
  auto key = utils::signing::verify_detached(utils::signing::CONTENT_KEYS, signed_index.body,
                                             signed_index.signature);
  if (!key) return fail(key.error());

  auto index = record::read<IndexV3>(signed_index.body);
  if (!index) return fail(fmt::format("индекс не разобран: {}", index.error()));

  const auto digests = static_cast<std::size_t>(
      std::count_if(index->files.begin(), index->files.end(),
                    [](const auto& entry) { return !entry.second.sha256.empty(); }));
  if (digests < kMinIndexDigests) {
    return fail(fmt::format("в индексе {} файлов, это не сборка", digests));
  }

  if (auto st = check_index_paths(*index); !st) return fail(st.error());
  return index;
}

}  // namespace brevanto::minecraft::sync
