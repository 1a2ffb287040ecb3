#include "launcher/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/sysinfo.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/tuning.hpp"
#include "utils/telemetry_state.hpp"

namespace brevanto::launcher::config {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "Brevanto::launcher::config";
constexpr std::uint32_t kAllocatedRamFloorMb = 3584;
constexpr std::string_view kGameDirWithNul =
    "Путь к папке игры содержит недопустимый нулевой символ";

using files::Fd;
using files::os_error;

std::string os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// A path as the log shows it: in quotation marks, with backslash escapes.
std::string quoted(const fs::path& p) {
  const std::string& s = p.native();
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      std::string_view seq = std::string_view(s).substr(i, len);
      if (len > 1 && seq.size() == len && utf8::valid(seq)) {
        out += seq;
        i += len;
      } else {
        out += fmt::format("\\x{:02X}", c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

Result<fs::path> folder() {
  auto base = paths::config_dir();
  if (!base) return fail("unknown path");
  fs::path dir = *base / kAppId;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));
  return dir;
}

Result<fs::path> file_in_folder(std::string_view name) {
  auto dir = folder();
  if (!dir) return dir;
  return *dir / name;
}

// Writers of one target take turns inside the process; a lock on the folder
// makes other processes wait as well. The lock is not taken on the
// temporary file, because that name may be planted and is made anew by
// each writer.
std::mutex& writer_lock(const fs::path& target) {
  static std::mutex registry_mu;
  static auto* registry = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  std::lock_guard lock(registry_mu);
  auto& slot = (*registry)[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Opens the folder and takes its lock; the lock ends with the descriptor.
// A file system without flock still has the in-process lock.
Result<Fd> lock_folder(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error(errno));
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
  if (int err = files::write_all(fd, bytes)) return fail(os_error(err));
  return {};
}

// The relative game folders already warned about: the folder is looked up
// often, and one line per value says all there is to say.
bool first_sight_of(const fs::path& dir) {
  static std::mutex mu;
  static auto* seen = new std::set<std::string>;
  std::lock_guard lock(mu);
  return seen->insert(dir.native()).second;
}

std::atomic<bool> memory_overridden{false};
std::atomic<std::uint64_t> memory_override{0};

}  // namespace

FileText read_text_file(const fs::path& path) {
  FileText out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out;
  out.kind = FileText::Kind::Unreadable;
  auto text = files::read_regular(path);
  if (!text || !utf8::valid(*text)) return out;
  out.kind = FileText::Kind::Text;
  out.text = std::move(text).value();
  return out;
}

UserConfig UserConfig::defaults() {
  UserConfig c;
  c.memory_mb = default_memory_mb();
  return c;
}

void UserConfig::normalize() {
  auto [min_mb, max_mb, default_mb] = tuning::read([](const tuning::Tuning& t) {
    return std::tuple{t.memory.min_mb, t.memory.max_mb, t.memory.default_mb};
  });
  if (memory_manual) {
    memory_mb = std::clamp(memory_mb, min_mb, max_mb);
  } else if (memory_mb < default_mb) {
    memory_mb = default_memory_mb();
  } else {
    memory_mb = std::min(memory_mb, max_mb);
  }
  width = std::clamp<std::uint32_t>(width, 800, 1920);
  height = std::clamp<std::uint32_t>(height, 600, 1080);

  std::string nick;
  for (char c : username) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      nick += c;
    }
  }
  if (nick.size() <= 2) nick.clear();
  if (nick.size() > 16) nick.resize(16);
  username = std::move(nick);
}

fs::path UserConfig::get_absolute_game_dir(AppHandle&) const {
  auto home = paths::home_dir();
  if (game_dir && !unicode::is_blank(*game_dir)) {
    fs::path dir(*game_dir);
    fs::path chosen = game_folder::is_filesystem_root(dir) ? dir / "Brevanto" : dir;
    if (dir.is_absolute()) return chosen;
    // The working folder differs between a desktop start, a terminal and
    // the restart after a self-update; the home folder does not.
    fs::path resolved = home.value_or(fs::path(".")) / chosen;
    if (first_sight_of(dir)) {
      log::warn(kTarget, "[Config] Относительная папка игры {} отсчитывается от домашней: {}",
                quoted(dir), quoted(resolved));
    }
    return resolved;
  }
  return home.value_or(fs::path(".")) / ".Brevanto";
}

Result<fs::path> config_dir(AppHandle&) {
  return folder();
}

Result<fs::path> config_file(AppHandle&, std::string_view name) {
  return file_in_folder(name);
}

Result<fs::path> get_user_config_path(AppHandle&) {
  return file_in_folder("config.json");
}

Result<fs::path> notice_marker_path(AppHandle&) {
  return file_in_folder(".notice_accepted");
}

LoadedConfig load_config(AppHandle& app) {
  auto path = get_user_config_path(app);
  if (!path) {
    UserConfig c = UserConfig::defaults();
    c.normalize();
    return {std::move(c), ConfigSource::NoPath};
  }
  LoadedConfig loaded{UserConfig::defaults(), ConfigSource::Missing};
  FileText file = read_text_file(*path);
  switch (file.kind) {
    case FileText::Kind::Missing:
      break;
    case FileText::Kind::Unreadable:
      log::warn(kTarget, "[Config] Не удалось прочитать {}, берутся значения по умолчанию",
                quoted(*path));
      loaded.source = ConfigSource::Unreadable;
      break;
    case FileText::Kind::Text: {
      auto read = record::read<UserConfig>(file.text);
      if (read) {
        loaded = {std::move(read).value(), ConfigSource::File};
        break;
      }
      fs::path backup = *path;
      backup.replace_extension("json.corrupt");
      std::error_code ec;
      fs::rename(*path, backup, ec);
      log::warn(kTarget,
                "[Config] {} повреждён ({}). Копия сохранена в {}, применены значения по умолчанию",
                quoted(*path), read.error(), quoted(backup));
      loaded.source = ConfigSource::Damaged;
      break;
    }
  }
  std::uint32_t before = loaded.config.memory_mb;
  loaded.config.normalize();
  // Only a record that came from the file is written back: a file that
  // could not be read stays as it is.
  if (loaded.source == ConfigSource::File && loaded.config.memory_mb != before) {
    (void)write_json_atomic(*path, loaded.config);
  }
  return loaded;
}

UserConfig get_config(AppHandle& app) {
  return load_config(app).config;
}

Status save_config(AppHandle& app, UserConfig config) {
  // The system would stop at the NUL and see a shorter path than the page.
  if (config.game_dir && config.game_dir->find('\0') != std::string::npos) {
    return fail(std::string(kGameDirWithNul));
  }
  config.normalize();
  // A withdrawn consent holds from the next crash on, saved or not.
  utils::crash_log_handler::CRASH_REPORTS_ENABLED.store(config.send_crash_reports);
  auto path = get_user_config_path(app);
  if (!path) return fail(path.error());
  if (auto st = write_json_atomic(*path, config); !st) return st;
  if (config.memory_mb >= kAllocatedRamFloorMb) {
    utils::crash_log_handler::ALLOCATED_RAM_MB.exchange(config.memory_mb);
  }
  return {};
}

Status write_text_atomic(const fs::path& target, std::string_view bytes) {
  std::lock_guard turn(writer_lock(target));
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(os_error(ec));
  }
  auto folder_fd = lock_folder(parent);
  if (!folder_fd) return fail(folder_fd.error());
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");

  // Under the lock nobody else writes the temporary file: what stands there
  // is left from a writer that died, or planted.
  auto fd = files::create_exclusive(tmp);
  if (!fd) return fail(fd.error());
  int f = fd->get();
  if (auto st = write_all(f, bytes); !st) return st;
  // A file system that cannot flush (EINVAL) still renames atomically.
  if (::fsync(f) != 0 && errno != EINVAL) return fail(os_error(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  // The target already holds the new bytes; an unflushed folder only means
  // a crash now could bring the previous ones back.
  (void)::fsync(folder_fd->get());
  return {};
}

std::uint32_t system_total_mb() {
  std::uint64_t bytes =
      memory_overridden.load() ? memory_override.load() : sysinfo::total_memory_bytes();
  return static_cast<std::uint32_t>(bytes / 1048576);
}

std::uint32_t default_memory_mb() {
  auto [default_mb, high_system_mb, high_default_mb] = tuning::read([](const tuning::Tuning& t) {
    return std::tuple{t.memory.default_mb, t.memory.high_system_mb,
                      t.memory.high_system_default_mb};
  });
  return system_total_mb() < high_system_mb ? default_mb : high_default_mb;
}

Status mark_notice_accepted(AppHandle& app) {
  auto path = notice_marker_path(app);
  if (!path) return fail(path.error());
  // Made anew, so that a link planted under its name cannot send the write
  // elsewhere.
  auto fd = files::create_exclusive(*path);
  if (!fd) return fail(fd.error());
  return write_all(fd->get(), "1");
}

bool is_notice_accepted(AppHandle& app) {
  if (auto path = notice_marker_path(app)) {
    std::error_code ec;
    if (fs::exists(*path, ec)) return true;
  }
  if (!get_config(app).security_notice_accepted) return false;
  (void)mark_notice_accepted(app);
  return true;
}

MemoryInfo get_memory_info() {
  MemoryInfo info = tuning::read([](const tuning::Tuning& t) {
    MemoryInfo m;
    m.min_mb = t.memory.min_mb;
    m.max_mb = t.memory.max_mb;
    m.optimal_min_mb = t.memory.optimal_min_mb;
    m.optimal_max_mb = t.memory.optimal_max_mb;
    return m;
  });
  info.default_mb = default_memory_mb();
  info.system_total_mb = system_total_mb();
  return info;
}

#ifdef BREVANTO_TEST_HOOKS
namespace testing {
void set_system_memory_bytes(std::optional<std::uint64_t> bytes) {
  memory_override.store(bytes.value_or(0));
  memory_overridden.store(bytes.has_value());
}
}  // namespace testing
#endif

}  // namespace brevanto::launcher::config
