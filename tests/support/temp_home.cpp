/*
 * Creates throwaway directories and environment overrides whose destructors undo them, and reads,
 * writes and fingerprints files for comparison. A TempHome builds its folders inside its TempDir
 * first and then holds one ScopedEnv per pair from env(). Since env_ is declared after dir_, the
 * variables are restored before the tree is deleted. The reading helpers turn an unreadable path
 * into an empty result, so a test that must tell missing from empty has to check for that itself.
 */
#include "support/temp_home.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/digest.hpp"

namespace brevanto::test {

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
  // folder name afterwards.
  std::string pattern = (base / "brevanto-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test the permissions of a folder outside
    // the tree could change. The bits are added before the iterator advances, because advancing is
    // what opens the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change below, since setenv may invalidate the pointer from getenv. An empty
  // old_ means the variable was unset, which differs from set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempHome::TempHome() {
  std::filesystem::create_directories(config());
  std::filesystem::create_directories(data());
  std::filesystem::create_directories(runtime());
  // Replaces the umask default with 0700, as the XDG rules want a runtime folder that its owner
  // alone can use.
  std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
  for (auto& [name, value] : env()) env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

std::vector<std::pair<std::string, std::optional<std::string>>> TempHome::env() const {
  return {{"HOME", home().string()},
          {"XDG_CONFIG_HOME", config().string()},
          {"XDG_DATA_HOME", data().string()},
          {"XDG_RUNTIME_DIR", runtime().string()}};
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::map<std::string, std::string> tree_digests(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    // Links are tested first because is_directory follows them and would record a link to a folder
    // as "folder".
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = digest::sha256_hex(read_file(it->path()));
    }
  }
  return out;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> entry_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename());
  }
  // Directory order is unspecified, so sorting makes the result comparable with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brevanto::test
