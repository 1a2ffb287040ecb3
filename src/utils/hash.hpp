// Does a file on disk match the digest a document names for it? The digest
// is "b3:" plus BLAKE3, 64 hexadecimal digits (SHA-256) or 40 (SHA-1),
// compared without regard to case. No state.
//
// These calls read the whole file (streamed through one 256 KiB buffer) and
// block while they do: never on the main thread. The runtime archive's
// check hands them to the runtime's blocking pool
// (rt::Runtime::submit_blocking) and waits.
#pragma once
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace brevanto::utils::hash {

// True when the file matches; false for a missing path, an unknown notation
// or another digest; the operating system's error when the file exists but
// cannot be opened or read.
Result<bool> verify_hash(const std::filesystem::path& path, std::string_view expected);

// The same for a BLAKE3 digest given as lowercase hexadecimal without its
// prefix.
Result<bool> verify_blake3(const std::filesystem::path& path, std::string_view expected);

}  // namespace brevanto::utils::hash
