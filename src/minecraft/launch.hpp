// The game's command line: the Java program, the JVM options, the module
// path and classpath, the main class and the game's own arguments, built
// from the two version documents installed in the game folder (the game's
// "versions/1.21.1/1.21.1.json" and the NeoForge loader's), a fixed set of
// launcher options chosen by the memory size, and the documents'
// placeholders filled from a fixed table. The player is offline: the id is
// derived from the nickname and the access token is a constant.
//
// Also the platform rules of the documents (`should_include`) and the
// native libraries: before every command line `versions/1.21.1/natives` is
// rebuilt from the Linux x86-64 native jars below `libraries`.
//
// Everything here is synchronous and touches only the game folder; the
// command line itself reports its failures in English, which the launch
// wraps in its own message.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace brevanto::minecraft::launch {

using Features = std::map<std::string, bool, std::less<>>;

// Whether a rule list of a version document lets an element apply on this
// machine (Linux, x86_64, the given features; absent ones are false): the
// last matching rule decides, an empty list allows nothing. Fails with
// "rules not array", "rule not object", "os rule not object" or
// "features not object".
Result<bool> should_include(const nlohmann::json& rules, const Features& features);

// Rebuilds `natives_dir` (removed, created afresh) from the native jars
// found below `libraries_dir` whose versions the documents' libraries name.
// Fails only when the folder cannot be removed or created.
Status prepare_natives(const nlohmann::json& vanilla, const nlohmann::json& loader,
                       const std::filesystem::path& libraries_dir,
                       const std::filesystem::path& natives_dir);

// Library key ("group:artifact") -> version, from the documents' libraries.
using VersionMap = std::map<std::string, std::string, std::less<>>;

// Walks `dir` depth-first (linked folders are not entered) and extracts
// every native jar into `natives_dir`. Failures are logged and skipped.
void scan_and_extract_all_natives(const std::filesystem::path& dir,
                                  const std::filesystem::path& natives_dir,
                                  const VersionMap& versions);

// Whether a jar's file name is one whose native libraries we take: an
// extension of exactly "jar", a name that ends in the plain or the x86-64
// "natives-linux" classifier, and (unless `versions` is empty) one of the
// versions somewhere in it.
bool is_native_jar_name(std::string_view file_name, const VersionMap& versions);

// Writes every ".so", ".dll" and ".dylib" entry of `jar` flat into
// `natives_dir` under its last name component, with mode 0755. The number
// of files written, or the ZIP reader's or the file system's message.
Result<std::size_t> extract_native_jar(const std::filesystem::path& jar,
                                       const std::filesystem::path& natives_dir);

// The offline player id of a nickname: an RFC 4122 version-3 UUID over
// MD5("OfflinePlayer:" + nickname), as Java's UUID.nameUUIDFromBytes.
std::string offline_uuid(std::string_view nickname);

// A path's text when it is valid UTF-8, else the empty text.
std::string path_to_string(const std::filesystem::path& p);

// Replaces every "${name}" whose name is in `table` by its value, in one
// pass: inserted values are never scanned again, unknown names stay.
std::string substitute(std::string_view text, const std::map<std::string, std::string>& table);

// The fixed JVM options of the garbage collector for a heap of `memory_mb`.
std::vector<std::string> gc_options(std::uint64_t memory_mb);

struct LaunchInput {
  std::string java;  // the runtime's `java` program
  std::filesystem::path game_dir;
  std::string nickname;  // as stored; trimmed here
  std::string launcher_version;
  std::uint64_t memory_mb = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool fullscreen = false;
  std::string ipv4_mode;  // the remote settings' `jvm_ipv4`
};

struct LaunchHooks {
  // The IPv4 route check of the automatic mode; empty: the real one.
  std::function<bool()> ipv4_route;
};

// The whole argument list, the Java program first; or the first failure:
// "Could not find neoforge version folder with valid json in versions/",
// "Failed to read vanilla manifest: {}", "Failed to read neoforge
// manifest: {}", the JSON reader's message, "Client JAR not found at {}",
// a rule list's message, the file system's message for the natives folder,
// or "Could not find -p argument in NeoForge manifest".
Result<std::vector<std::string>> build_launch_command(const LaunchInput& input,
                                                      const LaunchHooks& hooks = {});

// The loader folder chosen among the names of `versions` that begin with
// "neoforge-" and whose document exists: the highest version, digit runs
// compared as numbers. Empty when none qualifies.
std::string choose_loader_folder(const std::filesystem::path& versions_dir);

}  // namespace brevanto::minecraft::launch
