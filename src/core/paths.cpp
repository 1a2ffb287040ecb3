/*
 * Works out per-user folders from the environment, falling back to the home folder, and reads the
 * path of the running program. Each call looks the value up afresh. The folders are neither
 * created nor checked, so a returned path may not exist.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace brevanto::paths {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  // A relative value is treated like an unset one, so the caller moves on to its default.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  // The strings in pw lie in buf, so the path is copied before buf is freed. An entry too big for
  // buf makes the call fail and gives no home.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
      *out->pw_dir) {
    return std::filesystem::path(out->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path app_data_dir() {
  return data_dir().value_or(std::filesystem::path(".")) / "Brevanto";
}

std::optional<std::filesystem::path> runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace brevanto::paths
