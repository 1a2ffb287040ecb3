// The pack index: the operator's signed list of every file of the mod pack
// ("index_v3.json" with its detached signature), its records, and the one
// way from a signed copy to a usable index, `parse_signed_index`: the
// signature first, then the reading, then the plausibility and path rules.
// Pure functions; safe on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::sync {

// One file of the pack.
struct FileMetaV3 {
  std::string sha256;  // 64 hexadecimal digits, any case; may be empty
  std::uint64_t size = 0;
};

// One archive that is fetched and unpacked.
struct ArchiveMetaV3 {
  std::string sha256;
  std::uint64_t size = 0;
  std::string extract_to;  // relative to the game folder; empty: the folder itself
};

// One runtime archive; `file` is its path below the index's `base_url`.
struct JavaFileV3 {
  std::string sha256;
  std::uint64_t size = 0;
  std::string file;
};

struct JavaV3 {
  std::string version;
  std::string release;
  std::optional<JavaFileV3> windows;
  std::optional<JavaFileV3> linux;
  std::optional<JavaFileV3> macos;
};

// The pack index. Every path in it is relative to the game folder, with "/"
// or "\" between segments; `parse_signed_index` has checked that none leaves
// the folder. Never changed after it is returned.
struct IndexV3 {
  std::uint32_t schema = 0;
  std::uint64_t generated = 0;
  std::optional<std::string> launcher_version;
  std::optional<std::string> minecraft_version;
  std::string base_url;                   // a file's address is this followed directly by its path
  std::vector<std::string> managed_dirs;  // folders whose unlisted files are stale
  std::vector<std::string> managed_files;
  std::vector<std::string> user_owned;      // restored only when missing; "x/" covers a folder
  std::map<std::string, FileMetaV3> files;  // path -> file
  std::map<std::string, ArchiveMetaV3> archives;  // archive name -> archive
  std::optional<JavaV3> java;
  std::optional<std::string> news_url;
};

// A published index and its signature document, both exactly as fetched,
// so that the signature can be checked again at any time. Also the form of
// the cache file ".v3_index_signed.json".
struct SignedIndex {
  std::string body;
  std::string signature;
};

// Fewer digests than this and the document is no pack at all.
inline constexpr std::size_t kMinIndexDigests = 50;

// The index of `signed_index`, or why not, checked in this order:
// - the signature over `body` with the content keys (its own text; the body
//   is not read when it fails);
// - "индекс не разобран: {}" with the reader's message;
// - "в индексе {} файлов, это не сборка" when fewer than 50 files carry a
//   digest;
// - the path rules of `check_index_paths`.
Result<IndexV3> parse_signed_index(const SignedIndex& signed_index);

// The path rules that keep an index inside the game folder. Every `files`
// key, archive name, `extract_to`, `managed_dirs` and `user_owned` entry,
// with "\" read as "/", must be relative (no leading "/", no drive such as
// "C:"), hold no NUL and no empty, "." or ".." segment. Folder entries
// (`extract_to`, `managed_dirs`, `user_owned`) may end in one "/"; an empty
// `extract_to` (the folder itself) and an empty `user_owned` entry (which
// matches nothing) are allowed, an empty `managed_dirs` entry (the whole
// folder) is not. Two `files` keys that name one path refuse the index too.
Status check_index_paths(const IndexV3& index);

}  // namespace brevanto::minecraft::sync

namespace brevanto::record {

template <>
struct Schema<minecraft::sync::FileMetaV3> {
  using T = minecraft::sync::FileMetaV3;
  static constexpr std::string_view name = "FileMetaV3";
  static constexpr auto fields =
      std::make_tuple(required("sha256", &T::sha256), required("size", &T::size));
};

template <>
struct Schema<minecraft::sync::ArchiveMetaV3> {
  using T = minecraft::sync::ArchiveMetaV3;
  static constexpr std::string_view name = "ArchiveMetaV3";
  static constexpr auto fields =
      std::make_tuple(required("sha256", &T::sha256), required("size", &T::size),
                      optional("extract_to", &T::extract_to));
};

template <>
struct Schema<minecraft::sync::JavaFileV3> {
  using T = minecraft::sync::JavaFileV3;
  static constexpr std::string_view name = "JavaFileV3";
  static constexpr auto fields = std::make_tuple(
      required("sha256", &T::sha256), required("size", &T::size), required("file", &T::file));
};

template <>
struct Schema<minecraft::sync::JavaV3> {
  using T = minecraft::sync::JavaV3;
  static constexpr std::string_view name = "JavaV3";
  static constexpr auto fields = std::make_tuple(
      required("version", &T::version), required("release", &T::release),
      optional("windows", &T::windows).skip_if_absent(),
      optional("linux", &T::linux).skip_if_absent(), optional("macos", &T::macos).skip_if_absent());
};

template <>
struct Schema<minecraft::sync::IndexV3> {
  using T = minecraft::sync::IndexV3;
  static constexpr std::string_view name = "IndexV3";
  static constexpr auto fields = std::make_tuple(
      optional("schema", &T::schema), optional("generated", &T::generated),
      optional("launcher_version", &T::launcher_version).skip_if_absent(),
      optional("minecraft_version", &T::minecraft_version).skip_if_absent(),
      required("base_url", &T::base_url), optional("managed_dirs", &T::managed_dirs),
      optional("managed_files", &T::managed_files), optional("user_owned", &T::user_owned),
      optional("files", &T::files), optional("archives", &T::archives),
      optional("java", &T::java).skip_if_absent(),
      optional("news_url", &T::news_url).skip_if_absent());
};

template <>
struct Schema<minecraft::sync::SignedIndex> {
  using T = minecraft::sync::SignedIndex;
  static constexpr std::string_view name = "SignedIndex";
  static constexpr auto fields =
      std::make_tuple(required("body", &T::body), required("signature", &T::signature));
};

}  // namespace brevanto::record
