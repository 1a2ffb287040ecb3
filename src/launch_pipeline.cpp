#include "launch_pipeline.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/process_tree.hpp"
#include "core/rundir.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "launcher/config.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/texts.hpp"
#include "main_window.hpp"
#include "minecraft/download.hpp"
#include "minecraft/folder_lock.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/index_fetch.hpp"
#include "minecraft/launch_event.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/play_records.hpp"
#include "minecraft/session_probe.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "minecraft/verify.hpp"
#include "self_update.hpp"
#include "utils/crash_log_handler.hpp"
#include "utils/telemetry_state.hpp"

extern char** environ;

namespace brevanto::launch_pipeline {
namespace {

namespace fs = std::filesystem;
namespace tuning = launcher::tuning;
namespace texts = launcher::texts;
namespace ls = minecraft::launch_state;
using minecraft::launch_event::emit_launch;
using minecraft::launch_event::set_client_error;
using namespace std::chrono;

constexpr std::string_view kLog = "Brevanto::launch_pipeline";
constexpr std::string_view kDefaultNickChars = "A-Za-z0-9_";

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

Status recorded(std::string message) {
  return fail(set_client_error(std::move(message)));
}

// The marker's text; a missing or unreadable one reads as empty.
std::string read_marker(const fs::path& file) {
  auto text = files::read_regular(file, 4096);
  if (!text || !utf8::valid(*text)) return {};
  return *text;
}

// The game's output file, created or emptied; when the game folder's cannot
// be, one in the launcher's private run-time folder, or, without that, one
// under a name of its own created exclusively in the temporary folder (a
// fixed name there is anyone's to plant first); nothing when none can.
files::Fd open_game_log(const fs::path& game_dir) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  const fs::path primary = game_dir / kGameLog;
  auto fd = files::open_regular(primary, flags, 0644);
  if (fd) return std::move(*fd);
  if (auto dir = rundir::private_dir()) {
    const fs::path fallback = *dir / kGameLog;
    log::warn(kLog, "[Launch] Не удалось создать лог игры в {}: {}. Пробуем {}", primary.string(),
              fd.error(), fallback.string());
    if (auto second = files::open_regular(fallback, flags, 0600)) return std::move(*second);
  } else {
    std::error_code ec;
    fs::path tmp_dir = fs::temp_directory_path(ec);
    if (ec) tmp_dir = "/tmp";
    std::string name = (tmp_dir / "launcher_debug_game-XXXXXX.log").string();
    files::Fd unique(::mkostemps(name.data(), 4, O_CLOEXEC));
    log::warn(kLog, "[Launch] Не удалось создать лог игры в {}: {}. Пробуем {}", primary.string(),
              fd.error(), name);
    if (unique.valid()) return unique;
  }
  log::warn(kLog, "[Launch] Логирование вывода игры отключено: файл лога недоступен");
  return files::Fd();
}

// Starts the game in its folder with the cleaned environment, standard
// output and error both into the game log (one file, one position).
Result<pid_t> spawn_game(const std::vector<std::string>& argv, const fs::path& game_dir) {
  files::Fd out = open_game_log(game_dir);
  files::Fd err;
  if (out.valid()) {
    err = files::Fd(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
    if (!err.valid()) {
      log::warn(kLog, "[Launch] Дублирование дескриптора лога не удалось: {}",
                files::os_error(errno));
      out.reset();
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out.valid()) {
    posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, game_dir.c_str());
  // Sockets and files the launcher's own threads hold open are no business
  // of the game's.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = game_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(files::os_error(rc));
  return pid;
}

// The started game until the exit watcher takes it. A run that ends any
// other way after the start (a failed check, an exception, a watcher that
// could not be started) ends and reaps the game and forgets it, rather
// than leave it running untracked with its mod in place. It is the only
// thing that ends a game the launch started.
class StartedGame {
 public:
  StartedGame(minecraft::exit_watcher::GameProcess child, fs::path game_dir,
              std::shared_ptr<std::atomic<bool>> alive)
      : child_(std::move(child)), game_dir_(std::move(game_dir)), alive_(std::move(alive)) {}
  ~StartedGame() { abandon(); }
  StartedGame(const StartedGame&) = delete;
  StartedGame& operator=(const StartedGame&) = delete;

  // The watcher's from now on.
  minecraft::exit_watcher::GameProcess hand_over() { return std::move(child_); }
  // Back from a hand-over that did not happen.
  void take_back(minecraft::exit_watcher::GameProcess child) { child_ = std::move(child); }

  void abandon() noexcept {
    const pid_t pid = child_.pid();
    if (pid <= 0) return;
    child_ = minecraft::exit_watcher::GameProcess();
    alive_->store(false);  // a heartbeat already started stops
    proc::kill_process_by_pid(static_cast<std::uint32_t>(pid));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    try {
      minecraft::exit_watcher::forget_game(static_cast<std::uint32_t>(pid), game_dir_);
    } catch (const std::exception& e) {
      log::error(kLog, "[Launch] Мод автоподключения не убран: {}", e.what());
    }
  }

 private:
  minecraft::exit_watcher::GameProcess child_;
  fs::path game_dir_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

void spawn_task(std::function<void()> task) {
  try {
    rt::Runtime::get().spawn(std::move(task));
  } catch (const std::exception& e) {
    log::error(kLog, "[Launch] Фоновая задача не запущена: {}", e.what());
  }
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<system_clock::time_point> parse_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto Y = digits(0, 4), M = digits(5, 2), D = digits(8, 2), h = digits(11, 2), m = digits(14, 2),
       sec = digits(17, 2);
  if (!Y || !M || !D || !h || !m || !sec || s[4] != '-' || s[7] != '-' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*M < 1 || *M > 12 || *D < 1 || *D > kDays[*M - 1] || *h > 23 || *m > 59 || *sec > 60) {
    return std::nullopt;
  }
  const bool leap = (*Y % 4 == 0 && *Y % 100 != 0) || *Y % 400 == 0;
  if (*M == 2 && *D == 29 && !leap) return std::nullopt;
  std::size_t at = 19;
  nanoseconds frac{0};
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t start = at;
    std::int64_t scale = 100000000, ns = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      ns += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
    frac = nanoseconds(ns);
  }
  if (at >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset_min = (*oh * 60 + *om) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const std::int64_t days =
      days_from_civil(*Y, static_cast<unsigned>(*M), static_cast<unsigned>(*D));
  const std::int64_t secs = days * 86400 + *h * 3600 + *m * 60 + *sec - offset_min * 60;
  // Beyond the clock's range (about 1678 to 2262) a time reads as the
  // range's end: a block "until 2999" still lasts.
  constexpr std::int64_t kLimit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  if (secs >= kLimit) return system_clock::time_point::max();
  if (secs <= -kLimit) return system_clock::time_point::min();
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + frac));
}

Status check_nickname(std::string_view trimmed, const tuning::LaunchTuning& launch) {
  const std::size_t n = char_count(trimmed);
  if (n < launch.nick_min || n > launch.nick_max) {
    return fail(tuning::text_with(texts::kNickLength, {{"min", std::to_string(launch.nick_min)},
                                                       {"max", std::to_string(launch.nick_max)}}));
  }
  std::string chars = launch.nick_chars;
  RE2 pattern(fmt::format("^[{}]+$", chars));
  if (!pattern.ok()) {
    log::warn(kLog, "[Launch] Класс символов ника не разобран ({}), действует {}", pattern.error(),
              kDefaultNickChars);
    chars = kDefaultNickChars;
  }
  RE2 fallback(fmt::format("^[{}]+$", kDefaultNickChars));
  const RE2& rule = pattern.ok() ? pattern : fallback;
  if (!RE2::FullMatch(trimmed, rule)) {
    return fail(tuning::text_with(texts::kNickChars, {{"chars", chars}}));
  }
  return {};
}

bool launch_blocked(const tuning::LaunchTuning& launch, std::string_view trimmed,
                    system_clock::time_point now) {
  if (!launch.blocked) return false;
  if (auto until = parse_rfc3339(strings::trim_space(launch.block_until)); until && now >= *until) {
    return false;
  }
  for (const auto& allowed : launch.allow_nicks) {
    if (strings::equal_ascii_case(allowed, trimmed)) return false;
  }
  return true;
}

ls::LaunchFlags launch_flags(const tuning::Tuning& t) {
  ls::LaunchFlags f;
  f.emergency_start = t.launch.emergency_start;
  f.auto_update = t.update.auto_update && !f.emergency_start;
  f.gate_enabled = t.gate.enabled && !f.emergency_start;
  f.stop_on_refusal = f.gate_enabled && t.gate.stop_on_refusal;
  f.heartbeat = f.gate_enabled && t.gate.heartbeat;
  f.minimize_after_start = t.launch.after_start == "minimize";
  f.show_after_exit = t.launch.show_after_exit;
  return f;
}

bool is_installed(const fs::path& game_dir) {
  std::error_code ec;
  return fs::is_regular_file(game_dir / minecraft::migrate::kLayoutMarker, ec) &&
         fs::is_directory(game_dir / "versions", ec) && fs::is_directory(game_dir / "mods", ec);
}

std::vector<std::string> game_environment() {
  // JDK_JAVA_OPTIONS is read by the `java` launcher itself, the others by
  // the JVM or the class loader.
  static constexpr std::string_view kDropped[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                                  "JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "CLASSPATH"};
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped)) continue;
    out.emplace_back(entry);
  }
  return out;
}

namespace {

// One launch from the Play click to a watched game. The members are what
// the steps hand on to each other; each step either lets the run go on or
// ends it with the user's message.
class LaunchRun {
 public:
  LaunchRun(AppHandle& app, const PipelineOptions& options) : app_(app), o_(options) {
    if (!o_.now) o_.now = [] { return system_clock::now(); };
    if (!o_.sleep) o_.sleep = [](milliseconds d) { return rt::sleep_for(d); };
    if (!o_.fetch_release) o_.fetch_release = utils::fetchmanifest::fetch_github_release;
    if (!o_.perform_update) {
      o_.perform_update = [](AppHandle& a, const utils::fetchmanifest::GithubRelease& r) {
        return self_update::perform_launcher_update(a, r);
      };
    }
    if (!o_.session_start) {
      o_.session_start = [](const std::string& nick) {
        minecraft::play_records::on_session_start(nick);
      };
    }
  }

  Status run() {
    if (auto st = admit(); !st) return st;
    if (auto st = fetch_index(); !st) return st;
    if (updated_launcher()) return {};
    if (auto st = permit(); !st) return st;
    if (auto st = prepare_folder(); !st) return st;
    if (auto st = command_line(); !st) return st;
    place_mod();
    if (auto st = start(); !st) return st;
    if (auto st = check_after_start(); !st) return st;
    return start_companions();
  }

 private:
  enum class IndexState { Fresh, Cached, None };

  // The settings, the nickname rules, the switches and the operator's
  // block: everything that can refuse the launch before the network.
  Status admit() {
    config_ = launcher::config::get_config(app_);
    game_dir_ = config_.get_absolute_game_dir(app_);
    remote_ = launcher::config::get_remote_config(app_);
    if (config_.memory_mb >= 3584) {
      utils::crash_log_handler::ALLOCATED_RAM_MB.store(config_.memory_mb);
    }
    launch_ = tuning::launch();
    // The settings keep the nickname as typed; the game and the service see
    // it trimmed, exactly as the rules checked it.
    nick_ = std::string(strings::trim_space(config_.username));

    if (auto n = check_nickname(nick_, launch_); !n) return n;

    flags_ = launch_flags(tuning::get());
    if (flags_.emergency_start) {
      log::warn(kLog, "[Launch] Аварийный старт: обновление, гейт и проверка сервера пропускаются");
    }

    if (launch_blocked(launch_, nick_, o_.now())) return fail(tuning::text(texts::kLaunchBlocked));
    if (ls::RELOCATING.load()) return fail(tuning::text(texts::kErrorRelocating));
    return {};
  }

  // The signed pack index, with the newest release record fetched beside
  // it. A stale copy still launches an installed game; no index at all
  // only an installed game in an emergency start.
  Status fetch_index() {
    emit_launch(app_, tuning::text(texts::kLaunchIndex), 5);
    auto release_future = rt::Runtime::get().submit(o_.fetch_release);
    auto fetched = minecraft::sync::fetch_index_v3_verified(game_dir_, remote_.index_mirrors);
    try {
      release_ = release_future.get();
    } catch (const std::exception& e) {
      log::warn(kLog, "[Launch] Сведения о релизе не получены: {}", e.what());
    }

    if (fetched && !fetched->stale) {
      index_ = std::move(fetched->index);
    } else if (fetched) {
      if (!is_installed(game_dir_)) {
        return recorded(fetched->refused ? std::string(minecraft::sync::kIndexRefusedText)
                                         : tuning::text(texts::kErrorNoIndex));
      }
      emit_launch(app_, tuning::text(texts::kLaunchIndexCached), 10);
      index_ = std::move(fetched->index);
      index_state_ = IndexState::Cached;
    } else {
      if (!(is_installed(game_dir_) && flags_.emergency_start)) return recorded(fetched.error());
      log::warn(kLog, "[Launch] Аварийный старт без индекса сборки: {}", fetched.error());
      emit_launch(app_, tuning::text(texts::kLaunchEmergencyNoIndex), 10);
      index_state_ = IndexState::None;
    }
    return {};
  }

  // Whether a newer launcher was installed and takes over from here; a
  // failed update only delays it to the next launch.
  bool updated_launcher() {
    if (!release_ || !flags_.auto_update) return false;
    const std::string tag = utils::fetchmanifest::release_version_text(release_->tag_name);
    if (tag.empty() || !utils::fetchmanifest::is_newer_version(tag, version_)) return false;
    emit_launch(app_, tuning::text(texts::kLaunchUpdateFound), 7);
    auto u = o_.perform_update(app_, *release_);
    if (u) return true;
    std::fprintf(stderr, "Обновление лаунчера не удалось: %s\n", u.error().c_str());
    return false;
  }

  // The entry permit. An outdated launcher or a banned machine ends the
  // launch; any other refusal does so only when the operator says so, and
  // otherwise costs a pause that shows the reason.
  Status permit() {
    if (!flags_.gate_enabled) return {};
    emit_launch(app_, tuning::text(texts::kLaunchGate), 8);
    const std::string hwid = utils::crash_log_handler::generate_hwid();
    auto permit = minecraft::gate::request_entry_permit_with(nick_, hwid, std::nullopt, o_.permit);
    if (permit) return {};
    const std::string& m = permit.error();
    if (m.starts_with(minecraft::gate::kUpdateMarker)) {
      (void)app_.emit("update-required",
                      nlohmann::json(m.substr(minecraft::gate::kUpdateMarker.size())).dump());
      return give_up(tuning::text(texts::kErrorUpdateRequired));
    }
    if (auto banned = ban(m)) return *banned;
    if (flags_.stop_on_refusal) {
      return give_up(tuning::text_with(texts::kErrorGateRefused, {{"reason", m}}));
    }
    log::warn(kLog, "[Gate] Продолжаем запуск без разрешения: {}", strings::escape_for_log(m));
    emit_launch(app_, tuning::text_with(texts::kLaunchGateFailed, {{"reason", m}}), 8);
    o_.sleep(seconds(tuning::gate().refusal_pause_secs));
    return {};
  }

  // The folder work, the mod and the start are one job on the game folder:
  // a reset, a verification or a move cannot run in between. The Java
  // runtime comes first, then, only with a freshly fetched index, the
  // folder is brought in line with it.
  Status prepare_folder() {
    auto taken = minecraft::sync::FolderLock::try_lock(game_dir_);
    if (!taken) return recorded(taken.error());
    folder_lock_.emplace(std::move(*taken));
    sync_hooks_ = o_.sync;
    sync_hooks_.held = &*folder_lock_;

    // The runtime reports its own statuses and records its own failures.
    auto java = java::ensure_java(app_, game_dir_, index_ ? &*index_ : nullptr, o_.java);
    if (!java) return fail(java.error());
    java_ = std::move(*java);

    if (index_state_ != IndexState::Fresh) return {};
    if (minecraft::migrate::detect_legacy(game_dir_)) {
      if (auto m = minecraft::migrate::run_local_migration(game_dir_, *index_, app_); !m) {
        return recorded(tuning::text_with(texts::kErrorMigrate, {{"error", m.error()}}));
      }
    }
    if (auto v = forced_verification(); !v) return v;
    emit_launch(app_, tuning::text(texts::kLaunchSync), 55);
    if (auto s = minecraft::sync::sync_v3(app_, game_dir_, *index_, sync_hooks_); !s) {
      return recorded(tuning::text_with(texts::kErrorSync, {{"error", s.error()}}));
    }
    if (!minecraft::migrate::is_migrated(game_dir_))
      (void)minecraft::migrate::write_lockfile(game_dir_);
    emit_launch(app_, tuning::text(texts::kLaunchLibraries), 90);
    if (auto l = minecraft::sync::download_missing_vanilla_libraries(app_, game_dir_); !l) {
      return recorded(tuning::text_with(texts::kErrorLibraries, {{"error", l.error()}}));
    }
    return {};
  }

  // A full verification the operator asked for by a new id; the marker
  // remembers the id once it has run, so each id runs once per folder.
  Status forced_verification() {
    const fs::path marker = game_dir_ / kForceVerifyMarker;
    if (!tuning::force_verify_due(launch_.force_verify_id, read_marker(marker))) return {};
    emit_launch(app_, tuning::text(texts::kLaunchForceVerify), 50);
    minecraft::sync::VerifyOptions verify;
    verify.sync = sync_hooks_;
    verify.runtime_sound = java::runtime_sound;
    auto report = minecraft::sync::verify_and_repair(app_, game_dir_, *index_, verify);
    if (!report) return recorded(tuning::text_with(texts::kErrorSync, {{"error", report.error()}}));
    log::info(kLog, "[Launch] Проверка по запросу {}: проверено {}, восстановлено {}",
              launch_.force_verify_id, report->checked, report->restored.size());
    if (auto fd = files::create_exclusive(marker, 0644); fd) {
      (void)files::write_all(fd->get(), launch_.force_verify_id);
    }
    return {};
  }

  Status command_line() {
    emit_launch(app_, tuning::text(texts::kLaunchPrepare), 92);
    if (!utf8::valid(java_.native())) return recorded("Некорректный путь к бинарнику Java");
    minecraft::launch::LaunchInput input;
    input.java = java_.native();
    input.game_dir = game_dir_;
    input.nickname = nick_;
    input.launcher_version = version_;
    input.memory_mb = config_.memory_mb;
    input.width = config_.width;
    input.height = config_.height;
    input.fullscreen = config_.fullscreen;
    input.ipv4_mode = remote_.jvm_ipv4;
    auto argv = minecraft::launch::build_launch_command(input, o_.command);
    if (!argv) return recorded(fmt::format("Ошибка построения команды: {}", argv.error()));
    argv_ = std::move(*argv);
    return {};
  }

  // The mod, its settings and the server list go in before the game can
  // read them, from a fresh read of the remote settings.
  void place_mod() {
    fresh_remote_ = launcher::config::get_remote_config(app_);
    const auto server = minecraft::lockmod::server_entry(fresh_remote_);
    minecraft::lockmod::apply(game_dir_, server.address, minecraft::lockmod::kServerName);
    minecraft::lockmod::write_servers_dat(game_dir_, server.address,
                                          minecraft::lockmod::kServerName);
    minecraft::lockmod::move_server_folders(game_dir_, server.host);
  }

  // Starts the game and hands the folder over to it. The id is recorded
  // before the folder is let go: a reset or a verification that takes the
  // folder next sees the game.
  Status start() {
    emit_launch(app_, tuning::text(texts::kLaunchStart), 100);
    auto pid = spawn_game(argv_, game_dir_);
    if (!pid) {
      minecraft::lockmod::remove(game_dir_);
      return give_up(tuning::text_with(texts::kErrorSpawn, {{"error", pid.error()}}));
    }
    game_.emplace(minecraft::exit_watcher::GameProcess(*pid), game_dir_, game_alive_);
    game_pid_ = static_cast<std::uint32_t>(*pid);
    ls::ACTIVE_MINECRAFT_PID.exchange(game_pid_);
    if (o_.started) o_.started(game_pid_);
    folder_lock_.reset();  // the folder is the game's now
    if (flags_.minimize_after_start) hide_main_window(app_);
    log::info(kLog, "Minecraft запущен (PID {}). Переход в фоновый режим ожидания...", game_pid_);
    return {};
  }

  // The server's check that it can admit the game, then the permit renewed
  // for the session, which also names what the heartbeat watches. Only a
  // ban ends the game here; a failed renewal leaves it running.
  Status check_after_start() {
    if (fresh_remote_.require_env_telemetry && !flags_.emergency_start) {
      const auto status = minecraft::server_ping::server_status({}, o_.status_probe_timeout);
      if (!status.guard) return give_up(tuning::text(texts::kErrorMaintenance));
    }
    if (!flags_.gate_enabled) return {};
    auto renewed = minecraft::gate::request_entry_permit_with(
        nick_, utils::crash_log_handler::generate_hwid(), std::nullopt, o_.permit);
    if (!renewed) {
      const std::string& m = renewed.error();
      if (auto banned = ban(m)) return *banned;
      log::warn(kLog, "[Gate] Разрешение перед стартом не обновлено: {}",
                strings::escape_for_log(m));
    } else if (!renewed->watch_host.empty() && renewed->watch_port != 0) {
      watch_.port = renewed->watch_port;
      watch_.addresses =
          minecraft::session_probe::resolve(renewed->watch_host, renewed->watch_port);
      log::info(kLog, "[Gate] Наблюдаем за {}:{} ({} адресов)",
                strings::escape_for_log(renewed->watch_host), renewed->watch_port,
                watch_.addresses.size());
    }
    return {};
  }

  // The tasks that live with the game: the launch record, the heartbeat and
  // the exit watcher, which takes the game over from the run.
  Status start_companions() {
    spawn_task([f = o_.session_start, nick = nick_] { f(nick); });
    if (flags_.heartbeat) {
      spawn_task([&app = app_, nick = nick_, alive = game_alive_, pid = game_pid_, watch = watch_,
                  h = o_.heartbeat] {
        minecraft::heartbeat::permit_heartbeat(app, nick, alive, pid, watch, h);
      });
    }
    auto in = std::make_shared<minecraft::exit_watcher::WatchInput>();
    in->game_dir = game_dir_;
    in->nick = nick_;
    in->flags = flags_;
    in->index = std::move(index_);
    in->pid = game_pid_;
    in->game_alive = game_alive_;
    in->child = game_->hand_over();
    try {
      rt::Runtime::get().spawn([&app = app_, in, w = o_.watch] {
        minecraft::exit_watcher::watch_game_exit(app, std::move(*in), w);
      });
    } catch (const std::exception& e) {
      // Nobody would reap the game or close its play: it goes instead.
      log::error(kLog, "[Launch] Фоновая задача не запущена: {}", e.what());
      game_->take_back(std::move(in->child));
      return give_up(tuning::text_with(texts::kErrorSpawn, {{"error", e.what()}}));
    }
    return {};
  }

  // The service's word that this machine is banned ends the launch, before
  // the start as after it; nothing for any other refusal.
  std::optional<Status> ban(const std::string& refusal) {
    if (!refusal.starts_with(minecraft::gate::kBannedMarker)) return std::nullopt;
    (void)app_.emit("hwid-banned",
                    nlohmann::json(refusal.substr(minecraft::gate::kBannedMarker.size())).dump());
    return give_up(tuning::text(texts::kErrorBanned));
  }

  // Ends a launch the user has to see: a started game is ended first, so
  // the window never shows while the game still runs.
  Status give_up(std::string message) {
    game_.reset();
    show_main_window(app_);
    return recorded(std::move(message));
  }

  AppHandle& app_;
  PipelineOptions o_;
  const std::string version_{deployment::kVersion};

  launcher::config::UserConfig config_;
  fs::path game_dir_;
  launcher::config::RemoteConfig remote_;
  tuning::LaunchTuning launch_;
  std::string nick_;
  ls::LaunchFlags flags_;

  std::optional<utils::fetchmanifest::GithubRelease> release_;
  IndexState index_state_ = IndexState::Fresh;
  std::optional<minecraft::sync::IndexV3> index_;

  minecraft::sync::SyncHooks sync_hooks_;
  fs::path java_;
  std::vector<std::string> argv_;
  launcher::config::RemoteConfig fresh_remote_;

  std::shared_ptr<std::atomic<bool>> game_alive_ = std::make_shared<std::atomic<bool>>(true);
  std::uint32_t game_pid_ = 0;
  minecraft::heartbeat::WatchTarget watch_;
  // Declared after the lock: a run that unwinds before the start has let
  // the folder go ends the game while it still holds the folder.
  std::optional<minecraft::sync::FolderLock> folder_lock_;
  std::optional<StartedGame> game_;
};

}  // namespace

Status execute_launch_pipeline(AppHandle& app, const PipelineOptions& options) {
  return LaunchRun(app, options).run();
}

}  // namespace brevanto::launch_pipeline
