// Reading what lies in a folder without following links: the folders the
// game fills (crash reports, logs) are writable by whatever runs as the
// player, so a link planted there must not make a report read, and hand
// on, a file from anywhere else.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"

namespace brevanto::no_follow {

// Opens `base` (as given) and then its subfolder `name` (one name, not
// followed when it is a link). Invalid when either is no folder.
files::Fd open_subfolder(const std::filesystem::path& base, std::string_view name);

// A regular file directly in a folder, as the listing gives it.
struct Entry {
  std::string name;
  struct timespec mtime {};
};

// The regular files directly in the open folder `dir`, in the listing's
// order. Links, folders and everything else are left out, and so is an
// entry whose kind cannot be read.
std::vector<Entry> regular_files(int dir);

// Opens the regular file `name` in the open folder `dir` for reading,
// without following a link and without blocking. Invalid when it is not a
// regular file or cannot be opened.
files::Fd open_regular_in(int dir, std::string_view name);

}  // namespace brevanto::no_follow
