// Whole-file reads and replacements for files that anyone could have
// planted (the game folder's bookkeeping files): a read never blocks on a
// FIFO or a device and is capped, a replacement goes through a temporary
// name of its own that is created without following links.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevanto::regular_file {

// What a whole-file read found.
struct Read {
  enum class Kind {
    Missing,     // nothing at the path (its metadata cannot be read)
    Unreadable,  // not a regular file, cannot be opened or read, or larger than the cap
    Bytes,       // `bytes` holds the whole content
  };
  Kind kind = Kind::Missing;
  std::string bytes;
};

// Reads the whole file at `path`, following links. The file is opened
// without blocking and refused unless it is a regular file no larger than
// `cap` bytes.
Read read(const std::filesystem::path& path, std::size_t cap);

// Replaces `target` with `bytes`: written to a sibling temporary file whose
// name is the target's, a part unique to this writer and ".tmp", flushed,
// renamed over the target, and the folder flushed. Two writers of one
// target never share a temporary file, so the last rename wins with a whole
// copy. The folder is not created. Leftover temporaries of writers that
// died (their process is gone) are removed on the way.
Status replace(const std::filesystem::path& target, std::string_view bytes);

// A sibling temporary name for the file `name` unique to this writer:
// "<name>.<pid>-<n>.tmp". Two writers (two threads, two processes) of one
// target, or of two targets whose names differ only by such an ending, never
// share one.
std::string temporary_name(std::string_view name);

// Removes, in the open folder `dir`, the temporaries `temporary_name` made
// for `name` whose writer's process is gone.
void remove_dead_writers(int dir, std::string_view name);

// Writes `bytes` into `target` in place (created or truncated), without a
// temporary file. A link at the target is not followed, and anything but a
// regular file there is left alone.
Status write_in_place(const std::filesystem::path& target, std::string_view bytes);

}  // namespace brevanto::regular_file
