// The game folder's documents against arbitrary text: the pack index body
// and its path rules, the cached signed pair, the hash cache and the
// archive markers are refused or read, never a crash; and whatever the path
// rules let through stays inside the folder.
#include <cstdint>
#include <string_view>

#include "core/record.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/pack_index.hpp"

namespace {

// What the rules promise of every accepted path: after "\" is read as "/",
// no leading "/", no drive, no NUL, no "." or ".." segment.
bool stays_inside(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.find('\0') != std::string::npos || p.starts_with('/')) return false;
  if (p.size() >= 2 && p[1] == ':') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = p.find('/', start);
    std::string_view seg = std::string_view(p).substr(start, slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ms = brevanto::minecraft::sync;
  namespace record = brevanto::record;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto index = record::read<ms::IndexV3>(text)) {
    if (ms::check_index_paths(*index)) {
      for (const auto& [key, meta] : index->files) {
        if (!stays_inside(key)) __builtin_trap();
      }
      for (const auto& [name, meta] : index->archives) {
        if (!stays_inside(name) || !stays_inside(meta.extract_to)) __builtin_trap();
      }
      for (const auto& d : index->managed_dirs) {
        if (d.empty() || !stays_inside(d)) __builtin_trap();
      }
    }
  }
  // Unsigned text never passes, whatever it holds.
  if (ms::parse_signed_index({std::string(text), std::string(text)})) __builtin_trap();
  // The cached signed pair, checked and read as the sync does.
  if (auto pair = record::read<ms::SignedIndex>(text)) (void)ms::parse_signed_index(*pair);
  (void)record::read<ms::HashCache>(text);
  (void)record::read<ms::ArchiveMarkers>(text);
  return 0;
}
