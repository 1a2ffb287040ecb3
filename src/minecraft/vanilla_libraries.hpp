// The game's own libraries that its version document lists and that are
// not on disk yet: "versions/1.21.1/1.21.1.json" in the game folder names,
// per library, an artifact with a path below `libraries`, an address, a
// SHA-1 and a size. Each missing one is fetched (https only, 200 only) into
// a temporary file, checked by size and SHA-1 and renamed into place, so a
// cut or wrong download never passes for an installed library.
#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::sync {

inline constexpr std::string_view kVanillaVersionDocument = "versions/1.21.1/1.21.1.json";

struct LibraryClientLimits {
  std::chrono::seconds connect{30};
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time`
  // fails, so a server that stalls mid-body cannot hold the launch forever.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// Fetches the missing libraries one after another (blocking; call it from a
// worker). Sends "Скачивание библиотеки: {name}" at 60 % for each one it
// fetches. Success when there is no version document; otherwise the first
// failure's own text (the file system's, the JSON reader's or the
// download's), which callers wrap in their own message.
// - An artifact without `path` or `url` as texts is skipped silently; one
//   without a 40-digit `sha1` and a `size`, or whose `path` leaves the
//   libraries folder, is skipped with a warning.
// - A present regular file of the listed size counts as installed; one of
//   another size is fetched again; a folder in its place is left alone.
Status download_missing_vanilla_libraries(AppHandle& app, const std::filesystem::path& game_dir,
                                          const LibraryClientLimits& limits = {});

}  // namespace brevanto::minecraft::sync
