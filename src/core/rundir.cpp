/*
 * Picks a per-user folder, under the runtime directory when there is one and otherwise under /tmp,
 * and returns it only after checking that it is private.
 */
#include "core/rundir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace brevanto::rundir {
namespace {

Status ensure_private(const std::filesystem::path& dir) {
  // An existing entry is accepted for now; the checks below judge it, since mkdir leaves its owner
  // and mode untouched.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  }
  struct stat st {};
  // lstat describes a link itself, so a link to a directory fails S_ISDIR. Mode 0750 fails too, as
  // 0750 & 077 is 050.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  }
  // In /tmp anyone could have made it first, with a link or open modes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return fail(
        fmt::format("{}: папка не принадлежит пользователю или открыта другим", dir.string()));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> private_dir() {
  std::filesystem::path dir;
  if (auto base = paths::runtime_dir()) {
    dir = *base / "brevanto";
  } else {
    dir = std::filesystem::path("/tmp") / fmt::format("brevanto-{}", ::getuid());
  }
  if (auto ok = ensure_private(dir); !ok) return fail(ok.error());
  return dir;
}

}  // namespace brevanto::rundir
