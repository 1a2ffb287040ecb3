// Temporary folders for tests. TempDir is a fresh folder removed with its
// contents at the end of its scope. TempHome is a TempDir that stands in as
// the user's home for the scope: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR point into it (folders created), and the previous values
// come back when it ends.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path config() const { return home() / ".config"; }
  std::filesystem::path data() const { return home() / ".local" / "share"; }
  std::filesystem::path runtime() const { return home() / "run"; }
  // The launcher's data folder and log under this home.
  std::filesystem::path app_data() const { return data() / "Brevanto"; }
  std::filesystem::path log_file() const { return app_data() / "launcher.log"; }

  // The same variables as name/value pairs, for a child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const;

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Creates or replaces a file with these bytes.
void write_file(const std::filesystem::path& file, std::string_view bytes);
// The file's lines without their line feeds.
std::vector<std::string> read_lines(const std::filesystem::path& file);
// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::filesystem::path& dir);
// Every entry below `dir` by its relative path, without following links: a
// file by the SHA-256 of its content, a link by its target, a folder as
// "folder". Two equal trees hold the same bytes under the same names.
std::map<std::string, std::string> tree_digests(const std::filesystem::path& dir);

}  // namespace brevanto::test
