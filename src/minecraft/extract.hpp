// Safe ZIP extraction (over libarchive: stored, deflate, bzip2 and zstd
// entries). Nothing an archive holds can reach outside the target folder:
// - entry names are reduced to clean relative paths ("\" read as "/", "."
//   dropped, ".." folded); an absolute name, a drive name ("C:...") or one
//   that climbs above the archive's root is skipped with a warning;
// - no write goes through a link: each folder on the way is opened without
//   following links (a link there fails the extraction), and each file is
//   created anew in place of whatever stood under its name, so a planted
//   link, hard link or FIFO is replaced, never written through;
// - every entry becomes a plain folder or a plain file; permission bits
//   above 0777 (setuid, setgid, sticky) are never set.
// Existing files of the same name are replaced; nothing else is removed.
// The first error ends the extraction; what was extracted before it stays.
//
// Blocking: run it on the runtime's blocking pool.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevanto::minecraft::sync {

struct ExtractOptions {
  // Off (pack archives): files get 0666 and folders 0777, less the umask.
  // On (runtime archives, whose programs must stay executable): each
  // entry's own bits masked to 0777, less the umask.
  bool apply_modes = false;
  // The folder the target lies in (the game folder): the folders from here
  // to the target are opened, or made, without following a link, as the
  // archive's own folders are. Empty: the target is made by its path.
  std::filesystem::path root = {};
};

// Unpacks the ZIP file `archive` into `target`, which need not exist (an
// archive without entries creates nothing). Errors, in the user's words:
// "Открытие архива {}: {}", "Чтение zip {}: {}", "Запись #{}: {}",
// "mkdir {}: {}", "Создание {}: {}", "Копирование {}: {}".
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                   const ExtractOptions& options = {});

// An entry name reduced to a clean relative path with "/" separators, or
// nothing when the name is unsafe (see the header's note). A trailing "/"
// or "\" (a folder entry) is dropped.
std::optional<std::string> safe_entry_name(std::string_view name);

}  // namespace brevanto::minecraft::sync
