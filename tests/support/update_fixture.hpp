// Helpers for the self-update and release tests: temporary folders, small
// runnable scripts, environment overrides, captured log lines and signed
// release signature documents.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_keys.hpp"

namespace brevanto::test::update {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullptr) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Collects "<level> <message>" for every record while it lives, the level
// written five wide as in the log file (" INFO", " WARN", "ERROR").
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  // Lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A shell script that prints `word`, mode 0755; its exact bytes.
std::string script_text(std::string_view word);
void write_script(const std::filesystem::path& file, std::string_view word);
// Runs a file and gives what it printed (trimmed), or "<not runnable>".
std::string run_script(const std::filesystem::path& file);

// The release signature document of an asset: {"alg","kid","file","sig"};
// an empty kid or alg leaves that member out.
std::string release_signature(TestKey key, std::string_view file, std::string_view content);
std::string release_signature(TestKey key, std::string_view file, std::string_view content,
                              std::string_view kid, std::string_view alg = "ed25519");

// Makes a folder refuse new entries (mode 0555, and for root the immutable
// flag); false when neither works here.
bool make_unwritable(const std::filesystem::path& dir);
void make_writable(const std::filesystem::path& dir);

}  // namespace brevanto::test::update
