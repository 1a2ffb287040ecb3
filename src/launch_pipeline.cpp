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
// than leave it running untracked with its mod in place.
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

Status execute_launch_pipeline(AppHandle& app, const PipelineOptions& options) {
  PipelineOptions o = options;
  if (!o.now) o.now = [] { return system_clock::now(); };
  if (!o.sleep) o.sleep = [](milliseconds d) { return rt::sleep_for(d); };
  if (!o.fetch_release) o.fetch_release = utils::fetchmanifest::fetch_github_release;
  if (!o.perform_update) {
    o.perform_update = [](AppHandle& a, const utils::fetchmanifest::GithubRelease& r) {
      return self_update::perform_launcher_update(a, r);
    };
  }
  if (!o.session_start) {
    o.session_start = [](const std::string& nick) {
      minecraft::play_records::on_session_start(nick);
    };
  }

  // 1. Inputs.
  const auto config = launcher::config::get_config(app);
  const fs::path game_dir = config.get_absolute_game_dir(app);
  const auto remote = launcher::config::get_remote_config(app);
  const std::string version(deployment::kVersion);
  if (config.memory_mb >= 3584) utils::crash_log_handler::ALLOCATED_RAM_MB.store(config.memory_mb);
  const auto launch = tuning::launch();
  // The settings keep the nickname as typed; the game and the service see
  // it trimmed, exactly as the rules checked it.
  const std::string nick(strings::trim_space(config.username));

  // 2. Nickname.
  if (auto n = check_nickname(nick, launch); !n) return n;

  // 3. Switches.
  const ls::LaunchFlags flags = launch_flags(tuning::get());
  if (flags.emergency_start) {
    log::warn(kLog, "[Launch] Аварийный старт: обновление, гейт и проверка сервера пропускаются");
  }

  // 4. Launch block, then a move of the game folder.
  if (launch_blocked(launch, nick, o.now())) return fail(tuning::text(texts::kLaunchBlocked));
  if (ls::RELOCATING.load()) return fail(tuning::text(texts::kErrorRelocating));

  // 5. Index and release, side by side.
  emit_launch(app, tuning::text(texts::kLaunchIndex), 5);
  auto release_future = rt::Runtime::get().submit(o.fetch_release);
  auto fetched = minecraft::sync::fetch_index_v3_verified(game_dir, remote.index_mirrors);
  std::optional<utils::fetchmanifest::GithubRelease> release;
  try {
    release = release_future.get();
  } catch (const std::exception& e) {
    log::warn(kLog, "[Launch] Сведения о релизе не получены: {}", e.what());
  }

  enum class IndexState { Fresh, Cached, None };
  IndexState state = IndexState::Fresh;
  std::optional<minecraft::sync::IndexV3> index;
  if (fetched && !fetched->stale) {
    index = std::move(fetched->index);
  } else if (fetched) {
    if (!is_installed(game_dir)) {
      return recorded(fetched->refused ? std::string(minecraft::sync::kIndexRefusedText)
                                       : tuning::text(texts::kErrorNoIndex));
    }
    emit_launch(app, tuning::text(texts::kLaunchIndexCached), 10);
    index = std::move(fetched->index);
    state = IndexState::Cached;
  } else {
    if (!(is_installed(game_dir) && flags.emergency_start)) return recorded(fetched.error());
    log::warn(kLog, "[Launch] Аварийный старт без индекса сборки: {}", fetched.error());
    emit_launch(app, tuning::text(texts::kLaunchEmergencyNoIndex), 10);
    state = IndexState::None;
  }

  // 6. Self-update.
  if (release && flags.auto_update) {
    const std::string tag = utils::fetchmanifest::release_version_text(release->tag_name);
    if (!tag.empty() && utils::fetchmanifest::is_newer_version(tag, version)) {
      emit_launch(app, tuning::text(texts::kLaunchUpdateFound), 7);
      if (auto u = o.perform_update(app, *release); u)
        return {};
      else
        std::fprintf(stderr, "Обновление лаунчера не удалось: %s\n", u.error().c_str());
    }
  }

  // 7. Entry permit.
  const auto gate_tuning = tuning::gate();
  if (flags.gate_enabled) {
    emit_launch(app, tuning::text(texts::kLaunchGate), 8);
    const std::string hwid = utils::crash_log_handler::generate_hwid();
    auto permit = minecraft::gate::request_entry_permit_with(nick, hwid, std::nullopt, o.permit);
    if (!permit) {
      const std::string& m = permit.error();
      if (m.starts_with(minecraft::gate::kUpdateMarker)) {
        (void)app.emit("update-required",
                       nlohmann::json(m.substr(minecraft::gate::kUpdateMarker.size())).dump());
        show_main_window(app);
        return recorded(tuning::text(texts::kErrorUpdateRequired));
      }
      if (m.starts_with(minecraft::gate::kBannedMarker)) {
        (void)app.emit("hwid-banned",
                       nlohmann::json(m.substr(minecraft::gate::kBannedMarker.size())).dump());
        show_main_window(app);
        return recorded(tuning::text(texts::kErrorBanned));
      }
      if (flags.stop_on_refusal) {
        show_main_window(app);
        return recorded(tuning::text_with(texts::kErrorGateRefused, {{"reason", m}}));
      }
      log::warn(kLog, "[Gate] Продолжаем запуск без разрешения: {}", strings::escape_for_log(m));
      emit_launch(app, tuning::text_with(texts::kLaunchGateFailed, {{"reason", m}}), 8);
      o.sleep(seconds(gate_tuning.refusal_pause_secs));
    }
  }

  // The folder work, the mod and the start are one job on the game folder:
  // a reset, a verification or a move cannot run in between.
  std::optional<minecraft::sync::FolderLock> folder_lock;
  {
    auto taken = minecraft::sync::FolderLock::try_lock(game_dir);
    if (!taken) return recorded(taken.error());
    folder_lock.emplace(std::move(*taken));
  }
  minecraft::sync::SyncHooks sync_hooks = o.sync;
  sync_hooks.held = &*folder_lock;

  // 8. Java runtime (its own statuses and recorded failures).
  auto java = java::ensure_java(app, game_dir, index ? &*index : nullptr, o.java);
  if (!java) return fail(java.error());

  // 9-13. Only a fresh index brings the folder in line.
  if (state == IndexState::Fresh) {
    if (minecraft::migrate::detect_legacy(game_dir)) {
      if (auto m = minecraft::migrate::run_local_migration(game_dir, *index, app); !m) {
        return recorded(tuning::text_with(texts::kErrorMigrate, {{"error", m.error()}}));
      }
    }
    const fs::path marker = game_dir / kForceVerifyMarker;
    if (tuning::force_verify_due(launch.force_verify_id, read_marker(marker))) {
      emit_launch(app, tuning::text(texts::kLaunchForceVerify), 50);
      minecraft::sync::VerifyOptions verify;
      verify.sync = sync_hooks;
      auto report = minecraft::sync::verify_and_repair(app, game_dir, *index, verify);
      if (!report)
        return recorded(tuning::text_with(texts::kErrorSync, {{"error", report.error()}}));
      log::info(kLog, "[Launch] Проверка по запросу {}: проверено {}, восстановлено {}",
                launch.force_verify_id, report->checked, report->restored.size());
      if (auto fd = files::create_exclusive(marker, 0644); fd) {
        (void)files::write_all(fd->get(), launch.force_verify_id);
      }
    }
    emit_launch(app, tuning::text(texts::kLaunchSync), 55);
    if (auto s = minecraft::sync::sync_v3(app, game_dir, *index, sync_hooks); !s) {
      return recorded(tuning::text_with(texts::kErrorSync, {{"error", s.error()}}));
    }
    if (!minecraft::migrate::is_migrated(game_dir))
      (void)minecraft::migrate::write_lockfile(game_dir);
    emit_launch(app, tuning::text(texts::kLaunchLibraries), 90);
    if (auto l = minecraft::sync::download_missing_vanilla_libraries(app, game_dir); !l) {
      return recorded(tuning::text_with(texts::kErrorLibraries, {{"error", l.error()}}));
    }
  }

  // 14. Command line.
  emit_launch(app, tuning::text(texts::kLaunchPrepare), 92);
  if (!utf8::valid(java->native())) return recorded("Некорректный путь к бинарнику Java");
  minecraft::launch::LaunchInput input;
  input.java = java->native();
  input.game_dir = game_dir;
  input.nickname = nick;
  input.launcher_version = version;
  input.memory_mb = config.memory_mb;
  input.width = config.width;
  input.height = config.height;
  input.fullscreen = config.fullscreen;
  input.ipv4_mode = remote.jvm_ipv4;
  auto argv = minecraft::launch::build_launch_command(input, o.command);
  if (!argv) return recorded(fmt::format("Ошибка построения команды: {}", argv.error()));

  // The mod, its settings and the server list go in before the game can
  // read them, from a fresh read of the remote settings.
  const auto fresh_remote = launcher::config::get_remote_config(app);
  const auto server = minecraft::lockmod::server_entry(fresh_remote);
  minecraft::lockmod::apply(game_dir, server.address, minecraft::lockmod::kServerName);
  minecraft::lockmod::write_servers_dat(game_dir, server.address, minecraft::lockmod::kServerName);
  minecraft::lockmod::move_server_folders(game_dir, server.host);

  // 16. Start.
  emit_launch(app, tuning::text(texts::kLaunchStart), 100);
  auto game_alive = std::make_shared<std::atomic<bool>>(true);
  auto pid = spawn_game(*argv, game_dir);
  if (!pid) {
    minecraft::lockmod::remove(game_dir);
    show_main_window(app);
    return recorded(tuning::text_with(texts::kErrorSpawn, {{"error", pid.error()}}));
  }
  StartedGame game(minecraft::exit_watcher::GameProcess(*pid), game_dir, game_alive);

  // 17. After the start. The id is recorded before the folder is let go: a
  // reset or a verification that takes the folder next sees the game.
  const auto game_pid = static_cast<std::uint32_t>(*pid);
  ls::ACTIVE_MINECRAFT_PID.exchange(game_pid);
  if (o.started) o.started(game_pid);
  folder_lock.reset();  // the folder is the game's now
  if (flags.minimize_after_start) hide_main_window(app);
  log::info(kLog, "Minecraft запущен (PID {}). Переход в фоновый режим ожидания...", game_pid);

  if (fresh_remote.require_env_telemetry && !flags.emergency_start) {
    const auto status = minecraft::server_ping::server_status({}, o.status_probe_timeout);
    if (!status.guard) {
      game.abandon();
      show_main_window(app);
      return recorded(tuning::text(texts::kErrorMaintenance));
    }
  }

  minecraft::heartbeat::WatchTarget watch;
  if (flags.gate_enabled) {
    auto renewed = minecraft::gate::request_entry_permit_with(
        nick, utils::crash_log_handler::generate_hwid(), std::nullopt, o.permit);
    if (!renewed) {
      const std::string& m = renewed.error();
      if (m.starts_with(minecraft::gate::kBannedMarker)) {
        (void)app.emit("hwid-banned",
                       nlohmann::json(m.substr(minecraft::gate::kBannedMarker.size())).dump());
        game.abandon();
        show_main_window(app);
        return recorded(tuning::text(texts::kErrorBanned));
      }
      log::warn(kLog, "[Gate] Разрешение перед стартом не обновлено: {}",
                strings::escape_for_log(m));
    } else if (!renewed->watch_host.empty() && renewed->watch_port != 0) {
      watch.port = renewed->watch_port;
      watch.addresses = minecraft::session_probe::resolve(renewed->watch_host, renewed->watch_port);
      log::info(kLog, "[Gate] Наблюдаем за {}:{} ({} адресов)",
                strings::escape_for_log(renewed->watch_host), renewed->watch_port,
                watch.addresses.size());
    }
  }

  // 18. The tasks that live with the game.
  spawn_task([f = o.session_start, nick] { f(nick); });
  if (flags.heartbeat) {
    spawn_task([&app, nick, game_alive, game_pid, watch, h = o.heartbeat] {
      minecraft::heartbeat::permit_heartbeat(app, nick, game_alive, game_pid, watch, h);
    });
  }
  auto in = std::make_shared<minecraft::exit_watcher::WatchInput>();
  in->game_dir = game_dir;
  in->nick = nick;
  in->flags = flags;
  in->index = std::move(index);
  in->pid = game_pid;
  in->game_alive = game_alive;
  in->child = game.hand_over();
  try {
    rt::Runtime::get().spawn([&app, in, w = o.watch] {
      minecraft::exit_watcher::watch_game_exit(app, std::move(*in), w);
    });
  } catch (const std::exception& e) {
    // Nobody would reap the game or close its play: it goes instead.
    log::error(kLog, "[Launch] Фоновая задача не запущена: {}", e.what());
    game.take_back(std::move(in->child));
    game.abandon();
    show_main_window(app);
    return recorded(tuning::text_with(texts::kErrorSpawn, {{"error", e.what()}}));
  }
  return {};
}

}  // namespace brevanto::launch_pipeline
